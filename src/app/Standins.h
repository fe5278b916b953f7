// Stand-ins for the desktop services that have no Linux backend yet: the screen reads as
// unlocked and awake, there is no lid, notifications are unavailable, there is no login item
// and no wake event. Each is what the controller expects where the service is absent.
//
//   nocturo::StandinScreenState screen;
//   nocturo::StandinWorkspace workspace;   // terminate() quits the Qt event loop
#pragma once

#include "LidSensor.h"
#include "LoginItems.h"
#include "NotificationCenter.h"
#include "ScreenState.h"
#include "Workspace.h"

namespace nocturo {

// Never locked, never asleep.
class StandinScreenState final : public ScreenState {
public:
    bool isLocked() const override { return false; }
    bool isDisplayAsleep() const override { return false; }
};

// A machine without a lid, whose facts never change.
class StandinLidSensor final : public LidSensor {
public:
    noxa::LidHint current() const override { return noxa::LidHint::notLaptop; }
    std::unique_ptr<Subscription> subscribe(std::function<void()> powerSourceChanged,
                                            std::function<void()> screensChanged) override;
};

// No notification service: asking for permission reports it, so the log says so once; posts
// go nowhere.
class StandinNotificationCenter final : public NotificationCenter {
public:
    static constexpr const char* unavailable = "no notification service";

    void requestAuthorization(
        std::function<void(bool granted, std::optional<std::string> error)> done) override;
    void add(const std::string& identifier, const std::string& title, const std::string& body,
             std::function<void(std::optional<std::string> error)> done) override;
};

// No login item can be found or made.
class StandinLoginItems final : public LoginItems {
public:
    static constexpr const char* unavailable = "Opening at login isn't available yet.";

    LoginItemStatus status() const override { return LoginItemStatus::notFound; }
    noxa::Status<std::string> registerApp() override { return std::string(unavailable); }
    noxa::Status<std::string> unregisterApp() override { return std::string(unavailable); }
    void openSettings() override {}
};

// No wake events; terminating quits the Qt event loop, after which main() ends the session.
class StandinWorkspace final : public Workspace {
public:
    std::unique_ptr<Subscription> observeWake(std::function<void()> didWake) override;
    void terminate() override;
};

}  // namespace nocturo
