// Whether the app opens at login: the login item's status, the sentence shown under its switch
// (an error, or the approval hint of a platform that asks for one), and the switch's action.
//
//   LoginItemModel loginItem(loginItems);
//   loginItem.refresh();                  // at launch and when the panel opens
//   auto redraw = loginItem.addListener([&] { view.render(); });
//   loginItem.set(true);                  // loginItem.on() is true, or message() says why not
//
// The login items service must outlive the model.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/Observable.h"
#include "engine/platform/LoginItems.h"
#include "engine/platform/Subscription.h"

namespace nocturo {

class LoginItemModel final {
public:
    // Reads nothing yet: `on` is false until the first `refresh`.
    explicit LoginItemModel(LoginItems& loginItems) : m_loginItems(loginItems) {}
    LoginItemModel(const LoginItemModel&) = delete;
    LoginItemModel& operator=(const LoginItemModel&) = delete;

    // Whether the app is registered to open at login, as last read.
    [[nodiscard]] const Observable<bool>& on() const { return m_on; }
    // The last registration's error or the approval hint; none when all is well.
    [[nodiscard]] const Observable<std::optional<std::string>>& message() const {
        return m_message;
    }

    // Calls `listener` once after each action that changed `on` or `message`, until the
    // subscription goes.
    [[nodiscard]] std::unique_ptr<Subscription> addListener(std::function<void()> listener);

    // Reads the login item's status into `on` (and the approval hint into `message`).
    void refresh();
    // Registers or unregisters the app as a login item; an error shows in `message`, and a
    // registration that waits for approval opens the settings where it is given.
    void set(bool on);

private:
    LoginItems& m_loginItems;
    ChangeGroup m_changes;
    Observable<bool> m_on{false, m_changes};
    Observable<std::optional<std::string>> m_message{std::nullopt, m_changes};
};

}  // namespace nocturo
