// Whether closing the laptop lid would put the machine to sleep now, decided as logind would.
//
// No lid (UPower's LidIsPresent is false, or without UPower no ACPI lid switch) gives notLaptop.
// Otherwise the logind action for the lid applies: HandleLidSwitchDocked when docked (an external
// display or a dock), else HandleLidSwitchExternalPower on external power when it is set, else
// HandleLidSwitch. "ignore" and "lock" keep the machine running (safe); any other action, or a
// fact logind does not give, means keepOpen.
//
// The facts come from memory, never from a call: UPower and logind are read once when the object
// is made (waiting at most `wait` for both together), then followed through their
// PropertiesChanged signals, and read again when either restarts, when the power source changes
// (logind's OnExternalPower follows it without a signal of its own) and when the screens change
// (Docked does too), at once and once more 2 seconds later. A reading that changes a fact is
// reported as a power-source change.
//
// Change events: UPower's property changes are the power source; Mutter's MonitorsChanged and
// the kernel's display hot-plug events are the screens.
//
//   LinuxLidSensor lid(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
//   auto events = lid.subscribe([&] { reread(); }, [&] { reread(); });
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QString>
#include <QTimer>

#include "engine/Observable.h"
#include "platform/linux/BusNameOwners.h"
#include "platform/linux/DBusSignalSubscription.h"
#include "platform/linux/DrmHotplugWatch.h"
#include "platform/linux/PendingReplies.h"

// Qt's `forever` macro would rewrite TimeSpec::forever() in the core's Session.h.
#pragma push_macro("forever")
#undef forever
#include "engine/platform/LidSensor.h"
#pragma pop_macro("forever")

namespace nocturo {

// Where LinuxLidSensor looks besides D-Bus.
struct LidSensorSources {
    // One folder per ACPI lid switch (e.g. "LID0"); consulted only without UPower.
    std::string acpiLidRoot = "/proc/acpi/button/lid";
    // Whether the kernel's display hot-plug events count as screen changes.
    bool drmHotplug = true;
};

class LinuxLidSensor final : public LidSensor {
public:
    // How long making the object waits for the services' first answers.
    static constexpr std::chrono::milliseconds kDefaultWait{500};
    // When logind is read a second time after the screens changed.
    static constexpr std::chrono::milliseconds kSettleDelay{2000};

    // Follows UPower and logind on `systemBus` and Mutter on `sessionBus`.
    LinuxLidSensor(QDBusConnection systemBus, QDBusConnection sessionBus,
                   LidSensorSources sources = {}, std::chrono::milliseconds wait = kDefaultWait);
    ~LinuxLidSensor() override;

    LinuxLidSensor(const LinuxLidSensor&) = delete;
    LinuxLidSensor& operator=(const LinuxLidSensor&) = delete;

    // Follows Mutter on `sessionBus` from now on: the session bus came back on a new
    // connection. Reports a change of the screens, which may have changed meanwhile.
    void setSessionBus(QDBusConnection sessionBus);

    [[nodiscard]] noxa::LidHint current() const override;
    std::unique_ptr<Subscription> subscribe(std::function<void()> powerSourceChanged,
                                            std::function<void()> screensChanged) override;

private:
    // What UPower and logind said.
    struct Facts {
        std::optional<bool> lidIsPresent;
        std::optional<bool> docked;
        std::optional<bool> onExternalPower;
        std::optional<QString> handleLidSwitch;
        std::optional<QString> handleLidSwitchExternalPower;
        std::optional<QString> handleLidSwitchDocked;

        bool operator==(const Facts&) const = default;
    };

    [[nodiscard]] bool hasLid() const;
    void readUPower();
    void readLogind();
    // Stores a fact and reports a power-source change when that changed what is known.
    void learn(const std::function<void(Facts&)>& change);
    void screensChanged();
    void followMonitors();

    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    LidSensorSources m_sources;
    Facts m_facts;
    // Which reading of each service is the latest; older answers are dropped.
    std::uint64_t m_upowerReading = 0;
    std::uint64_t m_logindReading = 0;
    Listeners m_powerSourceListeners;
    Listeners m_screenListeners;

    // Declared after what their callbacks touch.
    QTimer m_settle;
    std::vector<std::unique_ptr<DBusSignalSubscription>> m_signals;
    // Mutter's MonitorsChanged, on the session bus of now.
    std::unique_ptr<DBusSignalSubscription> m_monitors;
    std::unique_ptr<DrmHotplugWatch> m_hotplug;
    PendingReplies m_replies;
    std::unique_ptr<BusNameOwners> m_owners;
};

}  // namespace nocturo
