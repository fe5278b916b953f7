/*
 * Tracks whether the session is locked and whether the display sleeps. Signals from logind, two
 * screen saver services and Mutter update cached values, and `isLocked` and `isDisplayAsleep`
 * judge from these without asking the bus; the connector files in sysfs are read on demand when
 * Mutter gives no usable mode. Each cached value carries a `news` count that a new question, a
 * signal or a departed service raises. An answer is stored only while the count is still the one
 * its question took, so a late answer cannot overwrite something newer.
 */
#include "platform/linux/LinuxScreenState.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include <QDBusObjectPath>

#include "platform/linux/DBusQuery.h"

namespace nocturo {

namespace {

const DBusObject kLogind = logindManager();
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
// GNOME's, then the one KDE and most other desktops serve.
const DBusObject kScreenSavers[2] = {
    {QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"),
     QStringLiteral("org.gnome.ScreenSaver")},
    {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
     QStringLiteral("org.freedesktop.ScreenSaver")},
};
const DBusObject kMutterDisplayConfig{QStringLiteral("org.gnome.Mutter.DisplayConfig"),
                                      QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
                                      QStringLiteral("org.gnome.Mutter.DisplayConfig")};
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kPropertiesChanged = QStringLiteral("PropertiesChanged");

// The first line of a small sysfs file, without its line end.
std::optional<std::string> readLine(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    // A file that cannot be opened or has no content gives nullopt, while one holding just a line
    // end gives an empty string.
    if (!file || !std::getline(file, line))
        return std::nullopt;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// Connector folders are named "card<N>-<connector>", e.g. "card0-eDP-1"; "card0" itself and
// render nodes are not connectors.
bool isConnectorName(const std::string& name) {
    return name.rfind("card", 0) == 0 && name.find('-') != std::string::npos;
}

}  // namespace

LinuxScreenState::LinuxScreenState(QDBusConnection systemBus, QDBusConnection sessionBus,
                                   std::string drmRoot, std::chrono::milliseconds wait)
    : m_system(std::move(systemBus)),
      m_session(std::move(sessionBus)),
      m_drmRoot(std::move(drmRoot)),
      m_wait(wait) {
    // Signals first, so that nothing that happens after the first readings is missed. The
    // session's path is not known yet: its signals are taken from any path and sorted here.
    m_signals.push_back(std::make_unique<DBusSignalSubscription>(
        m_system,
        DBusSignalMatch{kLogind.service,
                        QString(),
                        kPropertiesInterface,
                        kPropertiesChanged,
                        {kSessionInterface}},
        [this](const QDBusMessage& signal) {
            // Until `readSession` has found the path, signals are dropped. Nothing is lost by
            // that, since LockedHint is asked for only after the path is set, and the answer then
            // reflects the change.
            if (signal.path() != m_sessionPath || m_sessionPath.isEmpty())
                return;
            const auto change = PropertiesChange::read(signal, kSessionInterface);
            if (!change)
                return;
            // The type check covers two cases at once: a signal about other properties yields an
            // invalid QVariant, and a value of the wrong type is not taken for "unlocked".
            if (const auto locked = change->changed.value(QStringLiteral("LockedHint"));
                locked.metaType() == QMetaType::fromType<bool>()) {
                m_lockedHint = {locked.toBool(), m_lockedHint.news + 1};
            } else if (change->invalidated.contains(QStringLiteral("LockedHint"))) {
                // An invalidated property is named without its new value, so it has to be asked
                // for again.
                readSession();
            }
        }));
    m_systemOwners =
        std::make_unique<BusNameOwners>(m_system, QStringList{kLogind.service}, wait,
                                        [this](const QString& name, const QString&,
                                               const QString& now) { ownerChanged(name, now); });
    followSession();
    readSession();
    // Settled once, after the questions to both buses are out, so that they share one wait rather
    // than each adding its own.
    m_replies.settle(wait);
}

// Subscribes on the current `m_session` and then asks for the first readings. It appends to
// `m_sessionSignals`, so a caller changing buses must first clear the old subscriptions and
// replace the connection; settling the replies is also left to the caller.
void LinuxScreenState::followSession() {
    for (std::size_t saver = 0; saver < 2; ++saver) {
        m_sessionSignals.push_back(std::make_unique<DBusSignalSubscription>(
            m_session,
            DBusSignalMatch{kScreenSavers[saver].service, kScreenSavers[saver].path,
                            kScreenSavers[saver].interface, QStringLiteral("ActiveChanged")},
            [this, saver](const QDBusMessage& signal) {
                const QList<QVariant> arguments = signal.arguments();
                // A signal of another shape leaves both the value and its count alone, so a
                // question in flight can still be answered.
                if (arguments.size() == 1 && arguments[0].metaType() == QMetaType::fromType<bool>())
                    m_saverActive[saver] = {arguments[0].toBool(), m_saverActive[saver].news + 1};
            }));
    }
    m_sessionSignals.push_back(std::make_unique<DBusSignalSubscription>(
        m_session,
        DBusSignalMatch{kMutterDisplayConfig.service,
                        kMutterDisplayConfig.path,
                        kPropertiesInterface,
                        kPropertiesChanged,
                        {kMutterDisplayConfig.interface}},
        [this](const QDBusMessage& signal) {
            const auto change = PropertiesChange::read(signal, kMutterDisplayConfig.interface);
            if (!change)
                return;
            if (const auto mode = change->changed.value(QStringLiteral("PowerSaveMode"));
                mode.metaType() == QMetaType::fromType<int>()) {
                m_powerSaveMode = {mode.toInt(), m_powerSaveMode.news + 1};
            } else if (change->invalidated.contains(QStringLiteral("PowerSaveMode"))) {
                readPowerSaveMode();
            }
        }));

    m_sessionOwners = std::make_unique<BusNameOwners>(
        m_session,
        QStringList{kScreenSavers[0].service, kScreenSavers[1].service,
                    kMutterDisplayConfig.service},
        m_wait, [this](const QString& name, const QString&, const QString& now) {
            ownerChanged(name, now);
        });

    readScreenSaver(0);
    readScreenSaver(1);
    readPowerSaveMode();
}

// Moves the session-bus half to a new connection. The logind state stays as it is, because it
// comes over the system bus. The old subscriptions and name watch go first, so that they cannot
// write into the values reset below.
void LinuxScreenState::setSessionBus(QDBusConnection sessionBus) {
    m_sessionSignals.clear();
    m_sessionOwners.reset();
    // What the old connection told is old news: an answer still on its way is dropped.
    for (Known<bool>& saver : m_saverActive) saver = {false, saver.news + 1};
    // Without a mode, `isDisplayAsleep` goes by the connectors until Mutter answers on the new
    // connection.
    m_powerSaveMode = {std::nullopt, m_powerSaveMode.news + 1};
    m_session = std::move(sessionBus);
    followSession();
    m_replies.settle(m_wait);
}

LinuxScreenState::~LinuxScreenState() = default;

// One source saying yes is enough, because desktops differ in which of them they serve. A source
// that is absent or gave no usable answer counts as false and cannot outvote the others.
bool LinuxScreenState::isLocked() const {
    return m_lockedHint.value || m_saverActive[0].value || m_saverActive[1].value;
}

bool LinuxScreenState::isDisplayAsleep() const {
    // 0 is on; 1 to 3 are standby, suspend and off; -1 means Mutter cannot tell.
    const std::optional<int> mode = m_powerSaveMode.value;
    // A known mode decides alone: 0 gives false and 3 gives true without a look at sysfs. With -1
    // or no mode the connectors decide, and if they tell nothing the display counts as awake.
    if (mode && *mode >= 0)
        return *mode != 0;
    return connectorsAsleep().value_or(false);
}

// Finds the session's path, then reads its LockedHint, in up to three calls that each start from
// the previous one's answer. They share the one `news` number taken here, so a signal or a newer
// `readSession` in between ends the whole chain.
void LinuxScreenState::readSession() {
    const std::uint64_t news = ++m_lockedHint.news;
    auto readLockedHint = [this, news](const QString& path) {
        // Set before the question goes out, so that a change signalled while the answer is on its
        // way is accepted and outdates that answer.
        m_sessionPath = path;
        askProperty(m_replies, m_system, DBusObject{kLogind.service, path, kSessionInterface},
                    QStringLiteral("LockedHint"),
                    [this, news](const std::optional<QVariant>& value) {
                        if (m_lockedHint.news == news)
                            m_lockedHint.value = DBusQuery::exactly<bool>(value).value_or(false);
                    });
    };
    // A process started outside a session (a user service, say) has none of its own; "auto"
    // then names the user's display session.
    askMethod(m_replies, m_system, kLogind, QStringLiteral("GetSessionByPID"),
              {QVariant::fromValue(static_cast<quint32>(::getpid()))},
              [this, news, readLockedHint](const std::optional<QVariant>& byPid) {
                  if (m_lockedHint.news != news)
                      return;
                  // A failed call and a reply of another type both fall through to "auto".
                  if (const auto path = DBusQuery::exactly<QDBusObjectPath>(byPid))
                      return readLockedHint(path->path());
                  askMethod(
                      m_replies, m_system, kLogind, QStringLiteral("GetSession"),
                      {QStringLiteral("auto")},
                      [this, news, readLockedHint](const std::optional<QVariant>& automatic) {
                          if (m_lockedHint.news != news)
                              return;
                          if (const auto path = DBusQuery::exactly<QDBusObjectPath>(automatic))
                              return readLockedHint(path->path());
                          // With no session to follow, the empty path makes the signal handler
                          // ignore every session's changes.
                          m_sessionPath.clear();
                          m_lockedHint.value = false;
                      });
              });
}

// Asks one saver for its state; no usable answer counts as inactive. For example, with `news` at 4
// the question takes 5; if ActiveChanged(true) arrives first, the count becomes 6, and a late
// "false" belonging to 5 is dropped.
void LinuxScreenState::readScreenSaver(std::size_t saver) {
    const std::uint64_t news = ++m_saverActive[saver].news;
    askMethod(m_replies, m_session, kScreenSavers[saver], QStringLiteral("GetActive"), {},
              [this, saver, news](const std::optional<QVariant>& value) {
                  if (m_saverActive[saver].news == news)
                      m_saverActive[saver].value = DBusQuery::exactly<bool>(value).value_or(false);
              });
}

// Unlike the lock readings, a failed answer is kept as nullopt rather than a default, since 0
// would claim that the display is on and keep the connectors from being consulted.
void LinuxScreenState::readPowerSaveMode() {
    const std::uint64_t news = ++m_powerSaveMode.news;
    askProperty(m_replies, m_session, kMutterDisplayConfig, QStringLiteral("PowerSaveMode"),
                [this, news](const std::optional<QVariant>& value) {
                    if (m_powerSaveMode.news == news)
                        m_powerSaveMode.value = DBusQuery::exactly<int>(value);
                });
}

// Serves the name watches of both buses; an empty `now` means that the name has no owner left.
// Resetting a value also raises its count, so an answer the old owner sent before leaving cannot
// bring its state back.
void LinuxScreenState::ownerChanged(const QString& name, const QString& now) {
    // A service that left says nothing any more; one that came (back) is read afresh.
    if (name == kLogind.service) {
        if (now.isEmpty()) {
            m_sessionPath.clear();
            m_lockedHint = {false, m_lockedHint.news + 1};
        } else {
            readSession();
        }
    }
    for (std::size_t saver = 0; saver < 2; ++saver) {
        if (name != kScreenSavers[saver].service)
            continue;
        if (now.isEmpty())
            m_saverActive[saver] = {false, m_saverActive[saver].news + 1};
        else
            readScreenSaver(saver);
    }
    if (name == kMutterDisplayConfig.service) {
        if (now.isEmpty())
            m_powerSaveMode = {std::nullopt, m_powerSaveMode.news + 1};
        else
            readPowerSaveMode();
    }
}

// Gives false as soon as one display in use is on, true when at least one was readable and none
// was on, and nullopt when there is nothing to judge by. With card0-eDP-1 "Off" and card0-HDMI-A-1
// "On" the result is false, whichever comes first.
std::optional<bool> LinuxScreenState::connectorsAsleep() const {
    std::error_code error;
    bool anyConnected = false;
    // The error_code forms keep a missing or unreadable folder from throwing: the loop ends, and
    // what was seen so far decides.
    for (std::filesystem::directory_iterator entry(m_drmRoot, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::filesystem::path& folder = entry->path();
        const std::string name = folder.filename().string();
        if (!isConnectorName(name))
            continue;
        // An unreadable status compares unequal too, so such a connector is skipped.
        if (readLine(folder / "status") != "connected")
            continue;
        // A connected display the user switched off shows nothing either way.
        const auto enabled = readLine(folder / "enabled");
        // A missing `enabled` file does not rule the display out; only a readable value other than
        // "enabled" does.
        if (enabled && *enabled != "enabled")
            continue;
        const auto dpms = readLine(folder / "dpms");
        if (!dpms)
            continue;
        if (*dpms == "On")
            return false;
        // Reached only by a display whose dpms was read and is not "On", so connected displays
        // with unreadable dpms do not count as asleep.
        anyConnected = true;
    }
    if (!anyConnected)
        return std::nullopt;
    return true;
}

}  // namespace nocturo
