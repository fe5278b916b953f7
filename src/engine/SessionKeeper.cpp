/*
 * Keeps one session at a time in force by pairing it with a system hold and, if wanted, a display
 * hold, and passes changes on to listeners and the state writer. startFor() and select() build a
 * session and hand it to enforce(), which takes the new holds before it touches the current
 * session; turnOff() clears both. Reports about the lid, the holds and other holds arrive through
 * callbacks that update one field and rewrite the state when it changed. Methods that touch
 * several fields open a batch on m_changes first.
 */
#include "engine/SessionKeeper.h"

#include <algorithm>

#include "core/IsoDate.h"
#include "core/Messages.h"
#include "core/PlatformWords.h"
#include "core/SessionRules.h"
#include "core/TimeParser.h"
#include "engine/Logger.h"

namespace nocturo {
namespace {

// "none" stands both for an open end and for a time that isoDate() cannot write.
std::string describe(const std::optional<TimePoint>& t) {
    return t ? noxa::isoDate(*t).value_or("none") : "none";
}

// The hold's own end: the remaining time plus a margin, so the timers end the session first.
std::optional<noxa::Seconds> holdTimeout(const std::optional<TimePoint>& until, TimePoint now) {
    if (!until)
        return std::nullopt;
    // An end 600 s away gives 605 s; an end already past gives 5 s instead of a negative timeout.
    return std::max(*until - now, noxa::Seconds(0)) + noxa::Seconds(5);
}

}  // namespace

std::string SessionKeeper::cannotKeepAwake() {
    return "Couldn't keep " + noxa::PlatformWords::thisBuild().yourMachine() + " awake. Try again.";
}

SessionKeeper::SessionKeeper(SessionServices services)
    : m_services(std::move(services)),
      m_now(m_services.runLoop.now(), m_changes),
      m_self(std::make_shared<SessionKeeper*>(this)) {
    // Owned here, so it ends before the keeper does.
    m_holdsWatch = m_services.power.observeHolds([this] { holdsChanged(); });
}

SessionKeeper::~SessionKeeper() {
    // A reading of other holds that comes from here on is dropped.
    m_self.reset();
}

std::unique_ptr<Subscription> SessionKeeper::addListener(std::function<void()> listener) {
    return m_changes.addListener(std::move(listener));
}

std::unique_ptr<Subscription> SessionKeeper::addCatchUpListener(std::function<void()> listener) {
    return m_caughtUp.add(std::move(listener));
}

void SessionKeeper::setCalendar(noxa::Calendar calendar) {
    // Compared before the move below replaces the old calendar. The new one is stored either way,
    // but only a different zone is announced.
    const bool changed = !calendar.hasSameZone(m_services.calendar);
    m_services.calendar = std::move(calendar);
    if (changed) {
        m_changes.changed(m_calendarChanged);
        // The state's clock texts are those of the new zone from now on.
        if (m_session.get())
            writeState();
    }
}

noxa::Mode SessionKeeper::displayedMode() const {
    // A running session decides the mode, judged at m_now; the selected mode counts only while
    // there is none.
    if (const auto& session = m_session.get())
        return session->mode(m_now.get());
    return m_selectedMode.get();
}

void SessionKeeper::startWatching() {
    const ChangeGroup::Batch batch = m_changes.batch();
    m_lid.set(m_services.lidSensor.current());
    m_lidMonitor = std::make_unique<LidMonitor>(m_services.lidSensor, m_services.runLoop,
                                                [this](noxa::LidHint hint) { lidChanged(hint); });
    m_wakeObserver = m_services.workspace.observeWake([this] { didWake(); });
}

void SessionKeeper::serveStateTo(StateWriter writer) {
    m_stateWriter = std::move(writer);
}

void SessionKeeper::stopServing() {
    m_stateWriter = nullptr;
}

void SessionKeeper::lidChanged(noxa::LidHint hint) {
    const ChangeGroup::Batch batch = m_changes.batch();
    if (m_lid.set(hint))
        writeState();
}

// The state file

noxa::AppState SessionKeeper::currentState() const {
    // Built from heldSession(), not m_session, so the state does not report the screen as kept on
    // while its hold is lost.
    noxa::AppState state = noxa::AppState::make(heldSession(), m_lid.get(), m_lastChangedBy,
                                                m_services.pid, m_services.runLoop.now());
    state.otherHolds = m_otherHolds.get();
    return state;
}

void SessionKeeper::writeState() {
    if (!m_stateWriter)
        return;
    noxa::AppState state = currentState();
    // The clock texts of the ends, which spare the helper's `status` building ICU's formatter.
    std::vector<TimePoint> ends;
    // Open ends have no clock text, so the list holds two, one or no times.
    for (const auto& end : {state.awakeUntil, state.screenUntil}) {
        if (end)
            ends.push_back(*end);
    }
    state.clockTexts = m_services.calendar.clockTexts(ends);
    // A failed write is only logged; the session and its holds stay in force.
    if (auto written = m_stateWriter(state); !written) {
        Logger(m_services.log, "session")
            .error("Could not write state: " + written.error().message());
    }
}

void SessionKeeper::refreshOtherHolds() {
    // A request made during a reading is dropped, not queued.
    if (!m_services.otherHolds || m_readingOtherHolds)
        return;
    // Set before read(): if the callback ran inside that call, setting the flag afterwards would
    // leave it on and block later readings.
    m_readingOtherHolds = true;
    std::weak_ptr<SessionKeeper*> self = m_self;
    m_services.otherHolds->read([self](std::vector<noxa::OtherHold> holds) {
        if (auto alive = self.lock())
            (*alive)->otherHoldsRead(std::move(holds));
    });
}

void SessionKeeper::otherHoldsRead(std::vector<noxa::OtherHold> holds) {
    const ChangeGroup::Batch batch = m_changes.batch();
    m_readingOtherHolds = false;
    // Cut before the comparison below, so a change beyond the limit causes no write.
    if (holds.size() > noxa::AppState::maximumOtherHolds)
        holds.resize(noxa::AppState::maximumOtherHolds);
    if (m_otherHolds.set(std::move(holds)))
        writeState();
}

std::optional<noxa::Session> SessionKeeper::heldSession() const {
    std::optional<noxa::Session> session = m_session.get();
    // Only this copy loses its screen part. m_session keeps it, so the screen end shows again once
    // the hold is back.
    if (session && !m_screenHeld.get()) {
        session->screenUntil.reset();
        session->screenUntilOff = false;
    }
    return session;
}

void SessionKeeper::refreshScreenHeld() {
    // Without a display hold there is nothing to lose, so this counts as held and heldSession()
    // leaves the session as it is.
    m_screenHeld.set(!m_displayAssertion || m_services.power.isHeld(m_displayAssertion->id()));
}

void SessionKeeper::holdsChanged() {
    const ChangeGroup::Batch batch = m_changes.batch();
    const bool before = m_screenHeld.get();
    refreshScreenHeld();
    // The watch may report holds other than this one; only a flip of the flag is logged and
    // written.
    if (m_screenHeld.get() == before)
        return;
    Logger(m_services.log, "session")
        .info(m_screenHeld.get() ? "The screen is kept on again."
                                 : "The screen is not kept on for now: its hold was lost.");
    writeState();
}

// Putting a session into force, and ending it

noxa::Status<std::string> SessionKeeper::putInForce(const noxa::Session& session,
                                                    SessionOrigin origin) {
    const ChangeGroup::Batch batch = m_changes.batch();
    // enforce() does not touch the attribution. It is set only after success, so a refused session
    // leaves the running one's attribution in place.
    auto enforced = enforce(session, origin.who, std::move(origin.choice));
    if (enforced)
        m_attribution.set(std::move(origin.attribution));
    return enforced;
}

// Works as all or nothing: both new holds are obtained before any session field changes. On a
// refusal the earlier session and its holds carry on, and only m_problem records the failure.
noxa::Status<std::string> SessionKeeper::enforce(const noxa::Session& session,
                                                 const std::string& who,
                                                 std::optional<std::string> choice) {
    const ChangeGroup::Batch batch = m_changes.batch();
    const TimePoint now = m_services.runLoop.now();
    const std::string details = "Started by " + who;
    const noxa::Calendar& calendar = m_services.calendar;

    auto system = PowerAssertion::create(
        m_services.power, m_services.log, PowerAssertion::Kind::system,
        noxa::Messages::assertionName(false, session.awakeUntil, now, calendar), details,
        holdTimeout(session.awakeUntil, now));
    if (!system) {
        m_problem.set(cannotKeepAwake());
        return cannotKeepAwake();
    }

    std::unique_ptr<PowerAssertion> display;
    // The screen's end must lie strictly ahead unless it is open. With screenUntil equal to now,
    // no display hold is taken and the mode becomes lockScreen.
    const bool displayWanted =
        session.screenUntilOff || (session.screenUntil && *session.screenUntil > now);
    if (displayWanted) {
        display = PowerAssertion::create(
            m_services.power, m_services.log, PowerAssertion::Kind::display,
            noxa::Messages::assertionName(true, session.screenUntil, now, calendar), details,
            holdTimeout(session.screenUntil, now));
        if (!display) {
            m_problem.set(std::string(cannotKeepScreenOn));
            // Gives back the system hold just taken; the one in m_systemAssertion is still the
            // earlier session's.
            system->release();
            return std::string(cannotKeepScreenOn);
        }
    }

    // The new holds are in place before the old ones are given back.
    std::swap(m_systemAssertion, system);
    // After the swaps the locals carry the old holds. If no display hold was wanted, the member
    // becomes null and the old display hold is released below.
    std::swap(m_displayAssertion, display);
    if (system)
        system->release();
    if (display)
        display->release();
    // Read again here because the flag must describe the new display hold before writeState() uses
    // it.
    refreshScreenHeld();

    m_session.set(session);
    m_selectedMode.set(displayWanted ? noxa::Mode::screenOn : noxa::Mode::lockScreen);
    m_activeChoice.set(std::move(choice));
    m_lastChangedBy = who;
    m_problem.set(std::nullopt);
    // The same instant that judged the screen's end, so displayedMode() works from the time the
    // holds were taken for.
    m_now.set(now);

    schedule();
    writeState();
    // A session without an end has no timer to announce, so it does not ask for permission.
    if (session.awakeUntil)
        m_services.notifier.requestPermissionIfNeeded();
    Logger(m_services.log, "session")
        .info("Session by " + who + ": awake " + describe(session.awakeUntil) + ", screen " +
              describe(session.screenUntil));
    return {};
}

void SessionKeeper::turnOff(const std::string& who, bool notify) {
    const ChangeGroup::Batch batch = m_changes.batch();
    // Read before the session is cleared. Turning off when already off still resets the fields and
    // writes the state, but keeps the last changer's name and posts nothing.
    const bool wasOn = isOn();
    if (m_systemAssertion)
        m_systemAssertion->release();
    if (m_displayAssertion)
        m_displayAssertion->release();
    m_systemAssertion.reset();
    m_displayAssertion.reset();
    // With the display hold gone this sets the flag back to true, ready for the next session.
    refreshScreenHeld();

    m_session.set(std::nullopt);
    m_activeChoice.set(std::nullopt);
    m_attribution.set(std::nullopt);
    m_selectedMode.set(noxa::Mode::lockScreen);

    // Dropped with the session, so no timer set for it outlives it.
    m_changeTimer.reset();
    m_tickTimer.reset();
    m_tickInterval = noxa::Seconds(0);

    if (wasOn)
        m_lastChangedBy = who;
    m_now.set(m_services.runLoop.now());
    writeState();
    if (wasOn && notify)
        m_services.notifier.post(
            noxa::PlatformWords::thisBuild().yourMachineAtStart() + " can sleep again",
            "Nocturo's timer ended.");
}

// The panel

noxa::Status<std::string> SessionKeeper::startFor(std::string_view text) {
    const ChangeGroup::Batch batch = m_changes.batch();
    const TimePoint now = m_services.runLoop.now();
    auto parsed = noxa::TimeParser::parse(text, now, m_services.calendar);
    if (!parsed)
        return parsed.error().message();

    // Taken from the running session if there is one, so a new duration keeps the screen on when
    // it already was.
    const noxa::Mode mode = displayedMode();
    auto end = noxa::SessionRules::resolve(mode, *parsed, noxa::Origin::panel, now);
    if (!end)
        return end.error().message();

    const noxa::Session session = noxa::SessionRules::replace(mode, *end, now);
    if (auto enforced =
            putInForce(session, {.who = noxa::changedBy::panel, .choice = std::string(text)});
        !enforced)
        return enforced;

    // Reached only once the session is in force, so a refused choice is not remembered. "forever"
    // is left out, and the key keeps the last choice that had an end.
    if (parsed->kind() != noxa::TimeSpec::Kind::forever) {
        m_services.defaults.setText(lastTimedChoiceKey, std::string(text));
    }
    return {};
}

void SessionKeeper::select(noxa::Mode mode) {
    const ChangeGroup::Batch batch = m_changes.batch();
    const auto& current = m_session.get();
    if (!current) {
        m_selectedMode.set(mode);
        return;
    }
    const noxa::Session switched =
        noxa::SessionRules::switchMode(*current, mode, m_services.runLoop.now());
    // Nothing to switch: the holds are not taken anew, and the attribution and highlighted preset
    // stay.
    if (switched == *current)
        return;

    // The preset stays highlighted only while the screen ends with the session.
    std::optional<std::string> choice;
    // With both ends at 18:00 the preset stays; with the screen ending at 17:00 it is dropped. A
    // session without a screen end keeps it too.
    if (!switched.screenUntil || switched.screenUntil == switched.awakeUntil) {
        choice = m_activeChoice.get();
    }
    (void)enforce(switched, noxa::changedBy::panel, std::move(choice));
    m_attribution.set(std::nullopt);
}

}  // namespace nocturo
