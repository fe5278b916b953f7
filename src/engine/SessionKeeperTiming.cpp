// The clock work of the session keeper: the change timer, the countdown tick, catching up after
// a wake, and the facts read anew when the panel opens.
#include "core/PlatformWords.h"
#include "core/TimeFormat.h"
#include "engine/SessionKeeper.h"

namespace nocturo {
namespace {

constexpr noxa::Seconds changeTolerance{0.2};
constexpr noxa::Seconds fastTickThreshold{120};
constexpr noxa::Seconds fastTick{1};
constexpr noxa::Seconds fastTickTolerance{0.1};
constexpr noxa::Seconds slowTick{15};
constexpr noxa::Seconds slowTickTolerance{2};

}  // namespace

void SessionKeeper::schedule() {
    // Dropping the old timer first means that without a session, or with one that has no coming
    // change, none stays armed.
    m_changeTimer.reset();
    const TimePoint now = m_services.runLoop.now();
    if (const auto& session = m_session.get()) {
        if (auto next = session->nextChange(now)) {
            m_changeTimer =
                m_services.runLoop.scheduleAt(*next, changeTolerance, [this] { reconcile(); });
        }
    }
    scheduleTick();
}

void SessionKeeper::scheduleTick() {
    const TimePoint now = m_services.runLoop.now();
    const auto& session = m_session.get();
    const std::optional<TimePoint> next = session ? session->nextChange(now) : std::nullopt;
    if (!next) {
        // Nothing is coming to count down to, so the clock value stops ticking. An interval of 0
        // matches neither speed.
        m_tickTimer.reset();
        m_tickInterval = noxa::Seconds(0);
        return;
    }
    const noxa::Seconds remaining = *next - now;
    // With 119 s left the tick is every second; with exactly 120 s it is still every 15 s.
    const bool fast = remaining < fastTickThreshold;  // false for NaN too
    const noxa::Seconds interval = fast ? fastTick : slowTick;
    // Each tick comes back here, so a timer that already has the right speed is kept. The switch
    // to the fast one happens at a tick: 130 s left stays slow, and the next tick, at about 115 s,
    // replaces it.
    if (interval == m_tickInterval && m_tickTimer)
        return;

    // Replacing the timer from inside its own action is allowed by the run loop.
    m_tickTimer = m_services.runLoop.scheduleRepeating(
        interval, fast ? fastTickTolerance : slowTickTolerance, [this] {
            const ChangeGroup::Batch batch = m_changes.batch();
            m_now.set(m_services.runLoop.now());
            scheduleTick();
        });
    m_tickInterval = interval;
}

void SessionKeeper::reconcile() {
    const ChangeGroup::Batch batch = m_changes.batch();
    if (!m_session.get())
        return;
    // A copy, since `enforce` puts another session into the observable while this one's end is
    // still needed for the notice.
    const noxa::Session session = *m_session.get();
    const TimePoint now = m_services.runLoop.now();

    // The end of the whole session is looked at first: when both times have passed, it is turned
    // off and no screen notice is posted.
    if (session.awakeUntil && *session.awakeUntil <= now) {
        turnOff(noxa::changedBy::timer, true);
        return;
    }
    if (session.screenUntil && *session.screenUntil <= now) {
        noxa::Session macOnly = session;
        macOnly.screenUntil.reset();
        // No choice is passed on, so no preset stays highlighted for a session that has lost its
        // screen part.
        if (!enforce(macOnly, m_lastChangedBy.value_or(noxa::changedBy::timer), std::nullopt)) {
            // The one-shot timer has fired: without this the session would never end.
            schedule();
        }
        const std::string until =
            session.awakeUntil
                ? "until " + noxa::TimeFormat::clock(*session.awakeUntil, now, m_services.calendar)
                : std::string("until you turn it off");
        m_services.notifier.post("Your screen can lock again",
                                 "Nocturo is still on. " +
                                     noxa::PlatformWords::thisBuild().yourMachineAtStart() +
                                     " stays awake " + until + ".");
        return;
    }
    // Neither time has come yet, as when the timer fired a little early, so it is armed again for
    // what remains.
    schedule();
}

void SessionKeeper::didWake() {
    const ChangeGroup::Batch batch = m_changes.batch();
    if (const auto& current = m_session.get()) {
        const noxa::Session session = *current;
        const TimePoint now = m_services.runLoop.now();
        const bool due = (session.awakeUntil && *session.awakeUntil <= now) ||
                         (session.screenUntil && *session.screenUntil <= now);
        if (due) {
            // An end that passed during sleep takes the same path as one the timer reports,
            // notices included.
            reconcile();
        } else {
            // Fresh holds whose timeouts count from now, and fresh timers.
            (void)enforce(session, m_lastChangedBy.value_or(noxa::changedBy::panel),
                          m_activeChoice.get());
        }
    }
    m_caughtUp.notify();
}

void SessionKeeper::refreshFacts() {
    const ChangeGroup::Batch batch = m_changes.batch();
    m_now.set(m_services.runLoop.now());
    m_lid.set(m_services.lidSensor.current());
    refreshOtherHolds();
    // The reading begun above may still be under way, so this record can carry the old list; a
    // differing result writes it anew.
    writeState();
    m_caughtUp.notify();
}

}  // namespace nocturo
