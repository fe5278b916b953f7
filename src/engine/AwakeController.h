// The one owner of the keep-awake state: the running session, the two power holds that enforce
// it, the timers that end it, the answers to agents' requests, the panel's actions, the state
// file that the helper reads, and the observable values the tray label and the panel draw.
//
// Every change of the session goes through `apply` (put a session into force) or `stop` (end
// it). All work runs on the main thread; nothing here locks.
//
// Wiring it in the app (src/app), once per process:
//
//   ControllerServices services{
//       .runLoop = loop, .power = power, .screen = screen, .lidSensor = lid,
//       .notifications = notifications, .loginItems = loginItems, .workspace = workspace,
//       .defaults = defaults, .directoryWatcher = watcher, .log = log,
//       .mailbox = noxa::Mailbox::live(), .calendar = noxa::Calendar::current(),
//       .pid = static_cast<std::int32_t>(::getpid()), .updater = &updater,
//       .agentConnector = noxa::AgentConnector::live(AgentsModel::helperPathIn(bundle))};
//   AwakeController controller(std::move(services));   // reads the agents' statuses only
//   controller.setHooks({.openAgents = ...});
//   controller.start(!preview);                   // after launching has finished
//   auto redraw = controller.addListener([&] { ui.render(controller); });
//   ...
//   controller.stop("quit", false);               // when the app terminates
//
// Every service must outlive the controller. Destroying the controller cancels its timers,
// subscriptions and watch, and gives back its holds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AgentConnector.h"
#include "AgentsModel.h"
#include "Calendar.h"
#include "Defaults.h"
#include "DirectoryWatcher.h"
#include "Handoff.h"
#include "LidMonitor.h"
#include "LidSensor.h"
#include "Log.h"
#include "LoginItems.h"
#include "Mailbox.h"
#include "MailboxServer.h"
#include "NotificationCenter.h"
#include "Notifier.h"
#include "Observable.h"
#include "OtherHoldsReader.h"
#include "PlatformWords.h"
#include "PowerAssertion.h"
#include "PowerManager.h"
#include "Records.h"
#include "RunLoop.h"
#include "ScreenState.h"
#include "Session.h"
#include "Subscription.h"
#include "UpdateService.h"
#include "Workspace.h"

namespace nocturo {

// The platform services and settings a controller is built from.
struct ControllerServices {
    RunLoop& runLoop;
    PowerManager& power;
    ScreenState& screen;
    LidSensor& lidSensor;
    NotificationCenter& notifications;
    LoginItems& loginItems;
    Workspace& workspace;
    Defaults& defaults;
    DirectoryWatcher& directoryWatcher;
    Log& log;
    noxa::Mailbox mailbox;    // the folder shared with the helper
    noxa::Calendar calendar;  // the calendar every sentence and typed time is read with
    std::int32_t pid = 0;     // this process, written into the state file
    // The self-updater; none in a build without self-update (update requests are then refused).
    UpdateService* updater = nullptr;
    // The connector of the agents model; without one the controller has no agents model.
    std::optional<noxa::AgentConnector> agentConnector{};
    // The mailbox's lock, taken early by the app so a second copy can exit at once; the mailbox
    // server keeps it (and takes one itself when there is none).
    std::optional<noxa::MailboxLock> mailboxLock{};
    // What tells which other programs keep the computer awake; without one there are none.
    OtherHoldsReader* otherHolds = nullptr;
};

// What other components plug into the controller; each may be left empty, and then its call
// does nothing.
struct ControllerHooks {
    // Opens the connect window in managing mode; the panel's agents row calls it.
    std::function<void()> openAgents{};
    // Another copy of the app took the mailbox over: this one has ended its session and no
    // longer serves agents. The headless app quits.
    std::function<void()> mailboxLost{};
};

class AwakeController final {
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

    // The problem sentences of a failed `apply`.
    static std::string cannotKeepAwake();
    static constexpr std::string_view cannotKeepScreenOn =
        "Couldn't keep your screen on. Try again.";
    // The answer to an update request when no updater is plugged in.
    static constexpr std::string_view updatesUnavailable =
        "Updates aren't available in this build.";
    static constexpr const char* lastTimedChoiceKey = "lastTimedChoice";
    static constexpr const char* updateHandoffKey = "updateHandoff";
    // A hand-off at least this old (either way of the clock) is not resumed.
    static constexpr noxa::Seconds handoffLifetime{120};
    using Handoff = nocturo::Handoff;

    // Sets the initial values and reads the agents' statuses; changes nothing outside the
    // process.
    explicit AwakeController(ControllerServices services);
    AwakeController(const AwakeController&) = delete;
    AwakeController& operator=(const AwakeController&) = delete;
    ~AwakeController();

    // Replaces the hooks; set them before `start(bool)`.
    void setHooks(ControllerHooks hooks);
    // What opens the connect window (the panel's agents row); empty until the shell sets it.
    [[nodiscard]] const std::function<void()>& openAgents() const { return m_hooks.openAgents; }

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
    [[nodiscard]] const Observable<bool>& loginItemOn() const { return m_loginItemOn; }
    [[nodiscard]] const Observable<std::optional<std::string>>& loginItemMessage() const {
        return m_loginItemMessage;
    }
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

    // Derived values.
    // Whether a session runs.
    [[nodiscard]] bool isOn() const { return m_session.get().has_value(); }
    // The session as it is held now: without its screen part while `screenHeld` is false. The
    // state file and the panel tell this one, so that they say only what is true.
    [[nodiscard]] std::optional<noxa::Session> heldSession() const;
    // The session's mode at the observable `now`, else `selectedMode`.
    [[nodiscard]] noxa::Mode displayedMode() const;

    // The calendar every headline, clock time and typed time is read with.
    [[nodiscard]] const noxa::Calendar& calendar() const { return m_services.calendar; }
    // Takes the calendar of a time zone that changed while the app runs: later headlines, clock
    // times and typed times use it. Notifies the listeners when its zone differs.
    void setCalendar(noxa::Calendar calendar);

    // Who last changed the session ("menu bar", "timer", "quit" or an agent's name).
    [[nodiscard]] const std::optional<std::string>& lastChangedBy() const {
        return m_lastChangedBy;
    }
    // Whether this process serves agents (false only in preview).
    [[nodiscard]] bool serving() const { return m_serving; }
    // The interval of the countdown tick; 0 when there is none.
    [[nodiscard]] noxa::Seconds tickInterval() const { return m_tickInterval; }
    // Whether a change timer is armed.
    [[nodiscard]] bool hasChangeTimer() const { return m_changeTimer != nullptr; }
    // The mailbox server; null before `start(true)` and when not serving.
    [[nodiscard]] MailboxServer* server() const { return m_server.get(); }
    // The one agents model (refreshed when the panel opens); null without a connector.
    [[nodiscard]] AgentsModel* agents() const { return m_agents.get(); }
    // The self-updater the panel draws from; null in a build without one.
    [[nodiscard]] UpdateService* updater() const { return m_services.updater; }

    // Starting to serve: reads the lid, watches the lid and wakes, reads the login item and,
    // when serving, starts the mailbox server, resumes a handed-over session, writes the state
    // file and starts the updater. Call once.
    void start(bool serving);

    // Answers one fresh mailbox request; nothing means no reply now (an update request).
    std::optional<noxa::Reply> handle(const noxa::Request& request);

    // Starts a session from the panel for a preset's or a typed text; gives the refusal or
    // problem sentence, or nothing on success. The panel may shorten what runs.
    std::optional<std::string> start(std::string_view text);
    // Keeps a string literal from choosing `start(bool)`.
    std::optional<std::string> start(const char* text) { return start(std::string_view(text)); }

    // The panel's mode switch.
    void select(noxa::Mode mode);

    // Ends the session (if any), records `who`, rewrites the state file and, when a session
    // ran and `notify` is set, posts "Your computer can sleep again".
    void stop(const std::string& who, bool notify);

    // Puts `session` into force with fresh holds (taken before the old ones are given back);
    // on failure sets `problem` and changes nothing else.
    bool apply(const noxa::Session& session, const std::string& who,
               std::optional<std::string> choice);

    // A reply to `request` carrying the current state; logs "{requester} {action} → {code}".
    noxa::Reply reply(const noxa::Request& request, noxa::ReplyCode code, std::string message);
    // Writes a reply that `handle` did not give at once; a failure is only logged.
    void send(const noxa::Reply& reply);

    // The state record of now.
    [[nodiscard]] noxa::AppState currentState() const;
    // Writes the state file when serving; a failure is only logged.
    void writeState();

    // The lid monitor's report; a hint equal to the current one is ignored.
    void lidChanged(noxa::LidHint hint);

    // Starts reading again which other programs keep the computer awake, unless a reading is
    // under way; when the list it gives differs, `otherHolds` changes and the state file is
    // written anew. Done when the panel opens, when a request arrives and with the mailbox's
    // health check: nothing follows the list between these.
    void refreshOtherHolds();

    // Refreshes the facts the panel shows, scans the mailbox, rewrites the state file and
    // checks for updates when the last check is old.
    void panelOpened();

    // Login item.
    // Reads the login item's status into `loginItemOn` (and the approval hint).
    void refreshLoginItem();
    // Registers or unregisters the app as a login item; an error shows in `loginItemMessage`.
    void setLoginItem(bool on);

    // Updating.
    // Checks, downloads and installs a newer version, saves the hand-off, starts the restart,
    // then answers `request` (the panel passes none) and quits; a failure shows in the
    // updater's phase and is answered, and this copy keeps running. Returns at once; does
    // nothing in preview.
    void installUpdate(const std::optional<noxa::Request>& request);
    // Saves the running session for the next process under "updateHandoff" and flushes the
    // store; with no session, removes any old one. False when the store could not be written.
    bool writeHandoff();
    // Removes a hand-off and, when it is fresh, from another version and its session has not
    // ended, puts that session back into force. Every other case is silent.
    void resumeAfterUpdate();

    // The answer given for a request that arrives once the controller is gone.
    static noxa::Reply quittingReply(const noxa::Request& request, std::int32_t pid, TimePoint now);

private:
    // Session timing.
    // Re-arms the change timer for the next change, and the tick.
    void schedule();
    // Ticks every 15 s, or every second in the last 120 s before a change; none without one.
    void scheduleTick();
    // Ends the session or its screen part when due, else schedules again.
    void reconcile();
    // After the machine woke: catches up with ends that passed, re-takes the holds, scans.
    void didWake();

    // Announces a newly found version with a notification.
    void versionFound(const std::string& version);
    // The steps of `installUpdate` after the check and after the install.
    void updateChecked(const std::optional<noxa::Request>& request,
                       noxa::Result<std::optional<std::string>, UpdateProblem> newer);
    void updateInstalled(const std::optional<noxa::Request>& request,
                         noxa::Result<std::string, UpdateProblem> installed);
    void updateFailed(const std::optional<noxa::Request>& request, const UpdateProblem& problem);
    // The restart will not happen: the hand-off goes, the failure is answered.
    void restartAbandoned(const std::optional<noxa::Request>& request,
                          const UpdateProblem& problem);
    // Sends `message` as the reply to `request`, if there is one.
    void answer(const std::optional<noxa::Request>& request, noxa::ReplyCode code,
                std::string message);

    // A reading of other programs' holds has come.
    void otherHoldsRead(std::vector<noxa::OtherHold> holds);

    // The mailbox server's report that another copy serves the folder now.
    void mailboxLost();
    // The power manager's report that a hold was lost or taken again by itself.
    void holdsChanged();
    // Sets `screenHeld` from the display hold.
    void refreshScreenHeld();
    // The mailbox server's report that the folder is unsafe.
    void mailboxUnusable(const noxa::MailboxError& error);

    ControllerServices m_services;
    ControllerHooks m_hooks;

    // Every public action is one batch of this group: listeners hear of it once, at its end.
    ChangeGroup m_changes;
    Observable<std::optional<noxa::Session>> m_session{std::nullopt, m_changes};
    Observable<noxa::Mode> m_selectedMode{noxa::Mode::lockScreen, m_changes};
    Observable<std::optional<std::string>> m_activeChoice{std::nullopt, m_changes};
    Observable<noxa::LidHint> m_lid{noxa::LidHint::notLaptop, m_changes};
    Observable<TimePoint> m_now;
    Observable<bool> m_loginItemOn{false, m_changes};
    Observable<std::optional<std::string>> m_loginItemMessage{std::nullopt, m_changes};
    Observable<std::optional<std::string>> m_problem{std::nullopt, m_changes};
    Observable<std::optional<std::string>> m_attribution{std::nullopt, m_changes};
    Observable<bool> m_screenHeld{true, m_changes};
    Observable<std::vector<noxa::OtherHold>> m_otherHolds{{}, m_changes};
    // The calendar's own listeners, for the group: `setCalendar` took one of another zone.
    Listeners m_calendarChanged;

    Notifier m_notifier;
    std::unique_ptr<PowerAssertion> m_systemAssertion;
    std::unique_ptr<PowerAssertion> m_displayAssertion;
    std::unique_ptr<Timer> m_changeTimer;
    std::unique_ptr<Timer> m_tickTimer;
    noxa::Seconds m_tickInterval{0};
    std::optional<std::string> m_lastChangedBy;
    bool m_serving = true;
    bool m_readingOtherHolds = false;

    // Lets the mailbox handler notice that the controller is gone.
    std::shared_ptr<AwakeController*> m_self;
    std::unique_ptr<LidMonitor> m_lidMonitor;
    std::unique_ptr<Subscription> m_wakeObserver;
    std::unique_ptr<MailboxServer> m_server;
    std::unique_ptr<AgentsModel> m_agents;
    std::unique_ptr<Subscription> m_holdsWatch;
};

}  // namespace nocturo
