#include "LinuxLidSensor.h"

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "DBusSignalSubscription.h"
#include "DrmHotplugWatch.h"

namespace nocturo {

using noxa::LidHint;

namespace {

const DBusObject kUPower{QStringLiteral("org.freedesktop.UPower"),
                         QStringLiteral("/org/freedesktop/UPower"),
                         QStringLiteral("org.freedesktop.UPower")};
const DBusObject kLogind = logindManager();
const QString kMutterDisplayConfig = QStringLiteral("org.gnome.Mutter.DisplayConfig");

// Lid actions after which the machine keeps running.
bool keepsRunning(const QString& action) {
    return action == QLatin1String("ignore") || action == QLatin1String("lock");
}

// Everything one subscribe() set up, ended together.
class LidSubscription final : public Subscription {
public:
    std::vector<std::unique_ptr<DBusSignalSubscription>> busSignals;
    std::unique_ptr<DrmHotplugWatch> hotplug;
};

}  // namespace

LinuxLidSensor::LinuxLidSensor(QDBusConnection systemBus, QDBusConnection sessionBus,
                               LidSensorSources sources)
    : m_systemBus(systemBus),
      m_sessionBus(std::move(sessionBus)),
      m_system(systemBus),
      m_sources(std::move(sources)) {}

LidHint LinuxLidSensor::current() const {
    if (!hasLid())
        return LidHint::notLaptop;
    const auto docked = m_system.property<bool>(kLogind, QStringLiteral("Docked"));
    if (!docked)
        return LidHint::keepOpen;
    std::optional<QString> action;
    if (*docked) {
        action = m_system.property<QString>(kLogind, QStringLiteral("HandleLidSwitchDocked"));
    } else {
        const auto external = m_system.property<bool>(kLogind, QStringLiteral("OnExternalPower"));
        if (!external)
            return LidHint::keepOpen;
        if (*external)
            action =
                m_system.property<QString>(kLogind, QStringLiteral("HandleLidSwitchExternalPower"));
        // Unset (empty) means logind uses HandleLidSwitch on external power too.
        if (!*external || (action && action->isEmpty()))
            action = m_system.property<QString>(kLogind, QStringLiteral("HandleLidSwitch"));
    }
    if (!action)
        return LidHint::keepOpen;
    return keepsRunning(*action) ? LidHint::safe : LidHint::keepOpen;
}

bool LinuxLidSensor::hasLid() const {
    if (const auto present = m_system.property<bool>(kUPower, QStringLiteral("LidIsPresent")))
        return *present;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(m_sources.acpiLidRoot, error), end;
         !error && entry != end; entry.increment(error)) {
        if (entry->is_directory(error))
            return true;
    }
    return false;
}

std::unique_ptr<Subscription> LinuxLidSensor::subscribe(std::function<void()> powerSourceChanged,
                                                        std::function<void()> screensChanged) {
    auto subscription = std::make_unique<LidSubscription>();
    // OnBattery, LidIsPresent and the rest change together with the power source.
    subscription->busSignals.push_back(std::make_unique<DBusSignalSubscription>(
        m_systemBus,
        DBusSignalMatch{kUPower.service,
                        kUPower.path,
                        QStringLiteral("org.freedesktop.DBus.Properties"),
                        QStringLiteral("PropertiesChanged"),
                        {kUPower.interface}},
        [powerSourceChanged](const QDBusMessage&) { powerSourceChanged(); }));
    subscription->busSignals.push_back(std::make_unique<DBusSignalSubscription>(
        m_sessionBus,
        DBusSignalMatch{kMutterDisplayConfig, QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
                        kMutterDisplayConfig, QStringLiteral("MonitorsChanged")},
        [screensChanged](const QDBusMessage&) { screensChanged(); }));
    if (m_sources.drmHotplug)
        subscription->hotplug = std::make_unique<DrmHotplugWatch>(std::move(screensChanged));
    return subscription;
}

}  // namespace nocturo
