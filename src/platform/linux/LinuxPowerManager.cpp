#include "platform/linux/LinuxPowerManager.h"

#include <fcntl.h>

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/UniqueFd.h"
#include "platform/linux/BusNameOwners.h"
#include "platform/linux/PendingReplies.h"

namespace nocturo {

using noxa::UniqueFd;
namespace {

const QString kAppName = QStringLiteral("Nocturo");

// org.gnome.SessionManager inhibit flags.
constexpr uint kGnomeInhibitSuspend = 4;
constexpr uint kGnomeInhibitIdle = 8;

// One way of asking a service for an inhibition.
struct Way {
    QString path;
    QString interface;
    // logind's lock kind ("idle:sleep"); empty for the session services.
    QString lock;
    // The GNOME session manager's flags; 0 for the services that take none.
    uint gnomeFlags = 0;
    // The method that gives a cookie back; empty for logind, whose lock is a descriptor.
    QString giveBack;
    // What took a hold, for the log.
    std::string label;

    [[nodiscard]] QVariantList arguments(const QString& why) const {
        if (!lock.isEmpty())
            return {lock, kAppName, why, QStringLiteral("block")};
        if (gnomeFlags != 0)
            return {kAppName, 0U, why, gnomeFlags};
        return {kAppName, why};
    }
};

// A service that holds one kind, and the ways to ask it, tried in order while it refuses.
struct Route {
    bool systemBus;
    QString service;
    std::vector<Way> ways;
};

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kGnomeSession = QStringLiteral("org.gnome.SessionManager");
const QString kPowerManagement = QStringLiteral("org.freedesktop.PowerManagement");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");

Way logindWay(const QString& lock) {
    return {QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"),
            lock,
            0,
            QString(),
            "logind " + lock.toStdString()};
}

Way gnomeWay(uint flags) {
    return {QStringLiteral("/org/gnome/SessionManager"),
            kGnomeSession,
            QString(),
            flags,
            QStringLiteral("Uninhibit"),
            kGnomeSession.toStdString()};
}

Way screenSaverWay(const QString& path) {
    return {
        path, kScreenSaver, QString(), 0, QStringLiteral("UnInhibit"), kScreenSaver.toStdString()};
}

const std::vector<Route>& routesOf(HoldKind kind) {
    static const std::vector<Route> system{
        {true,
         kLogind,
         {logindWay(QStringLiteral("idle:sleep")), logindWay(QStringLiteral("idle"))}},
        {false, kGnomeSession, {gnomeWay(kGnomeInhibitSuspend)}},
        {false,
         kPowerManagement,
         {{QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
           QStringLiteral("org.freedesktop.PowerManagement.Inhibit"), QString(), 0,
           QStringLiteral("UnInhibit"), kPowerManagement.toStdString()}}},
    };
    // The screen saver is served at the first path by GNOME and most desktops, at the second by
    // older KDE.
    static const std::vector<Route> display{
        {false,
         kScreenSaver,
         {screenSaverWay(QStringLiteral("/org/freedesktop/ScreenSaver")),
          screenSaverWay(QStringLiteral("/ScreenSaver"))}},
        {false, kGnomeSession, {gnomeWay(kGnomeInhibitIdle)}},
    };
    return kind == HoldKind::system ? system : display;
}

std::string kindText(HoldKind kind) {
    return kind == HoldKind::system ? "system" : "display";
}

// When a service that has just come, but did not serve the call yet, is asked again.
constexpr Seconds kRetryDelays[] = {Seconds(0.2), Seconds(1), Seconds(3)};

// Whether `reply` says the service does not serve the object, interface or method (yet).
bool isNotServed(const QDBusMessage& reply) {
    switch (QDBusError(reply).type()) {
        case QDBusError::UnknownMethod:
        case QDBusError::UnknownObject:
        case QDBusError::UnknownInterface:
            return true;
        default:
            return false;
    }
}

}  // namespace

// One mechanism's part of a hold.
struct LinuxPowerManager::Lock {
    // The unique bus name of the service that gave it.
    QString owner;
    // logind: closing it gives the lock back.
    UniqueFd inhibitor;
    // The session services: the call that gives the cookie back, addressed to `owner`.
    std::optional<QDBusMessage> giveBack;
    std::string label;
};

// How a question to a service came about, for what the log says of its answer.
enum class LinuxPowerManager::Asked { inTime, late, again };

struct LinuxPowerManager::Hold {
    // One per route of the kind.
    struct Part {
        std::optional<Lock> lock;
        // The question in flight; 0 when none.
        std::uint64_t attempt = 0;
        Asked asked = Asked::inTime;
        // A service that has just come may not serve its objects yet: it is asked again a few
        // times.
        int retries = 0;
        std::unique_ptr<Timer> retry;
    };

    HoldKind kind;
    QString why;
    std::vector<Part> parts;
    std::unique_ptr<Timer> timeout;

    [[nodiscard]] bool taken() const {
        for (const Part& part : parts) {
            if (part.lock)
                return true;
        }
        return false;
    }
    [[nodiscard]] std::string mechanisms() const {
        std::string taken;
        for (const Part& part : parts) {
            if (part.lock)
                taken += (taken.empty() ? "" : ", ") + part.lock->label;
        }
        return taken;
    }
};

LinuxPowerManager::LinuxPowerManager(QDBusConnection systemBus, QDBusConnection sessionBus,
                                     RunLoop& loop, Log& log, std::chrono::milliseconds wait)
    : m_system(std::move(systemBus)),
      m_session(std::move(sessionBus)),
      m_loop(loop),
      m_log(log),
      m_wait(wait),
      m_replies(std::make_unique<PendingReplies>()) {
    m_systemOwners = std::make_unique<BusNameOwners>(
        m_system, QStringList{kLogind}, m_wait,
        [this](const QString& name, const QString&, const QString& now) {
            ownerChanged(true, name, now);
        });
    m_sessionOwners = std::make_unique<BusNameOwners>(
        m_session, QStringList{kGnomeSession, kPowerManagement, kScreenSaver}, m_wait,
        [this](const QString& name, const QString&, const QString& now) {
            ownerChanged(false, name, now);
        });
}

LinuxPowerManager::~LinuxPowerManager() {
    while (!m_holds.empty()) release(m_holds.begin()->first);
    // No late answer may arrive once the holds are gone.
    m_replies.reset();
}

noxa::Result<std::uint32_t, PowerError> LinuxPowerManager::create(
    const HoldProperties& properties) {
    if (!m_system.isConnected() && !m_session.isConnected())
        return PowerError::noBus();

    const std::uint32_t id = nextId();
    const std::vector<Route>& routes = routesOf(properties.kind);
    auto owned = std::make_unique<Hold>();
    Hold& hold = *owned;
    hold.kind = properties.kind;
    hold.why = QString::fromStdString(properties.name);
    hold.parts.resize(routes.size());
    // In the table first: the answers look the hold up there.
    m_holds.emplace(id, std::move(owned));
    for (std::size_t route = 0; route < routes.size(); ++route) {
        if (!reachable(route, hold.kind))
            continue;
        hold.parts[route].attempt = ++m_lastAttempt;
        ask(hold.kind, id, route, 0, hold.parts[route].attempt);
    }
    m_replies->settle(m_wait);

    for (std::size_t route = 0; route < routes.size(); ++route) {
        Hold::Part& part = hold.parts[route];
        if (part.attempt == 0)
            continue;
        // Still asking: this hold takes the answer when it comes; other holds skip the service.
        part.asked = Asked::late;
        const Route& r = routes[route];
        m_unresponsive[r.service] = owner(r.systemBus, r.service);
        m_log.write("power", LogLevel::info,
                    r.service.toStdString() + " did not answer within " +
                        std::to_string(m_wait.count()) +
                        " ms; asking it no more until it answers or restarts");
    }
    if (!hold.taken()) {
        // A late answer now finds no hold and is given back.
        m_holds.erase(id);
        return PowerError::refused();
    }

    if (properties.timeout) {
        hold.timeout = m_loop.scheduleAt(m_loop.now() + *properties.timeout, Seconds(1),
                                         [this, id] { release(id); });
    }
    m_log.write(
        "power", LogLevel::debug,
        "Hold " + std::to_string(id) + " (" + kindText(hold.kind) + ") by " + hold.mechanisms());
    return id;
}

void LinuxPowerManager::release(std::uint32_t id) {
    auto found = m_holds.find(id);
    if (found == m_holds.end())
        return;
    // Out of the table first: the hold's own timeout may be what is running now, and answers
    // still to come must find it gone.
    std::unique_ptr<Hold> hold = std::move(found->second);
    m_holds.erase(found);
    for (std::size_t route = 0; route < hold->parts.size(); ++route) {
        if (hold->parts[route].lock)
            giveBack(hold->kind, route, *hold->parts[route].lock);
    }
    m_log.write("power", LogLevel::debug, "Released hold " + std::to_string(id));
}

std::uint32_t LinuxPowerManager::nextId() {
    do {
        ++m_lastId;
    } while (m_lastId == 0 || m_holds.count(m_lastId) != 0);
    return m_lastId;
}

QDBusConnection& LinuxPowerManager::connection(bool systemBus) {
    return systemBus ? m_system : m_session;
}

QString LinuxPowerManager::owner(bool systemBus, const QString& name) const {
    const BusNameOwners* owners = systemBus ? m_systemOwners.get() : m_sessionOwners.get();
    return owners ? owners->owner(name) : QString();
}

bool LinuxPowerManager::reachable(std::size_t route, HoldKind kind) const {
    const Route& r = routesOf(kind)[route];
    const QDBusConnection& bus = r.systemBus ? m_system : m_session;
    if (!bus.isConnected())
        return false;
    const QString now = owner(r.systemBus, r.service);
    if (now.isEmpty())
        return false;
    const auto unresponsive = m_unresponsive.find(r.service);
    return unresponsive == m_unresponsive.end() || unresponsive->second != now;
}

void LinuxPowerManager::ask(HoldKind kind, std::uint32_t id, std::size_t route, std::size_t way,
                            std::uint64_t attempt) {
    const Route& r = routesOf(kind)[route];
    const Way& w = r.ways[way];
    const Hold& hold = *m_holds.at(id);
    QDBusMessage call =
        QDBusMessage::createMethodCall(r.service, w.path, w.interface, QStringLiteral("Inhibit"));
    call.setArguments(w.arguments(hold.why));
    call.setAutoStartService(false);
    m_replies->send(connection(r.systemBus), call,
                    [this, kind, id, route, way, attempt](const QDBusMessage& reply) {
                        answered(kind, id, route, way, attempt, reply);
                    });
}

void LinuxPowerManager::answered(HoldKind kind, std::uint32_t id, std::size_t route,
                                 std::size_t way, std::uint64_t attempt,
                                 const QDBusMessage& reply) {
    const Route& r = routesOf(kind)[route];
    const Way& w = r.ways[way];
    std::optional<Lock> lock;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        const QVariant& first = reply.arguments().constFirst();
        if (w.giveBack.isEmpty()) {
            const auto descriptor = first.value<QDBusUnixFileDescriptor>();
            // A copy that programs started later do not inherit.
            UniqueFd inhibitor(descriptor.isValid()
                                   ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0)
                                   : -1);
            if (inhibitor)
                lock = Lock{reply.service(), std::move(inhibitor), std::nullopt, w.label};
        } else if (first.typeId() == QMetaType::UInt) {
            QDBusMessage giveBack =
                QDBusMessage::createMethodCall(reply.service(), w.path, w.interface, w.giveBack);
            giveBack << first.toUInt();
            giveBack.setAutoStartService(false);
            lock = Lock{reply.service(), UniqueFd(), std::move(giveBack), w.label};
        }
    }

    // A service that was skipped for not answering has answered now.
    bool backFromSilence = false;
    bool notifyLater = false;
    if (!PendingReplies::isNoAnswer(reply)) {
        const auto unresponsive = m_unresponsive.find(r.service);
        if (unresponsive != m_unresponsive.end() && unresponsive->second == reply.service()) {
            m_unresponsive.erase(unresponsive);
            backFromSilence = true;
        }
    }

    const auto found = m_holds.find(id);
    Hold::Part* part = found == m_holds.end() ? nullptr : &found->second->parts[route];
    if (part == nullptr || part->attempt != attempt) {
        // The hold ended, or the service's owner changed, while the question was out.
        if (lock)
            giveBack(kind, route, *lock);
    } else if (lock) {
        part->attempt = 0;
        part->retries = 0;
        part->lock = std::move(lock);
        if (part->asked != Asked::inTime) {
            notifyLater = true;
            m_log.write(
                "power", LogLevel::info,
                "Hold " + std::to_string(id) +
                    (part->asked == Asked::again ? " taken again through " : " taken through ") +
                    w.label + (part->asked == Asked::late ? ", which answered late" : ""));
        }
    } else {
        const QDBusError error(reply);
        const bool refused = !PendingReplies::isNoAnswer(reply);
        const bool notServed = isNotServed(reply);
        if (refused && notServed) {
            m_log.write("power", LogLevel::debug,
                        (r.service + QStringLiteral(" does not serve ") + w.path +
                         QStringLiteral(": ") + error.message())
                            .toStdString());
        } else if (refused && !w.lock.isEmpty() && error.isValid()) {
            m_log.write(
                "power", LogLevel::info,
                ("logind refused the " + w.lock + " lock: " + error.message()).toStdString());
        } else if (refused) {
            m_log.write("power", LogLevel::debug,
                        (r.service + QStringLiteral(" refused: ") + error.message()).toStdString());
        }
        const int retries = part->retries;
        if (refused && way + 1 < r.ways.size()) {
            ask(kind, id, route, way + 1, attempt);
        } else if (notServed && part->asked == Asked::again &&
                   retries < static_cast<int>(std::size(kRetryDelays))) {
            // Some services take their name before they serve their objects.
            const std::uint64_t again = ++m_lastAttempt;
            part->attempt = again;
            part->retries = retries + 1;
            part->retry = m_loop.scheduleAt(
                m_loop.now() + kRetryDelays[retries], Seconds(0.1), [this, kind, id, route, again] {
                    const auto held = m_holds.find(id);
                    if (held != m_holds.end() && held->second->parts[route].attempt == again)
                        ask(kind, id, route, 0, again);
                });
        } else {
            part->attempt = 0;
        }
    }
    if (backFromSilence)
        askEverywhere(r.systemBus, r.service);
    if (notifyLater)
        m_holdsChanged.notify();
}

void LinuxPowerManager::giveBack(HoldKind kind, std::size_t route, Lock& lock) {
    lock.inhibitor.reset();
    // Not waited for: the answer carries nothing, and a service that is gone has dropped the
    // inhibition with this process's bus name anyway.
    if (lock.giveBack)
        connection(routesOf(kind)[route].systemBus).send(*lock.giveBack);
}

void LinuxPowerManager::ownerChanged(bool systemBus, const QString& name, const QString& now) {
    m_unresponsive.erase(name);
    bool lost = false;
    for (auto& [id, hold] : m_holds) {
        const std::vector<Route>& routes = routesOf(hold->kind);
        for (std::size_t route = 0; route < routes.size(); ++route) {
            if (routes[route].systemBus != systemBus || routes[route].service != name)
                continue;
            Hold::Part& part = hold->parts[route];
            // An answer still to come belongs to the old owner, or to none.
            part.attempt = 0;
            part.retries = 0;
            part.retry.reset();
            if (!part.lock || part.lock->owner == now)
                continue;
            // The old owner is gone and its inhibitions with it; its cookie means nothing to a
            // new owner, so it is never sent there.
            const std::string label = part.lock->label;
            part.lock.reset();
            const std::string rest = hold->mechanisms();
            m_log.write("power", LogLevel::info,
                        "Hold " + std::to_string(id) + " lost " + label + ": " +
                            name.toStdString() + " left the bus; " +
                            (rest.empty() ? std::string("nothing holds it until a service returns")
                                          : "still held by " + rest));
            lost = true;
        }
    }
    if (!now.isEmpty())
        askEverywhere(systemBus, name);
    if (lost)
        m_holdsChanged.notify();
}

bool LinuxPowerManager::isHeld(std::uint32_t id) const {
    const auto found = m_holds.find(id);
    return found != m_holds.end() && found->second->taken();
}

std::unique_ptr<Subscription> LinuxPowerManager::observeHolds(std::function<void()> changed) {
    return m_holdsChanged.add(std::move(changed));
}

void LinuxPowerManager::sessionBusLost() {
    // Its watcher and its answers belong to the connection that went.
    m_sessionOwners.reset();
    bool lost = false;
    for (auto& [id, hold] : m_holds) {
        const std::vector<Route>& routes = routesOf(hold->kind);
        for (std::size_t route = 0; route < routes.size(); ++route) {
            if (routes[route].systemBus)
                continue;
            m_unresponsive.erase(routes[route].service);
            Hold::Part& part = hold->parts[route];
            part.attempt = 0;
            part.retries = 0;
            part.retry.reset();
            if (!part.lock)
                continue;
            // Nothing to give back: the services dropped the inhibitions with the connection.
            const std::string label = part.lock->label;
            part.lock.reset();
            const std::string rest = hold->mechanisms();
            m_log.write("power", LogLevel::info,
                        "Hold " + std::to_string(id) + " lost " + label +
                            ": the session bus went; " +
                            (rest.empty() ? std::string("nothing holds it until the bus returns")
                                          : "still held by " + rest));
            lost = true;
        }
    }
    if (lost)
        m_holdsChanged.notify();
}

void LinuxPowerManager::setSessionBus(QDBusConnection sessionBus) {
    sessionBusLost();
    m_session = std::move(sessionBus);
    m_sessionOwners = std::make_unique<BusNameOwners>(
        m_session, QStringList{kGnomeSession, kPowerManagement, kScreenSaver}, m_wait,
        [this](const QString& name, const QString&, const QString& now) {
            ownerChanged(false, name, now);
        });
    for (const QString& service : {kGnomeSession, kPowerManagement, kScreenSaver})
        askEverywhere(false, service);
}

void LinuxPowerManager::askEverywhere(bool systemBus, const QString& service) {
    for (auto& [id, hold] : m_holds) {
        const std::vector<Route>& routes = routesOf(hold->kind);
        for (std::size_t route = 0; route < routes.size(); ++route) {
            Hold::Part& part = hold->parts[route];
            if (routes[route].systemBus != systemBus || routes[route].service != service ||
                part.lock || part.attempt != 0 || !reachable(route, hold->kind))
                continue;
            part.attempt = ++m_lastAttempt;
            part.asked = Asked::again;
            part.retries = 0;
            ask(hold->kind, id, route, 0, part.attempt);
        }
    }
}

}  // namespace nocturo
