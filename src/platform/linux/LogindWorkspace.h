// The desktop around the app on Linux: logind's PrepareForSleep(false) on the system bus is the
// wake from sleep; ending the app quits the Qt event loop.
//
//   LogindWorkspace workspace(QDBusConnection::systemBus());
//   auto wake = workspace.observeWake([&] { catchUpAfterSleep(); });
#pragma once

#include <functional>
#include <memory>

#include <QDBusConnection>

#include "engine/platform/Workspace.h"

namespace nocturo {

class LogindWorkspace final : public Workspace {
public:
    // Listens to logind on `systemBus`.
    explicit LogindWorkspace(QDBusConnection systemBus);

    std::unique_ptr<Subscription> observeWake(std::function<void()> didWake) override;
    // Quits the application's event loop, as a quit from the menu would.
    void terminate() override;

private:
    QDBusConnection m_systemBus;
};

}  // namespace nocturo
