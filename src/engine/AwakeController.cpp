/*
 * Turns agents' requests and panel actions into power holds, and mirrors the result in observable
 * values and in a state file. A request or typed text is checked by the session rules, which give
 * a new session; apply() takes holds for it and stores it, and stop() undoes both. Both then call
 * writeState(), which builds its record from the stored session, the lid, the other programs'
 * holds and whether the display hold is in force. Methods that change several values open a batch
 * first, so listeners see the finished result. start(bool) must run before the state file can be
 * written, because the mailbox server that writes it is created there.
 */
#include "AwakeController.h"

#include <algorithm>

#include "Logger.h"
#include "Messages.h"
#include "ScreenCheck.h"
#include "SessionRules.h"
#include "TimeParser.h"
#include "UpdateFlow.h"

namespace nocturo {
namespace {

// For log lines: an absent time and one that cannot be formatted both read as "none".
std::string describe(const std::optional<TimePoint>& t) {
    return t ? noxa::isoDate(*t).value_or("none") : "none";
}

// The hold's own end: the remaining time plus a margin, so the timers end the session first.
std::optional<noxa::Seconds> holdTimeout(const std::optional<TimePoint>& until, TimePoint now) {
    // A session without an end gets a hold without a timeout, so it lasts until it is released.
    if (!until)
        return std::nullopt;
    // The difference is clamped before the margin is added: an end 3600 s ahead gives 3605 s, and
    // an end 10 s in the past gives 5 s rather than a negative timeout.
    return std::max(*until - now, noxa::Seconds(0)) + noxa::Seconds(5);
}

}  // namespace

std::string AwakeController::cannotKeepAwake() {
    return "Couldn't keep " + noxa::PlatformWords::thisBuild().yourMachine() + " awake. Try again.";
}

AwakeController::AwakeController(ControllerServices services)
    : m_services(std::move(services)),
      m_now(m_services.runLoop.now(), m_changes),
      m_notifier(m_services.notifications, m_services.log),
      m_self(std::make_shared<AwakeController*>(this)) {
    // The connector is optional, so m_agents stays null without one and callers of agents() must
    // check for that.
    if (m_services.agentConnector) {
        m_agents = std::make_unique<AgentsModel>(*m_services.agentConnector, m_services.runLoop,
                                                 m_services.defaults, m_services.log);
    }
    // Owned here, so it ends before the controller does.
    m_holdsWatch = m_services.power.observeHolds([this] { holdsChanged(); });
}

AwakeController::~AwakeController() {
    // From here on a request that still reaches the handler is told that the app is quitting.
    m_self.reset();
}

void AwakeController::setHooks(ControllerHooks hooks) {
    m_hooks = std::move(hooks);
}

std::unique_ptr<Subscription> AwakeController::addListener(std::function<void()> listener) {
    return m_changes.addListener(std::move(listener));
}

void AwakeController::setCalendar(noxa::Calendar calendar) {
    // Compared before the assignment below, which overwrites the old calendar. A calendar of the
    // same zone is still stored, but nobody is notified and the state file is left as it is.
    const bool changed = !calendar.hasSameZone(m_services.calendar);
    m_services.calendar = std::move(calendar);
    if (changed) {
        // The calendar is a plain field of the services, not an Observable, so the group has to be
        // told of its change by hand.
        m_changes.changed(m_calendarChanged);
        // The state's clock texts are those of the new zone from now on.
        if (m_session.get())
            writeState();
    }
}

// Uses the observable m_now, not the clock, so the mode agrees with the other values that
// listeners draw from the same moment.
noxa::Mode AwakeController::displayedMode() const {
    if (const auto& session = m_session.get())
        return session->mode(m_now.get());
    return m_selectedMode.get();
}

// Starting to serve

void AwakeController::start(bool serving) {
    const ChangeGroup::Batch batch = m_changes.batch();
    m_serving = serving;
    // The lid is read once before the monitor exists, so the first state file already carries the
    // real hint instead of the initial notLaptop.
    m_lid.set(m_services.lidSensor.current());
    m_lidMonitor = std::make_unique<LidMonitor>(m_services.lidSensor, m_services.runLoop,
                                                [this](noxa::LidHint hint) { lidChanged(hint); });
    m_wakeObserver = m_services.workspace.observeWake([this] { didWake(); });
    refreshLoginItem();
    if (!m_serving)
        return;

    // The handler may run when the controller is gone, so it holds a weak pointer to it and its
    // own copies of the loop's address and the pid, which is what quittingReply() needs.
    std::weak_ptr<AwakeController*> self = m_self;
    RunLoop* loop = &m_services.runLoop;
    const std::int32_t pid = m_services.pid;
    m_server = std::make_unique<MailboxServer>(
        m_services.runLoop, m_services.directoryWatcher, m_services.log, m_services.mailbox,
        [self, loop, pid](const noxa::Request& request) -> std::optional<noxa::Reply> {
            if (auto alive = self.lock())
                return (*alive)->handle(request);
            return quittingReply(request, pid, loop->now());
        },
        MailboxServer::Events{
            .prepared = [this] { writeState(); },
            .lost = [this] { mailboxLost(); },
            .unusable = [this](const noxa::MailboxError& error) { mailboxUnusable(error); },
            .checked = [this] { refreshOtherHolds(); }},
        std::move(m_services.mailboxLock));
    // Moving from an optional leaves it engaged with a moved-from value. The reset empties it, so
    // nobody can take the leftover for a lock that is still held.
    m_services.mailboxLock.reset();
    m_server->start();
    // Checked a second time because the lost callback clears m_serving, and it may have run inside
    // the server's start().
    if (!m_serving)
        return;  // another copy serves the folder
    if (m_hooks.startedServing)
        m_hooks.startedServing();
    // The reading just begun does not delay the first state file: that one goes out with the list
    // known so far, and otherHoldsRead() writes again if the new list differs.
    refreshOtherHolds();
    writeState();
}

// Static and built from its arguments alone, since no controller is left to ask. The state it
// carries has no session and a fixed notLaptop hint.
noxa::Reply AwakeController::quittingReply(const noxa::Request& request, std::int32_t pid,
                                           TimePoint now) {
    noxa::Reply reply;
    reply.id = request.id;
    reply.code = noxa::ReplyCode::notRunning;
    reply.message = "Nocturo is quitting.";
    reply.state =
        noxa::AppState::make(std::nullopt, noxa::LidHint::notLaptop, std::nullopt, pid, now);
    return reply;
}

void AwakeController::mailboxLost() {
    // The state file belongs to the other copy now, and holds kept here could no longer be
    // turned off by any agent.
    m_serving = false;
    // With m_serving already false, the writeState() inside stop() returns at once, so the other
    // copy's file is not overwritten. The holds and timers still go.
    stop("quit", false);
    if (m_hooks.mailboxLost)
        m_hooks.mailboxLost();
}

void AwakeController::mailboxUnusable(const noxa::MailboxError& error) {
    // Agents now hear the same sentence from the helper; the person at the computer hears it
    // here, once.
    m_notifier.requestPermissionIfNeeded();
    m_notifier.post("Agents can't reach Nocturo", error.advice());
}

void AwakeController::lidChanged(noxa::LidHint hint) {
    const ChangeGroup::Batch batch = m_changes.batch();
    // set() tells whether the value changed, so a repeated hint causes no file write.
    if (m_lid.set(hint))
        writeState();
}

// Answering a mailbox request

std::optional<noxa::Reply> AwakeController::handle(const noxa::Request& request) {
    const ChangeGroup::Batch batch = m_changes.batch();
    using noxa::ReplyCode;
    const TimePoint now = m_services.runLoop.now();
    const std::string who = noxa::Messages::agentName(request.requester);
    const noxa::Calendar& calendar = m_services.calendar;
    // The reply tells what else held the computer awake at the last reading; this one brings
    // the state file up to date without holding the reply up.
    refreshOtherHolds();

    switch (request.action) {
        case noxa::Request::Action::update:
            // The hook takes the request over and nothing is returned, which means no reply yet.
            // The answer goes out later through send().
            if (m_hooks.update) {
                m_hooks.update(request);
                return std::nullopt;
            }
            return reply(request, ReplyCode::updateFailed,
                         std::string(UpdateFlow::updatesUnavailable));

        case noxa::Request::Action::off: {
            // Read before stop() clears the session; afterwards "turned off" and "was already off"
            // could not be told apart.
            const bool wasOn = isOn();
            stop(who, false);
            return reply(request, ReplyCode::ok,
                         wasOn ? noxa::Messages::off() : noxa::Messages::alreadyOff());
        }

        case noxa::Request::Action::on:
            break;
    }

    // A refused end returns here, before any hold or value is touched, so a running session goes
    // on unchanged.
    auto end = noxa::SessionRules::validate(request.mode, request.endsAt, noxa::Origin::cli, now);
    if (!end)
        return reply(request, ReplyCode::invalid, end.error().message());

    // Only a screen request asks whether the screen is locked.
    const bool screenRefused =
        request.mode == noxa::Mode::screenOn && isLockedOrAsleep(m_services.screen);
    // A screen request on a locked or sleeping screen is not dropped: it is merged as a lockScreen
    // request, so the computer is still kept awake, and the reply further down carries the code
    // screenLocked.
    const noxa::Mode mode = screenRefused ? noxa::Mode::lockScreen : request.mode;
    // Must be read before apply(), after which a session is present in either case and the
    // attribution could not choose between "Started by" and "Extended by".
    const bool wasOff = !isOn();

    const noxa::MergeResult merged = noxa::SessionRules::merge(m_session.get(), mode, *end, now);
    // When the merge adds nothing to what runs, no new holds are taken and the attribution and
    // last changer stay with whoever set them.
    if (merged.changed) {
        if (!apply(merged.session, who, std::nullopt)) {
            // apply() has set m_problem to the sentence of the hold that failed; the fallback
            // merely covers an empty value.
            return reply(request, ReplyCode::notRunning,
                         m_problem.get().value_or(cannotKeepAwake()));
        }
        m_attribution.set((wasOff ? "Started by " : "Extended by ") + who);
    }

    if (screenRefused) {
        return reply(request, ReplyCode::screenLocked,
                     noxa::Messages::screenLocked(m_session.get(), now, calendar));
    }
    // The sentences describe the session now held, which a failed apply cannot leave absent.
    const noxa::Session& held = m_session.get().value_or(merged.session);
    return reply(request, ReplyCode::ok,
                 merged.changed ? noxa::Messages::on(held, now, calendar)
                                : noxa::Messages::unchanged(held, now, calendar));
}

noxa::Reply AwakeController::reply(const noxa::Request& request, noxa::ReplyCode code,
                                   std::string message) {
    Logger(m_services.log, "session")
        .info(request.requester + " " + std::string(noxa::toText(request.action)) + " → " +
              std::to_string(static_cast<std::int32_t>(code)));
    noxa::Reply reply;
    reply.id = request.id;
    reply.code = code;
    reply.message = std::move(message);
    // Taken when the reply is built, so callers must make their changes first. handle() does, and
    // its replies show the session after the request.
    reply.state = currentState();
    return reply;
}

void AwakeController::send(const noxa::Reply& reply) {
    if (auto sent = m_services.mailbox.send(reply); !sent) {
        Logger(m_services.log, "session").error("Could not write reply: " + sent.error().message());
    }
}

noxa::AppState AwakeController::currentState() const {
    noxa::AppState state = noxa::AppState::make(heldSession(), m_lid.get(), m_lastChangedBy,
                                                m_services.pid, m_services.runLoop.now());
    state.otherHolds = m_otherHolds.get();
    return state;
}

void AwakeController::refreshOtherHolds() {
    // A call during a running reading is dropped, and that reading's result serves it too.
    if (!m_services.otherHolds || m_readingOtherHolds)
        return;
    // Set before read() is called: if the callback came at once, setting it afterwards would leave
    // the flag true and block later readings.
    m_readingOtherHolds = true;
    std::weak_ptr<AwakeController*> self = m_self;
    m_services.otherHolds->read([self](std::vector<noxa::OtherHold> holds) {
        if (auto alive = self.lock())
            (*alive)->otherHoldsRead(std::move(holds));
    });
}

void AwakeController::otherHoldsRead(std::vector<noxa::OtherHold> holds) {
    const ChangeGroup::Batch batch = m_changes.batch();
    m_readingOtherHolds = false;
    // Cut before the comparison below, so a difference beyond the maximum does not count as a
    // change and writes no file.
    if (holds.size() > noxa::AppState::maximumOtherHolds)
        holds.resize(noxa::AppState::maximumOtherHolds);
    if (m_otherHolds.set(std::move(holds)))
        writeState();
}

std::optional<noxa::Session> AwakeController::heldSession() const {
    std::optional<noxa::Session> session = m_session.get();
    // Only this copy loses its screen part. m_session keeps it, so the screen end shows again once
    // the display hold is back in force.
    if (session && !m_screenHeld.get()) {
        session->screenUntil.reset();
        session->screenUntilOff = false;
    }
    return session;
}

void AwakeController::refreshScreenHeld() {
    // No display hold counts as held, because then nothing is missing. The value is false just
    // when a hold exists but the power manager does not have it in force.
    m_screenHeld.set(!m_displayAssertion || m_services.power.isHeld(m_displayAssertion->id()));
}

void AwakeController::holdsChanged() {
    const ChangeGroup::Batch batch = m_changes.batch();
    const bool before = m_screenHeld.get();
    refreshScreenHeld();
    // A report that leaves the display hold as it was, such as one about the system hold, ends
    // here without a log line or a file write.
    if (m_screenHeld.get() == before)
        return;
    Logger(m_services.log, "session")
        .info(m_screenHeld.get() ? "The screen is kept on again."
                                 : "The screen is not kept on for now: its hold was lost.");
    writeState();
}

void AwakeController::writeState() {
    // m_serving starts out true, so the server must be checked as well: a stop() or setCalendar()
    // before start(bool) would otherwise use a null pointer.
    if (!m_serving || !m_server)
        return;
    noxa::AppState state = currentState();
    // The clock texts of the ends, which spare the helper's `status` building ICU's formatter.
    std::vector<TimePoint> ends;
    // An end that is absent adds no entry, so a session without ends asks for no clock texts at
    // all.
    for (const auto& end : {state.awakeUntil, state.screenUntil}) {
        if (end)
            ends.push_back(*end);
    }
    state.clockTexts = m_services.calendar.clockTexts(ends);
    if (auto written = m_server->writeState(state); !written) {
        Logger(m_services.log, "session")
            .error("Could not write state: " + written.error().message());
    }
}

// Putting a session into force, and ending it

bool AwakeController::apply(const noxa::Session& session, const std::string& who,
                            std::optional<std::string> choice) {
    const ChangeGroup::Batch batch = m_changes.batch();
    const TimePoint now = m_services.runLoop.now();
    const std::string details = "Started by " + who;
    const noxa::Calendar& calendar = m_services.calendar;

    // The new holds go into locals first. Until both are granted the members keep the old ones, so
    // a failure leaves the running session in force.
    auto system = PowerAssertion::create(
        m_services.power, m_services.log, PowerAssertion::Kind::system,
        noxa::Messages::assertionName(false, session.awakeUntil, now, calendar), details,
        holdTimeout(session.awakeUntil, now));
    if (!system) {
        m_problem.set(cannotKeepAwake());
        return false;
    }

    std::unique_ptr<PowerAssertion> display;
    // A screen end equal to now counts as over: no display hold is taken and the selected mode
    // becomes lockScreen.
    const bool displayWanted =
        session.screenUntilOff || (session.screenUntil && *session.screenUntil > now);
    if (displayWanted) {
        display = PowerAssertion::create(
            m_services.power, m_services.log, PowerAssertion::Kind::display,
            noxa::Messages::assertionName(true, session.screenUntil, now, calendar), details,
            holdTimeout(session.screenUntil, now));
        if (!display) {
            m_problem.set(std::string(cannotKeepScreenOn));
            // The system hold was granted a moment ago but will not be used, so it is given back
            // before leaving.
            system->release();
            return false;
        }
    }

    // The new holds are in place before the old ones are given back.
    std::swap(m_systemAssertion, system);
    std::swap(m_displayAssertion, display);
    // After the swaps the locals contain the old holds. If the new session wants no display hold,
    // m_displayAssertion is now null and the old one is released here, which is how the screen
    // part of a session ends.
    if (system)
        system->release();
    if (display)
        display->release();
    // Has to follow the swap, since it looks at the new display hold, and precede writeState(),
    // which leaves the screen part out while the value is false.
    refreshScreenHeld();

    m_session.set(session);
    m_selectedMode.set(displayWanted ? noxa::Mode::screenOn : noxa::Mode::lockScreen);
    m_activeChoice.set(std::move(choice));
    m_lastChangedBy = who;
    m_problem.set(std::nullopt);
    m_now.set(now);

    schedule();
    writeState();
    // A session without an end is not ended by a timer, so there is no "can sleep again"
    // notification to ask permission for.
    if (session.awakeUntil)
        m_notifier.requestPermissionIfNeeded();
    Logger(m_services.log, "session")
        .info("Session by " + who + ": awake " + describe(session.awakeUntil) + ", screen " +
              describe(session.screenUntil));
    return true;
}

bool AwakeController::resume(const noxa::Session& session, const std::string& who,
                             std::optional<std::string> choice,
                             std::optional<std::string> attribution) {
    const ChangeGroup::Batch batch = m_changes.batch();
    // apply() leaves the attribution alone, so it is set only after success; the outer batch joins
    // both steps into one notification.
    if (!apply(session, who, std::move(choice)))
        return false;
    m_attribution.set(std::move(attribution));
    return true;
}

void AwakeController::stop(const std::string& who, bool notify) {
    const ChangeGroup::Batch batch = m_changes.batch();
    // Kept for the end of the method, where the session is already cleared: it decides whether a
    // new last changer is recorded and whether a notification is posted.
    const bool wasOn = isOn();
    if (m_systemAssertion)
        m_systemAssertion->release();
    if (m_displayAssertion)
        m_displayAssertion->release();
    m_systemAssertion.reset();
    m_displayAssertion.reset();
    refreshScreenHeld();

    m_session.set(std::nullopt);
    m_activeChoice.set(std::nullopt);
    m_attribution.set(std::nullopt);
    m_selectedMode.set(noxa::Mode::lockScreen);

    // Dropped with the session, so that no timer armed for it fires later.
    m_changeTimer.reset();
    m_tickTimer.reset();
    m_tickInterval = noxa::Seconds(0);

    // Stopping when nothing runs keeps the earlier name, because the session did not change.
    if (wasOn)
        m_lastChangedBy = who;
    m_now.set(m_services.runLoop.now());
    writeState();
    if (wasOn && notify)
        m_notifier.post(noxa::PlatformWords::thisBuild().yourMachineAtStart() + " can sleep again",
                        "Nocturo's timer ended.");
}

// The panel

std::optional<std::string> AwakeController::start(std::string_view text) {
    const ChangeGroup::Batch batch = m_changes.batch();
    const TimePoint now = m_services.runLoop.now();
    auto parsed = noxa::TimeParser::parse(text, now, m_services.calendar);
    if (!parsed)
        return parsed.error().message();

    // Starting from the panel keeps the mode on display: that of the running session, or the
    // selected one when nothing runs.
    const noxa::Mode mode = displayedMode();
    auto end = noxa::SessionRules::resolve(mode, *parsed, noxa::Origin::panel, now);
    if (!end)
        return end.error().message();

    // Replaces the running session instead of merging with it as handle() does. This is why 30m
    // chosen while 2h are running really shortens it.
    const noxa::Session session = noxa::SessionRules::replace(mode, *end, now);
    if (!apply(session, "menu bar", std::string(text)))
        return m_problem.get();

    m_attribution.set(std::nullopt);
    // An endless choice is not stored, so after "2h" and then "forever" the remembered timed
    // choice is still "2h".
    if (parsed->kind() != noxa::TimeSpec::Kind::forever) {
        m_services.defaults.setText(lastTimedChoiceKey, std::string(text));
    }
    return std::nullopt;
}

void AwakeController::select(noxa::Mode mode) {
    const ChangeGroup::Batch batch = m_changes.batch();
    const auto& current = m_session.get();
    if (!current) {
        m_selectedMode.set(mode);
        return;
    }
    // Computed as a separate value before apply() runs, because current refers into m_session,
    // which apply() overwrites.
    const noxa::Session switched =
        noxa::SessionRules::switchMode(*current, mode, m_services.runLoop.now());
    if (switched == *current)
        return;

    // The preset stays highlighted only while the screen ends with the session.
    std::optional<std::string> choice;
    // With the computer awake until 15:00, a screen end of 15:00 or none keeps the choice, while a
    // screen end of 14:00 clears it.
    if (!switched.screenUntil || switched.screenUntil == switched.awakeUntil) {
        choice = m_activeChoice.get();
    }
    (void)apply(switched, "menu bar", std::move(choice));
    m_attribution.set(std::nullopt);
}

// Login item

void AwakeController::refreshLoginItem() {
    const ChangeGroup::Batch batch = m_changes.batch();
    const LoginItemStatus status = m_services.loginItems.status();
    m_loginItemOn.set(status == LoginItemStatus::enabled);
    // A platform whose login items never wait for approval has no sentence for it.
    const auto& approval = noxa::PlatformWords::thisBuild().loginItemApproval;
    // This only ever sets the message. Clearing it is left to setLoginItem(), so an error shown
    // there survives a later refresh.
    if (status == LoginItemStatus::requiresApproval && approval) {
        m_loginItemMessage.set(std::string(*approval));
    }
}

void AwakeController::setLoginItem(bool on) {
    const ChangeGroup::Batch batch = m_changes.batch();
    auto changed = on ? m_services.loginItems.registerApp() : m_services.loginItems.unregisterApp();
    if (changed) {
        m_loginItemMessage.set(std::nullopt);
    } else {
        m_loginItemMessage.set(changed.error());
    }
    // Runs after the message was cleared or set, so the approval hint can still appear after a
    // successful registration. The switch then shows the status the system reports, not the one
    // asked for.
    refreshLoginItem();
    if (on && m_services.loginItems.status() == LoginItemStatus::requiresApproval) {
        m_services.loginItems.openSettings();
    }
}

}  // namespace nocturo
