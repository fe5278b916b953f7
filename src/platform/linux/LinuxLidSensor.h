// Whether closing the laptop lid would put the machine to sleep now, decided as logind would.
//
// No lid (UPower's LidIsPresent is false, or without UPower no ACPI lid switch) gives notLaptop.
// Otherwise the logind action for the lid applies: HandleLidSwitchDocked when docked (an external
// display or a dock), else HandleLidSwitchExternalPower on external power when it is set, else
// HandleLidSwitch. "ignore" and "lock" keep the machine running (safe); any other action, or a
// fact logind does not give, means keepOpen.
//
// Change events: UPower's property changes are the power source; Mutter's MonitorsChanged and
// the kernel's display hot-plug events are the screens.
//
//   LinuxLidSensor lid(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
//   auto events = lid.subscribe([&] { reread(); }, [&] { reread(); });
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QDBusConnection>

#include "DBusQuery.h"

// Qt's `forever` macro would rewrite TimeSpec::forever() in the core's Session.h.
#pragma push_macro("forever")
#undef forever
#include "LidSensor.h"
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
    // Asks UPower and logind on `systemBus` and watches Mutter on `sessionBus`.
    LinuxLidSensor(QDBusConnection systemBus, QDBusConnection sessionBus,
                   LidSensorSources sources = {});

    noxa::LidHint current() const override;
    std::unique_ptr<Subscription> subscribe(std::function<void()> powerSourceChanged,
                                            std::function<void()> screensChanged) override;

private:
    bool hasLid() const;

    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    DBusQuery m_system;
    LidSensorSources m_sources;
};

}  // namespace nocturo
