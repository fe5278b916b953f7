#include "LinuxPowerManager.h"

#include <fcntl.h>

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "UniqueFd.h"

namespace nocturo {

using noxa::UniqueFd;
namespace {

const QString appName = QStringLiteral("Nocturo");

// org.gnome.SessionManager inhibit flags.
constexpr uint gnomeInhibitSuspend = 4;
constexpr uint gnomeInhibitIdle = 8;

struct Service {
    QString name;
    QString path;
    QString interface;
    QString uninhibit;
};

const Service gnomeSession{QStringLiteral("org.gnome.SessionManager"),
                           QStringLiteral("/org/gnome/SessionManager"),
                           QStringLiteral("org.gnome.SessionManager"), QStringLiteral("Uninhibit")};
const Service powerManagement{QStringLiteral("org.freedesktop.PowerManagement"),
                              QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
                              QStringLiteral("org.freedesktop.PowerManagement.Inhibit"),
                              QStringLiteral("UnInhibit")};
// Served at the first path by GNOME and most desktops, at the second by older KDE.
const Service screenSavers[] = {
    {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
     QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit")},
    {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/ScreenSaver"),
     QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("UnInhibit")},
};

// Errors that mean logind is not there or not answering, as opposed to refusing the lock.
bool isAbsence(const QDBusError& error) {
    switch (error.type()) {
        case QDBusError::ServiceUnknown:
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
        case QDBusError::Disconnected:
        case QDBusError::NoServer:
            return true;
        default:
            return error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
    }
}

// What one hold took.
struct Locks {
    // The logind inhibitor lock; closing it gives the lock back.
    UniqueFd inhibitor;
    // Calls on the session bus that give back the inhibitions of the session services.
    std::vector<QDBusMessage> releases;
    // What took it, for the log.
    std::vector<std::string> mechanisms;

    bool taken() const { return inhibitor || !releases.empty(); }
};

class Calls final {
public:
    Calls(QDBusConnection& bus, int timeoutMs, Log& log)
        : m_bus(bus), m_timeoutMs(timeoutMs), m_log(log) {}

    // Whether `name` has an owner now; asking does not start an activatable service.
    bool hasOwner(const QString& name) {
        if (!m_bus.isConnected())
            return false;
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        ask << name;
        const QDBusMessage reply = m_bus.call(ask, QDBus::Block, m_timeoutMs);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
               reply.arguments().first().toBool();
    }

    // Calls `Inhibit` with `arguments` on `service`; on a cookie, adds the call that gives it
    // back to `hold`.
    bool inhibit(const Service& service, const QVariantList& arguments, Locks& hold) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service.name, service.path, service.interface, QStringLiteral("Inhibit"));
        call.setArguments(arguments);
        call.setAutoStartService(false);
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, m_timeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
            reply.arguments().first().typeId() != QMetaType::UInt) {
            m_log.write(
                "power", LogLevel::debug,
                (service.name + QStringLiteral(" refused: ") + reply.errorMessage()).toStdString());
            return false;
        }
        QDBusMessage release = QDBusMessage::createMethodCall(service.name, service.path,
                                                              service.interface, service.uninhibit);
        release << reply.arguments().first().toUInt();
        release.setAutoStartService(false);
        hold.releases.push_back(std::move(release));
        hold.mechanisms.push_back(service.name.toStdString());
        return true;
    }

    // Takes the logind inhibitor lock for idle and sleep, or for idle alone when sleep is
    // refused (polkit may allow one and not the other).
    void logindLock(const QString& why, Locks& hold) {
        for (const QString& what : {QStringLiteral("idle:sleep"), QStringLiteral("idle")}) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
            call << what << appName << why << QStringLiteral("block");
            const QDBusMessage reply = m_bus.call(call, QDBus::Block, m_timeoutMs);
            if (reply.type() == QDBusMessage::ReplyMessage) {
                if (reply.arguments().isEmpty())
                    return;
                const auto lock = reply.arguments().first().value<QDBusUnixFileDescriptor>();
                if (!lock.isValid())
                    return;
                // A copy that programs started later do not inherit.
                hold.inhibitor.reset(::fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0));
                if (hold.inhibitor)
                    hold.mechanisms.push_back("logind " + what.toStdString());
                return;
            }
            const QDBusError error(reply);
            if (isAbsence(error))
                return;
            m_log.write("power", LogLevel::info,
                        ("logind refused the " + what + " lock: " + error.message()).toStdString());
        }
    }

private:
    QDBusConnection& m_bus;
    int m_timeoutMs;
    Log& m_log;
};

}  // namespace

struct LinuxPowerManager::Hold {
    Locks locks;
    std::unique_ptr<Timer> timeout;
};

LinuxPowerManager::LinuxPowerManager(QDBusConnection systemBus, QDBusConnection sessionBus,
                                     RunLoop& loop, Log& log, std::chrono::milliseconds callTimeout)
    : m_system(std::move(systemBus)),
      m_session(std::move(sessionBus)),
      m_loop(loop),
      m_log(log),
      m_callTimeoutMs(static_cast<int>(callTimeout.count())) {}

LinuxPowerManager::~LinuxPowerManager() {
    while (!m_holds.empty()) release(m_holds.begin()->first);
}

noxa::Result<std::uint32_t, std::int32_t> LinuxPowerManager::create(
    const HoldProperties& properties) {
    const bool system = properties.type == "PreventUserIdleSystemSleep";
    const bool display = properties.type == "PreventUserIdleDisplaySleep";
    if (!system && !display)
        return static_cast<std::int32_t>(unknownType);
    if (!m_system.isConnected() && !m_session.isConnected()) {
        return static_cast<std::int32_t>(noBus);
    }

    const QString why = QString::fromStdString(properties.name);
    auto hold = std::make_unique<Hold>();
    Calls session(m_session, m_callTimeoutMs, m_log);
    if (system) {
        if (m_system.isConnected()) {
            Calls(m_system, m_callTimeoutMs, m_log).logindLock(why, hold->locks);
        }
        if (session.hasOwner(gnomeSession.name)) {
            session.inhibit(gnomeSession, {appName, 0U, why, gnomeInhibitSuspend}, hold->locks);
        }
        if (session.hasOwner(powerManagement.name)) {
            session.inhibit(powerManagement, {appName, why}, hold->locks);
        }
    } else {
        if (session.hasOwner(screenSavers[0].name)) {
            for (const Service& screenSaver : screenSavers) {
                if (session.inhibit(screenSaver, {appName, why}, hold->locks))
                    break;
            }
        }
        if (session.hasOwner(gnomeSession.name)) {
            session.inhibit(gnomeSession, {appName, 0U, why, gnomeInhibitIdle}, hold->locks);
        }
    }
    if (!hold->locks.taken())
        return static_cast<std::int32_t>(refused);

    const std::uint32_t id = nextId();
    if (properties.timeoutSeconds) {
        hold->timeout = m_loop.scheduleAt(m_loop.now() + Seconds(*properties.timeoutSeconds),
                                          Seconds(1), [this, id] { release(id); });
    }
    std::string taken;
    for (const std::string& mechanism : hold->locks.mechanisms) {
        taken += (taken.empty() ? "" : ", ") + mechanism;
    }
    m_log.write("power", LogLevel::debug,
                "Hold " + std::to_string(id) + " (" + properties.type + ") by " + taken);
    m_holds.emplace(id, std::move(hold));
    return id;
}

void LinuxPowerManager::release(std::uint32_t id) {
    auto found = m_holds.find(id);
    if (found == m_holds.end())
        return;
    // Out of the table first: the hold's own timeout may be what is running now.
    std::unique_ptr<Hold> hold = std::move(found->second);
    m_holds.erase(found);
    hold->locks.inhibitor.reset();
    // Not waited for: the answers carry nothing, and a service that is gone has dropped the
    // inhibition with this process's bus name anyway.
    for (const QDBusMessage& call : hold->locks.releases) m_session.send(call);
    m_log.write("power", LogLevel::debug, "Released hold " + std::to_string(id));
}

std::uint32_t LinuxPowerManager::nextId() {
    do {
        ++m_lastId;
    } while (m_lastId == 0 || m_holds.count(m_lastId) != 0);
    return m_lastId;
}

}  // namespace nocturo
