/*
 * Keeps a copy of what UPower and logind last said and answers current() from it without a bus
 * call. Signals, restarts of either service and screen changes update that copy, mostly by asking
 * again asynchronously. Each question carries a reading number, and an answer is used only while
 * its number is still the latest. Changes normally pass through learn(), which tells the
 * power-source listeners when a fact really differs; screen events go to their own listeners first
 * and then cause logind to be read again.
 */
#include "platform/linux/LinuxLidSensor.h"

#include <filesystem>
#include <utility>

#include <QDBusArgument>
#include <QDBusVariant>

#include "platform/linux/DBusQuery.h"

namespace nocturo {

using noxa::LidHint;

namespace {

const DBusObject kUPower{QStringLiteral("org.freedesktop.UPower"),
                         QStringLiteral("/org/freedesktop/UPower"),
                         QStringLiteral("org.freedesktop.UPower")};
const DBusObject kLogind = logindManager();
const QString kMutterDisplayConfig = QStringLiteral("org.gnome.Mutter.DisplayConfig");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kPropertiesChanged = QStringLiteral("PropertiesChanged");

// Lid actions after which the machine keeps running.
bool keepsRunning(const QString& action) {
    return action == QLatin1String("ignore") || action == QLatin1String("lock");
}

// Reads the logind facts a map of property values holds into `facts`.
void readLogindFacts(const QVariantMap& values, auto& facts) {
    // A name missing from the map leaves its fact alone. That lets the same code serve a
    // PropertiesChanged signal, which holds only some properties, and a full GetAll, where the
    // caller clears the facts first.
    auto take = [&values]<typename T>(const char* name, std::optional<T>& into) {
        const auto found = values.find(QLatin1String(name));
        if (found != values.end())
            into = DBusQuery::exactly<T>(*found);
    };
    take("Docked", facts.docked);
    take("OnExternalPower", facts.onExternalPower);
    take("HandleLidSwitch", facts.handleLidSwitch);
    take("HandleLidSwitchExternalPower", facts.handleLidSwitchExternalPower);
    take("HandleLidSwitchDocked", facts.handleLidSwitchDocked);
}

// Both subscriptions of one subscribe(), ended together.
class LidSubscription final : public Subscription {
public:
    LidSubscription(std::unique_ptr<Subscription> power, std::unique_ptr<Subscription> screens)
        : m_power(std::move(power)), m_screens(std::move(screens)) {}

private:
    // Destroying the two members is what ends the subscriptions, so the caller has a single object
    // to hold.
    std::unique_ptr<Subscription> m_power;
    std::unique_ptr<Subscription> m_screens;
};

}  // namespace

void LinuxLidSensor::followMonitors() {
    // Assigning drops the previous subscription, so calling this again after a bus change leaves
    // just one in place.
    m_monitors = std::make_unique<DBusSignalSubscription>(
        m_sessionBus,
        DBusSignalMatch{kMutterDisplayConfig, QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
                        kMutterDisplayConfig, QStringLiteral("MonitorsChanged")},
        [this](const QDBusMessage&) { screensChanged(); });
}

void LinuxLidSensor::setSessionBus(QDBusConnection sessionBus) {
    // Must be replaced before followMonitors(), which subscribes on whatever connection
    // m_sessionBus holds.
    m_sessionBus = std::move(sessionBus);
    followMonitors();
    // Displays may have come or gone while no one could say.
    screensChanged();
}

LinuxLidSensor::LinuxLidSensor(QDBusConnection systemBus, QDBusConnection sessionBus,
                               LidSensorSources sources, std::chrono::milliseconds wait)
    : m_systemBus(std::move(systemBus)),
      m_sessionBus(std::move(sessionBus)),
      m_sources(std::move(sources)) {
    // One shot per start, and each start begins the delay anew: a burst of screen events ends in a
    // single late reading, 2 seconds after the last of them.
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleDelay);
    QObject::connect(&m_settle, &QTimer::timeout, [this] { readLogind(); });

    // OnBattery, LidIsPresent and the rest change together with the power source.
    m_signals.push_back(std::make_unique<DBusSignalSubscription>(
        m_systemBus,
        DBusSignalMatch{kUPower.service,
                        kUPower.path,
                        kPropertiesInterface,
                        kPropertiesChanged,
                        {kUPower.interface}},
        [this](const QDBusMessage& signal) {
            const auto change = PropertiesChange::read(signal, kUPower.interface);
            if (!change)
                return;
            const auto present = change->changed.find(QStringLiteral("LidIsPresent"));
            if (present != change->changed.end()) {
                // The signal is newer than a LidIsPresent answer still under way, so raising the
                // number makes readUPower() discard that answer.
                ++m_upowerReading;
                // Written directly and not through learn(), since the listeners are told just
                // below in any case and would otherwise hear of it twice.
                m_facts.lidIsPresent = DBusQuery::exactly<bool>(*present);
            }
            m_powerSourceListeners.notify();
            // The listeners above ran with the old logind facts; if this reading brings different
            // ones, learn() tells them again.
            readLogind();
        }));
    m_signals.push_back(std::make_unique<DBusSignalSubscription>(
        m_systemBus,
        DBusSignalMatch{kLogind.service,
                        kLogind.path,
                        kPropertiesInterface,
                        kPropertiesChanged,
                        {kLogind.interface}},
        [this](const QDBusMessage& signal) {
            const auto change = PropertiesChange::read(signal, kLogind.interface);
            if (!change)
                return;
            ++m_logindReading;
            learn([&](Facts& facts) { readLogindFacts(change->changed, facts); });
        }));
    followMonitors();
    if (m_sources.drmHotplug)
        m_hotplug = std::make_unique<DrmHotplugWatch>([this] { screensChanged(); });

    m_owners = std::make_unique<BusNameOwners>(
        m_systemBus, QStringList{kUPower.service, kLogind.service}, wait,
        [this](const QString& name, const QString&, const QString& now) {
            // A service that left knows nothing any more; one that came (back) is read afresh.
            if (name == kUPower.service) {
                ++m_upowerReading;
                learn([](Facts& facts) { facts.lidIsPresent.reset(); });
                if (!now.isEmpty())
                    readUPower();
            } else {
                ++m_logindReading;
                learn([](Facts& facts) {
                    // The lid fact came from UPower, so it survives while everything logind said
                    // is forgotten. Until logind is read again current() answers keepOpen on a
                    // machine with a lid.
                    const std::optional<bool> lid = facts.lidIsPresent;
                    facts = Facts{};
                    facts.lidIsPresent = lid;
                });
                if (!now.isEmpty())
                    readLogind();
            }
        });
    readUPower();
    readLogind();
    // Both questions are already sent, so they share one wait. An answer that comes later is still
    // taken in by its callback.
    m_replies.settle(wait);
}

LinuxLidSensor::~LinuxLidSensor() = default;

// Any fact needed but unknown ends in keepOpen, the cautious answer. Example: docked false,
// external power true, an empty external action and HandleLidSwitch "ignore" falls back to
// "ignore" and gives safe; with "suspend" it gives keepOpen.
LidHint LinuxLidSensor::current() const {
    if (!hasLid())
        return LidHint::notLaptop;
    const Facts& facts = m_facts;
    if (!facts.docked)
        return LidHint::keepOpen;
    std::optional<QString> action;
    if (*facts.docked) {
        action = facts.handleLidSwitchDocked;
    } else {
        if (!facts.onExternalPower)
            return LidHint::keepOpen;
        // An external action that is unknown, unlike one that is empty, does not fall back to
        // HandleLidSwitch: action stays unset and the result is keepOpen.
        if (*facts.onExternalPower)
            action = facts.handleLidSwitchExternalPower;
        // Unset (empty) means logind uses HandleLidSwitch on external power too.
        if (!*facts.onExternalPower || (action && action->isEmpty()))
            action = facts.handleLidSwitch;
    }
    if (!action)
        return LidHint::keepOpen;
    return keepsRunning(*action) ? LidHint::safe : LidHint::keepOpen;
}

// UPower's word is final when there is one, even if it is false. Otherwise one folder under the
// ACPI root is enough.
bool LinuxLidSensor::hasLid() const {
    if (m_facts.lidIsPresent)
        return *m_facts.lidIsPresent;
    // The error_code overloads keep a missing or unreadable folder from throwing; the loop then
    // doesn't run and the answer is no lid.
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
    return std::make_unique<LidSubscription>(
        m_powerSourceListeners.add(std::move(powerSourceChanged)),
        m_screenListeners.add(std::move(screensChanged)));
}

void LinuxLidSensor::readUPower() {
    // Suppose reading 3 is still unanswered when reading 4 starts: the answer to 3 finds 4 in the
    // counter and is dropped, so a slow old answer can't overwrite a newer one.
    const std::uint64_t reading = ++m_upowerReading;
    askProperty(
        m_replies, m_systemBus, kUPower, QStringLiteral("LidIsPresent"),
        [this, reading](std::optional<QVariant> value) {
            if (reading != m_upowerReading)
                return;
            learn([&](Facts& facts) { facts.lidIsPresent = DBusQuery::exactly<bool>(value); });
        });
}

void LinuxLidSensor::readLogind() {
    const std::uint64_t reading = ++m_logindReading;
    askMethod(m_replies, m_systemBus,
              DBusObject{kLogind.service, kLogind.path, kPropertiesInterface},
              QStringLiteral("GetAll"), {kLogind.interface},
              [this, reading](std::optional<QVariant> value) {
                  if (reading != m_logindReading)
                      return;
                  QVariantMap values;
                  // A map from the bus may arrive as a QDBusArgument that still has to be
                  // unpacked, or as a ready map. With no value at all the map stays empty.
                  if (value && value->metaType() == QMetaType::fromType<QDBusArgument>())
                      value->value<QDBusArgument>() >> values;
                  else if (value)
                      values = value->toMap();
                  // Takes the content out of values that are still wrapped in a variant, so that
                  // readLogindFacts() gets the plain types.
                  for (auto found = values.begin(); found != values.end(); ++found) {
                      if (found->metaType() == QMetaType::fromType<QDBusVariant>())
                          *found = found->value<QDBusVariant>().variant();
                  }
                  learn([&](Facts& facts) {
                      const std::optional<bool> lid = facts.lidIsPresent;
                      // A full reading replaces all logind facts, so a property absent from the
                      // answer becomes unknown. A failed call therefore clears them all.
                      facts = Facts{};
                      facts.lidIsPresent = lid;
                      readLogindFacts(values, facts);
                  });
              });
}

void LinuxLidSensor::learn(const std::function<void(Facts&)>& change) {
    // The change is made on a copy so it can be compared with what was known; a reading that
    // repeats the same facts stays quiet.
    Facts facts = m_facts;
    change(facts);
    if (facts == m_facts)
        return;
    // Stored before the notification, so a listener that calls current() gets the new answer.
    m_facts = std::move(facts);
    m_powerSourceListeners.notify();
}

void LinuxLidSensor::screensChanged() {
    // Listeners hear of the screens before logind has answered. If Docked then turns out
    // different, learn() reports it as a power-source change.
    m_screenListeners.notify();
    readLogind();
    // logind may notice a display later than this event, so the timer's second reading catches a
    // Docked value the first one missed.
    m_settle.start();
}

}  // namespace nocturo
