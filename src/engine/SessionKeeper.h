// The keep-awake session and everything that enforces it: the two power holds, the change and
// tick timers that end it, the lid, what else keeps the computer awake, the calendar its
// sentences are read with, the observable values the tray label and the panel draw, and the
// state file the helper reads. It is the only writer of the session.
//
// Every change of the session goes through `putInForce` (an accepted session, with fresh holds)
// or `turnOff` (end it). All work runs on the main thread; nothing here locks. Without a state
// writer (a preview) the keeper runs the same session and writes nothing.
//
//   Notifier notifier(notifications, log);
//   SessionKeeper keeper(SessionServices{.runLoop = loop, .power = power, .lidSensor = lid,
//                                        .workspace = workspace, .defaults = defaults,
//                                        .notifier = notifier, .log = log,
//                                        .calendar = noxa::Calendar::current(), .pid = pid});
//   keeper.startWatching();                    // reads the lid, follows it and the wakes
//   auto redraw = keeper.addListener([&] { ui.render(keeper); });
//   if (auto started = keeper.startFor("2h"); !started)
//       show(started.error());                 // "That time has already passed." and the like
//   keeper.turnOff(noxa::changedBy::quit, false);   // when the app terminates
//
// Every service must outlive the keeper. Destroying it cancels its timers and subscriptions and
// gives back its holds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Calendar.h"
#include "core/Mailbox.h"
#include "core/Records.h"
#include "core/Result.h"
#include "core/Session.h"
#include "engine/LidMonitor.h"
#include "engine/Notifier.h"
#include "engine/Observable.h"
#include "engine/PowerAssertion.h"
#include "engine/platform/Defaults.h"
#include "engine/platform/LidSensor.h"
#include "engine/platform/Log.h"
#include "engine/platform/OtherHoldsReader.h"
#include "engine/platform/PowerManager.h"
#include "engine/platform/RunLoop.h"
#include "engine/platform/Subscription.h"
#include "engine/platform/Workspace.h"

namespace nocturo {

// The platform services and settings a session keeper is built from.
struct SessionServices {
    RunLoop& runLoop;
    PowerManager& power;
    LidSensor& lidSensor;
    Workspace& workspace;
    Defaults& defaults;
    Notifier& notifier;
    Log& log;
    noxa::Calendar calendar;  // the calendar every sentence and typed time is read with
    std::int32_t pid = 0;     // this process, written into the state file
    // What tells which other programs keep the computer awake; without one there are none.
    OtherHoldsReader* otherHolds = nullptr;
};

// Who puts a session into force, and what the panel then shows of it.
struct SessionOrigin {
    std::string who;                           // one of noxa::changedBy, or an agent's name
    std::optional<std::string> choice{};       // the panel's highlighted preset, if any
    std::optional<std::string> attribution{};  // "Started by Codex", if any
};

class SessionKeeper final {
public:
    // A preset the panel offers: the label it shows and the text it starts.
    struct Choice {
        std::string_view label;
        std::string_view text;
    };
    static constexpr std::array<Choice, 6> choices{{{"30m", "30m"},
                                                    {"1h", "1h"},
                                                    {"2h", "2h"},
                                                    {"4h", "4h"},
                                                    {"8h", "8h"},
                                                    {"Until I turn it off", "forever"}}};

    // The problem sentences of a session that could not be put into force.
    static std::string cannotKeepAwake();
    static constexpr std::string_view cannotKeepScreenOn =
        "Couldn't keep your screen on. Try again.";
    static constexpr const char* lastTimedChoiceKey = "lastTimedChoice";

    // Writes one state record for the helper to read.
    using StateWriter = std::function<noxa::MailboxStatus(const noxa::AppState&)>;

    // Sets the initial values and follows the power manager's holds; changes nothing outside
    // the process.
    explicit SessionKeeper(SessionServices services);
    SessionKeeper(const SessionKeeper&) = delete;
    SessionKeeper& operator=(const SessionKeeper&) = delete;
    ~SessionKeeper();

    // Observable state (each notifies its listeners only on a real change).
    [[nodiscard]] const Observable<std::optional<noxa::Session>>& session() const {
        return m_session;
    }
    [[nodiscard]] const Observable<noxa::Mode>& selectedMode() const { return m_selectedMode; }
    [[nodiscard]] const Observable<std::optional<std::string>>& activeChoice() const {
        return m_activeChoice;
    }
    [[nodiscard]] const Observable<noxa::LidHint>& lid() const { return m_lid; }
    [[nodiscard]] const Observable<TimePoint>& now() const { return m_now; }
    [[nodiscard]] const Observable<std::optional<std::string>>& problem() const {
        return m_problem;
    }
    [[nodiscard]] const Observable<std::optional<std::string>>& attribution() const {
        return m_attribution;
    }
    // False while the session keeps the screen on but the display hold is not in force (the
    // services that held it went, or the connection to them); true otherwise.
    [[nodiscard]] const Observable<bool>& screenHeld() const { return m_screenHeld; }
    // Other programs that keep the computer awake, as last read (`refreshOtherHolds`).
    [[nodiscard]] const Observable<std::vector<noxa::OtherHold>>& otherHolds() const {
        return m_otherHolds;
    }

    // Calls `listener` once after each action that changed any observable value (never in the
    // middle of one), until the subscription goes.
    [[nodiscard]] std::unique_ptr<Subscription> addListener(std::function<void()> listener);
    // Calls `listener` after the keeper caught up with a wake, and after `refreshFacts`: the
    // moments when the mailbox is looked at again too.
    [[nodiscard]] std::unique_ptr<Subscription> addCatchUpListener(std::function<void()> listener);

    // Whether a session runs.
    [[nodiscard]] bool isOn() const { return m_session.get().has_value(); }
    // The session as it is held now: without its screen part while `screenHeld` is false. The
    // state file and the panel tell this one, so that they say only what is true.
    [[nodiscard]] std::optional<noxa::Session> heldSession() const;
    // The session's mode at the observable `now`, else `selectedMode`.
    [[nodiscard]] noxa::Mode displayedMode() const;
    // Who last changed the session: one of noxa::changedBy, or an agent's name.
    [[nodiscard]] const std::optional<std::string>& lastChangedBy() const {
        return m_lastChangedBy;
    }

    // The calendar every headline, clock time and typed time is read with.
    [[nodiscard]] const noxa::Calendar& calendar() const { return m_services.calendar; }
    // Takes the calendar of a time zone that changed while the app runs: later headlines, clock
    // times and typed times use it. Notifies the listeners when its zone differs.
    void setCalendar(noxa::Calendar calendar);

    // Reads the lid, then follows the lid and the machine's wakes. Call once.
    void startWatching();

    // Whether the state file is written, that is whether this process serves agents.
    [[nodiscard]] bool serving() const { return static_cast<bool>(m_stateWriter); }
    // Writes every state record through `writer` from now on.
    void serveStateTo(StateWriter writer);
    // Writes no state record any more: the state file is another copy's now.
    void stopServing();

    // Starts a session from the panel for a preset's or a typed text, in the displayed mode;
    // the error is the refusal or problem sentence. The panel may shorten what runs.
    noxa::Status<std::string> startFor(std::string_view text);
    // The panel's mode switch: changes the running session's mode, or the one a start uses.
    void select(noxa::Mode mode);
    // Ends the session (if any), records `who`, rewrites the state file and, when a session
    // ran and `notify` is set, posts "Your computer can sleep again".
    void turnOff(const std::string& who, bool notify);
    // Puts an accepted `session` into force with fresh holds (taken before the old ones are
    // given back) and records its origin; on failure the error, also in `problem`, is the
    // problem sentence and nothing else changes.
    noxa::Status<std::string> putInForce(const noxa::Session& session, SessionOrigin origin);

    // The state record of now.
    [[nodiscard]] noxa::AppState currentState() const;
    // Writes the state file when serving; a failure is only logged.
    void writeState();

    // Starts reading again which other programs keep the computer awake, unless a reading is
    // under way; when the list it gives differs, `otherHolds` changes and the state file is
    // written anew. Done when the panel opens, when a request arrives and with the mailbox's
    // health check: nothing follows the list between these.
    void refreshOtherHolds();
    // Reads anew the facts the panel shows (the clock, the lid, other holds), rewrites the
    // state file and then tells the catch-up listeners.
    void refreshFacts();

private:
    // Puts `session` into force, keeping the attribution as it is.
    noxa::Status<std::string> enforce(const noxa::Session& session, const std::string& who,
                                      std::optional<std::string> choice);
    // Re-arms the change timer for the next change, and the tick.
    void schedule();
    // Ticks every 15 s, or every second in the last 120 s before a change; none without one.
    void scheduleTick();
    // Ends the session or its screen part when due, else schedules again.
    void reconcile();
    // After the machine woke: catches up with ends that passed, re-takes the holds.
    void didWake();
    // The lid monitor's report; a hint equal to the current one is ignored.
    void lidChanged(noxa::LidHint hint);
    // A reading of other programs' holds has come.
    void otherHoldsRead(std::vector<noxa::OtherHold> holds);
    // The power manager's report that a hold was lost or taken again by itself.
    void holdsChanged();
    // Sets `screenHeld` from the display hold.
    void refreshScreenHeld();

    SessionServices m_services;

    // Every public action is one batch of this group: listeners hear of it once, at its end.
    ChangeGroup m_changes;
    Observable<std::optional<noxa::Session>> m_session{std::nullopt, m_changes};
    Observable<noxa::Mode> m_selectedMode{noxa::Mode::lockScreen, m_changes};
    Observable<std::optional<std::string>> m_activeChoice{std::nullopt, m_changes};
    Observable<noxa::LidHint> m_lid{noxa::LidHint::notLaptop, m_changes};
    Observable<TimePoint> m_now;
    Observable<std::optional<std::string>> m_problem{std::nullopt, m_changes};
    Observable<std::optional<std::string>> m_attribution{std::nullopt, m_changes};
    Observable<bool> m_screenHeld{true, m_changes};
    Observable<std::vector<noxa::OtherHold>> m_otherHolds{{}, m_changes};
    // The calendar's own listeners, for the group: `setCalendar` took one of another zone.
    Listeners m_calendarChanged;
    Listeners m_caughtUp;

    std::unique_ptr<PowerAssertion> m_systemAssertion;
    std::unique_ptr<PowerAssertion> m_displayAssertion;
    std::unique_ptr<Timer> m_changeTimer;
    std::unique_ptr<Timer> m_tickTimer;
    noxa::Seconds m_tickInterval{0};
    std::optional<std::string> m_lastChangedBy;
    StateWriter m_stateWriter;
    bool m_readingOtherHolds = false;

    // Lets a reading of other holds notice that the keeper is gone.
    std::shared_ptr<SessionKeeper*> m_self;
    std::unique_ptr<LidMonitor> m_lidMonitor;
    std::unique_ptr<Subscription> m_wakeObserver;
    std::unique_ptr<Subscription> m_holdsWatch;
};

}  // namespace nocturo
