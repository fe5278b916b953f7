/*
 * Collects what other programs hold against sleep or idle from logind, GNOME's session manager and
 * KDE's policy agent. Each read() makes a Reading, which the callbacks share, and sends the
 * questions without blocking. The Reading counts the answers owed per service, and finish() runs
 * when none is left or when the deadline fires, whichever comes first. It then builds the list and
 * hands it to the caller's function. A service that still owed answers is remembered in m_silent
 * with its bus owner, and later readings skip it until it answers or its owner changes.
 */
#include "platform/linux/LinuxOtherHolds.h"

#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/OtherHolds.h"
#include "platform/linux/BusNameOwners.h"
#include "platform/linux/PendingReplies.h"

namespace nocturo {
namespace {

namespace holds = noxa::OtherHolds;

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kGnomeSession = QStringLiteral("org.gnome.SessionManager");
const QString kKdePolicy = QStringLiteral("org.kde.Solid.PowerManagement.PolicyAgent");

// GNOME's session manager flags.
constexpr uint kGnomeSuspend = 4;
// These are bits of one number, so an inhibitor can hold off both: 4 + 8 = 12.
constexpr uint kGnomeIdle = 8;
// The logind inhibitor gnome-session takes for the inhibitions it lists itself.
const QString kGnomeAggregate = QStringLiteral("user session inhibited");
// At most this many of the session manager's inhibitors are asked about.
constexpr int kMostGnomeInhibitors = 64;

QDBusMessage methodCall(const QString& service, const QString& path, const QString& interface,
                        const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    // Asking must not launch a service that isn't running; one that is absent has no inhibitors to
    // list.
    call.setAutoStartService(false);
    return call;
}

bool isReply(const QDBusMessage& reply) {
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

// The list a reply carries as its first argument, when it is one of `signature`.
std::optional<QDBusArgument> listOf(const QDBusMessage& reply, QLatin1String signature) {
    if (!isReply(reply))
        return std::nullopt;
    const QVariant first = reply.arguments().constFirst();
    // Qt leaves arrays of structures undecoded in a QDBusArgument; any other type here means the
    // reply is not the expected list.
    if (first.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    auto list = first.value<QDBusArgument>();
    // The signature is checked before anything is extracted, because the readers below stream
    // fixed types and rely on this exact layout.
    if (list.currentSignature() != signature)
        return std::nullopt;
    return list;
}

// What a logind "what" holds off, in the records' words; empty when neither sleep nor idle.
std::string logindWhat(const QString& what) {
    // Whole words are compared after the split: "shutdown:sleep" gives sleep, "idle:sleep" gives
    // both, and "handle-lid-switch" alone gives the empty string, which makes readLogind() skip
    // the entry.
    const QStringList parts = what.split(QLatin1Char(':'));
    const bool sleep = parts.contains(QStringLiteral("sleep"));
    const bool idle = parts.contains(QStringLiteral("idle"));
    if (sleep && idle)
        return std::string(holds::idleAndSleep);
    if (sleep)
        return std::string(holds::sleep);
    if (idle)
        return std::string(holds::idle);
    return {};
}

// 12 gives both, 4 sleep and 8 idle. Flags with neither bit, such as 1, give the empty string, and
// finish() leaves that inhibitor out.
std::string gnomeWhat(uint flags) {
    const bool sleep = (flags & kGnomeSuspend) != 0;
    const bool idle = (flags & kGnomeIdle) != 0;
    if (sleep && idle)
        return std::string(holds::idleAndSleep);
    if (sleep)
        return std::string(holds::sleep);
    if (idle)
        return std::string(holds::idle);
    return {};
}

}  // namespace

// What one reading gathers. Answers that come after the reading ended find it done.
struct LinuxOtherHolds::Reading {
    struct Logind {
        QString what, who, why;
    };
    struct GnomeInhibitor {
        // The three fields come from three separate calls that may fail or be late, so each is
        // unset until its own answer arrives.
        std::optional<QString> appId;
        std::optional<QString> reason;
        std::optional<uint> flags;
    };

    // Set once by finish(). Callbacks hold the Reading by shared pointer and may run long after
    // that, so they check this before touching the results.
    bool done = false;
    OtherHoldsReader::Done answer;
    std::unique_ptr<Timer> deadline;
    std::vector<Logind> logind;
    // True once GNOME's list was decoded, even an empty one; finish() uses it to decide whether
    // logind's summary entry is redundant.
    bool gnomeRead = false;
    std::vector<GnomeInhibitor> gnome;
    std::vector<std::pair<QString, QString>> kde;
    // Services asked, with their owners and how many answers each still owes.
    std::map<QString, std::pair<QString, int>> outstanding;

    // Also true when no service was asked, which lets read() finish at once.
    [[nodiscard]] bool answeredAll() const {
        for (const auto& [service, asked] : outstanding) {
            if (asked.second > 0)
                return false;
        }
        return true;
    }
};

LinuxOtherHolds::LinuxOtherHolds(QDBusConnection systemBus, QDBusConnection sessionBus,
                                 RunLoop& loop, std::chrono::milliseconds wait)
    : m_system(std::move(systemBus)), m_session(std::move(sessionBus)), m_loop(loop), m_wait(wait) {
    // A new owner is a new process that deserves a fresh chance, so the mark left by the old one
    // is removed.
    const auto forget = [this](const QString& name, const QString&, const QString&) {
        m_silent.erase(name);
    };
    m_systemOwners = std::make_unique<BusNameOwners>(m_system, QStringList{kLogind}, wait, forget);
    m_sessionOwners = std::make_unique<BusNameOwners>(
        m_session, QStringList{kGnomeSession, kKdePolicy}, wait, forget);
    m_replies = std::make_unique<PendingReplies>();
}

LinuxOtherHolds::~LinuxOtherHolds() {
    // No late answer, and no deadline, may arrive once the members they use are gone.
    m_replies.reset();
    m_readings.clear();
}

// Gives the service's current owner, or an empty string when it should not be asked: the bus is
// down, nobody owns the name, or this same owner left an earlier reading unanswered.
QString LinuxOtherHolds::askable(bool systemBus, const QString& service) const {
    const QDBusConnection& bus = systemBus ? m_system : m_session;
    if (!bus.isConnected())
        return {};
    QString owner = (systemBus ? m_systemOwners : m_sessionOwners)->owner(service);
    const auto silent = m_silent.find(service);
    if (owner.isEmpty() || (silent != m_silent.end() && silent->second == owner))
        return {};
    return owner;
}

// Clears the mark only for the owner that answered. A late reply from a process since replaced
// says nothing about its successor.
void LinuxOtherHolds::answered(const QString& service, const QString& owner) {
    const auto silent = m_silent.find(service);
    if (silent != m_silent.end() && silent->second == owner)
        m_silent.erase(silent);
}

// Takes at most about m_wait, however many services are asked. With nothing to ask, `done` runs
// before this returns, so callers must be ready for an immediate answer.
void LinuxOtherHolds::read(Done done) {
    auto reading = std::make_shared<Reading>();
    reading->answer = std::move(done);
    m_readings.insert(reading);
    // Each of these enters its debt in `outstanding` as it sends, so the check below sees all
    // three together.
    readLogind(reading);
    readGnome(reading);
    readKde(reading);
    if (reading->answeredAll()) {
        finish(reading);
        return;
    }
    // The timer belongs to the Reading, so a shared pointer captured in its callback would keep
    // the Reading alive through itself. Once the Reading is gone, lock() gives null and nothing
    // happens.
    const std::weak_ptr<Reading> weak = reading;
    reading->deadline =
        m_loop.scheduleAt(m_loop.now() + std::chrono::duration_cast<noxa::Seconds>(m_wait),
                          noxa::Seconds(0.02), [this, weak] {
                              if (const auto late = weak.lock())
                                  finish(late);
                          });
}

void LinuxOtherHolds::oneLess(const std::shared_ptr<Reading>& reading, const QString& service) {
    // Called once for every answer counted, good or failed; a failed one left uncounted would hold
    // the reading until its deadline.
    --reading->outstanding[service].second;
    if (reading->answeredAll())
        finish(reading);
}

void LinuxOtherHolds::finish(const std::shared_ptr<Reading>& reading) {
    // The last answer and the deadline can both lead here; the first one ends the reading and the
    // caller is answered only once.
    if (reading->done)
        return;
    reading->done = true;
    for (const auto& [service, asked] : reading->outstanding) {
        // Stores the owner that was asked, not just the service, so askable() can tell a process
        // that hangs from a restarted one. This spares later readings the full wait.
        if (asked.second > 0)
            m_silent[service] = asked.first;
    }

    std::vector<noxa::OtherHold> found;
    for (const Reading::Logind& inhibitor : reading->logind) {
        // With GNOME's own list at hand, this logind entry would repeat those inhibitors under a
        // less useful name. If the list couldn't be read, it is the only trace of them and stays.
        if (reading->gnomeRead && inhibitor.why == kGnomeAggregate)
            continue;
        found.push_back(holds::make(inhibitor.who.toStdString(), inhibitor.why.toStdString(),
                                    logindWhat(inhibitor.what)));
    }
    for (const Reading::GnomeInhibitor& inhibitor : reading->gnome) {
        // Without a name or flags the entry can't be described or classed, so it is left out. A
        // missing reason is tolerated and becomes empty text.
        if (!inhibitor.appId || !inhibitor.flags)
            continue;
        const std::string what = gnomeWhat(*inhibitor.flags);
        if (what.empty() || holds::isNocturo(inhibitor.appId->toStdString()))
            continue;
        found.push_back(holds::make(inhibitor.appId->toStdString(),
                                    inhibitor.reason.value_or(QString()).toStdString(), what));
    }
    // KDE's list gives only a name and a reason, with no word on what is held off, so each entry
    // is recorded as idle.
    for (const auto& [who, why] : reading->kde) {
        if (!holds::isNocturo(who.toStdString()))
            found.push_back(holds::make(who.toStdString(), why.toStdString(), holds::idle));
    }
    // Kept alive until its answer has run; the deadline may be what runs now.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what keeps it.
    const std::shared_ptr<Reading> keep = reading;
    // Removed before the caller's function runs, so a function that starts another read() finds
    // this one already closed.
    m_readings.erase(reading);
    if (keep->answer)
        keep->answer(holds::merged(found));
}

void LinuxOtherHolds::readLogind(const std::shared_ptr<Reading>& reading) {
    // An empty owner leaves nothing in `outstanding`, so the reading doesn't wait for logind.
    const QString owner = askable(true, kLogind);
    if (owner.isEmpty())
        return;
    // The debt is entered before the call goes out, so the answer always finds a count to lower.
    reading->outstanding[kLogind] = {owner, 1};
    const auto keep = [reading](const QDBusMessage& reply) {
        const std::optional<QDBusArgument> found = listOf(reply, QLatin1String("a(ssssuu)"));
        if (!found)
            return;
        const QDBusArgument& list = *found;
        // This process's own inhibitors are recognised by pid; the name check further down covers
        // ones held by another process of the same program.
        const auto ownPid = static_cast<uint>(::getpid());
        list.beginArray();
        while (!list.atEnd()) {
            // The fields must be read in the order of the signature a(ssssuu): four strings, then
            // uid and pid.
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            list.beginStructure();
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            // Only "block" inhibitors hold the machine; a "delay" one merely postpones sleep for a
            // moment. Entries that concern neither sleep nor idle, such as a shutdown lock, are
            // dropped too.
            if (mode != QLatin1String("block") || pid == ownPid || logindWhat(what).empty() ||
                holds::isNocturo(who.toStdString()))
                continue;
            reading->logind.push_back({what, who, why});
        }
        list.endArray();
    };
    askList(m_system, kLogind, owner,
            methodCall(kLogind, QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"),
                       QStringLiteral("ListInhibitors")),
            reading, keep);
}

void LinuxOtherHolds::askList(const QDBusConnection& bus, const QString& service,
                              const QString& owner, const QDBusMessage& call,
                              const std::shared_ptr<Reading>& reading,
                              std::function<void(const QDBusMessage&)> read) {
    m_replies->send(
        bus, call,
        [this, reading, service, owner, read = std::move(read)](const QDBusMessage& reply) {
            // Done even when the reading has already ended: a late answer, or an error from the
            // service, shows that this owner responds, so the next reading may ask it again.
            if (!PendingReplies::isNoAnswer(reply))
                answered(service, owner);
            if (reading->done)
                return;
            read(reply);
            // Must follow read(), because GNOME's reader adds further debts there. With two
            // inhibitors the count goes from 1 to 7 and then to 6; lowering it first would reach 0
            // and could end the reading before they were asked about.
            oneLess(reading, service);
        });
}

void LinuxOtherHolds::readGnome(const std::shared_ptr<Reading>& reading) {
    const QString owner = askable(false, kGnomeSession);
    if (owner.isEmpty())
        return;
    reading->outstanding[kGnomeSession] = {owner, 1};
    // Asks each listed inhibitor what it is; each of those answers is owed too.
    const auto askEach = [this, reading](const QDBusMessage& reply) {
        const std::optional<QDBusArgument> list = listOf(reply, QLatin1String("ao"));
        if (!list)
            return;
        QList<QDBusObjectPath> paths;
        *list >> paths;
        // Set only after the list was decoded, so a failed GetInhibitors leaves logind's summary
        // entry in the result.
        reading->gnomeRead = true;
        const int count = std::min(static_cast<int>(paths.size()), kMostGnomeInhibitors);
        // All slots exist before the first question goes out. Answers come in any order and find
        // their slot by index.
        reading->gnome.resize(static_cast<std::size_t>(count));
        const QString inhibitorInterface = QStringLiteral("org.gnome.SessionManager.Inhibitor");
        for (int i = 0; i < count; ++i) {
            const QString path = paths[i].path();
            const auto index = static_cast<std::size_t>(i);
            // Captures by reference only because it is used within this loop turn. The callback it
            // sends outlives the turn and so takes its own copies of the index and of `keep`.
            const auto ask = [&](const QString& method, auto keep) {
                ++reading->outstanding[kGnomeSession].second;
                m_replies->send(
                    m_session, methodCall(kGnomeSession, path, inhibitorInterface, method),
                    [this, reading, index, keep](const QDBusMessage& answer) {
                        if (reading->done)
                            return;
                        // An error or empty answer leaves the field unset but is still counted
                        // below, so one broken inhibitor doesn't hold up the rest.
                        if (isReply(answer))
                            keep(reading->gnome[index], answer.arguments().constFirst());
                        oneLess(reading, kGnomeSession);
                    });
            };
            ask(QStringLiteral("GetAppId"),
                [](Reading::GnomeInhibitor& inhibitor, const QVariant& value) {
                    // The type is checked because toString() would also convert a number or other
                    // value into a plausible name.
                    if (value.metaType() == QMetaType::fromType<QString>())
                        inhibitor.appId = value.toString();
                });
            ask(QStringLiteral("GetReason"),
                [](Reading::GnomeInhibitor& inhibitor, const QVariant& value) {
                    if (value.metaType() == QMetaType::fromType<QString>())
                        inhibitor.reason = value.toString();
                });
            ask(QStringLiteral("GetFlags"),
                [](Reading::GnomeInhibitor& inhibitor, const QVariant& value) {
                    // Only a real uint is accepted; converting anything else could give 0, which
                    // would look like a valid answer with no flags.
                    if (value.metaType() == QMetaType::fromType<uint>())
                        inhibitor.flags = value.toUInt();
                });
        }
    };
    askList(m_session, kGnomeSession, owner,
            methodCall(kGnomeSession, QStringLiteral("/org/gnome/SessionManager"), kGnomeSession,
                       QStringLiteral("GetInhibitors")),
            reading, askEach);
}

void LinuxOtherHolds::readKde(const std::shared_ptr<Reading>& reading) {
    const QString owner = askable(false, kKdePolicy);
    if (owner.isEmpty())
        return;
    // One answer is owed here, as the whole list comes in a single reply, unlike GNOME's.
    reading->outstanding[kKdePolicy] = {owner, 1};
    const auto keep = [reading](const QDBusMessage& reply) {
        // Pairs of name and reason, with no pid or mode. Our own entry therefore can't be told by
        // pid here, and finish() filters it out by name.
        const std::optional<QDBusArgument> found = listOf(reply, QLatin1String("a(ss)"));
        if (!found)
            return;
        const QDBusArgument& list = *found;
        list.beginArray();
        while (!list.atEnd()) {
            QString who, why;
            list.beginStructure();
            list >> who >> why;
            list.endStructure();
            // Entries are kept as they come; a reply of another shape returned earlier and adds
            // nothing, while askList() still counts it as answered.
            reading->kde.emplace_back(who, why);
        }
        list.endArray();
    };
    askList(m_session, kKdePolicy, owner,
            methodCall(kKdePolicy, QStringLiteral("/org/kde/Solid/PowerManagement/PolicyAgent"),
                       QStringLiteral("org.kde.Solid.PowerManagement.PolicyAgent"),
                       QStringLiteral("ListInhibitions")),
            reading, keep);
}

}  // namespace nocturo
