// A login item whose status a test sets and whose registration can fail.
//
//   FakeLoginItems items;
//   items.setRegisterResult(LoginItemStatus::requiresApproval);
//   items.failRegister("The operation couldn't be completed.");
#pragma once

#include <optional>
#include <string>

#include "engine/platform/LoginItems.h"

namespace nocturo {

class FakeLoginItems final : public LoginItems {
public:
    [[nodiscard]] LoginItemStatus status() const override { return m_status; }
    noxa::Status<std::string> registerApp() override;
    noxa::Status<std::string> unregisterApp() override;
    void openSettings() override { ++m_settingsOpened; }

    void setStatus(LoginItemStatus status) { m_status = status; }
    // The status a successful registration leaves (`enabled` unless set).
    void setRegisterResult(LoginItemStatus status) { m_registerResult = status; }
    // The error registering / unregistering answers with; none to succeed.
    void failRegister(std::optional<std::string> error) { m_registerError = std::move(error); }
    void failUnregister(std::optional<std::string> error) { m_unregisterError = std::move(error); }

    [[nodiscard]] int registerCalls() const { return m_registerCalls; }
    [[nodiscard]] int unregisterCalls() const { return m_unregisterCalls; }
    [[nodiscard]] int settingsOpened() const { return m_settingsOpened; }

private:
    LoginItemStatus m_status = LoginItemStatus::notRegistered;
    LoginItemStatus m_registerResult = LoginItemStatus::enabled;
    std::optional<std::string> m_registerError;
    std::optional<std::string> m_unregisterError;
    int m_registerCalls = 0;
    int m_unregisterCalls = 0;
    int m_settingsOpened = 0;
};

}  // namespace nocturo
