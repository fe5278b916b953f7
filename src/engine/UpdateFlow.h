// An update from the request to the restart, and the session carried across it.
//
// One request, from an agent (`noxa update`) or the panel's Update button, runs the whole of it:
// the updater checks, downloads, verifies and puts the new copy in place; the running session
// is saved for the new copy (the hand-off); the restart is started; the agent is answered; the
// app quits. Every problem is answered, shows in the updater's phase, and leaves this copy
// running with its session. The next copy, once it serves, takes the saved session up again.
//
// The flow reaches the rest of the app only through the hooks it is given:
//
//   UpdateFlow flow(UpdateFlowServices{.runLoop = loop, .defaults = defaults,
//                                      .notifier = notifier, .log = log, .updater = &updater},
//                   UpdateFlowHooks{.session = [&] { return running(); },
//                                   .resume = [&](const CarriedSession& s) { return hold(s); },
//                                   .answer = [&](const noxa::Request& r, noxa::ReplyCode code,
//                                                 std::string message) { reply(r, code, message);
//                                                 },
//                                   .quit = [&] { app.quit(); }});
//   flow.start();               // once the app serves agents
//   flow.install(request);      // an agent's update request; the panel passes none
//
// The hand-off is stored as JSON bytes under the user default "updateHandoff" (see Handoff.h),
// written and read here alone. All work runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/Records.h"
#include "core/Session.h"
#include "engine/Notifier.h"
#include "engine/UpdateService.h"
#include "engine/platform/Defaults.h"
#include "engine/platform/Log.h"
#include "engine/platform/RunLoop.h"

namespace nocturo {

// A running session with what the panel and the state file tell of it.
struct CarriedSession {
    noxa::Session session;
    std::string who;  // who last changed it: one of noxa::changedBy, or an agent's name
    std::optional<std::string> choice;       // the panel's preset that started it
    std::optional<std::string> attribution;  // "Started by Codex"
    bool operator==(const CarriedSession&) const = default;
};

// The platform services of the flow, and the updater (none in a build without self-update).
struct UpdateFlowServices {
    RunLoop& runLoop;
    Defaults& defaults;
    Notifier& notifier;  // announces a version found
    Log& log;
    UpdateService* updater = nullptr;
};

// What the flow asks of the rest of the app; every hook must be set.
struct UpdateFlowHooks {
    // The running session; none when no session runs.
    std::function<std::optional<CarriedSession>()> session;
    // Puts a session carried over from the copy before back into force; false when it could
    // not be held (then nothing runs).
    std::function<bool(const CarriedSession&)> resume;
    // Answers `request` now with `code`, `message` and the current state.
    std::function<void(const noxa::Request&, noxa::ReplyCode, std::string message)> answer;
    // Ends the app; the restart is under way.
    std::function<void()> quit;
};

class UpdateFlow final {
public:
    static constexpr const char* updateHandoffKey = "updateHandoff";
    // A hand-off at least this old (either way of the clock) is not resumed.
    static constexpr noxa::Seconds handoffLifetime{120};
    // The answer to an update request when no updater is plugged in.
    static constexpr std::string_view updatesUnavailable =
        "Updates aren't available in this build.";

    // The services must outlive the flow; nothing happens until `start`.
    UpdateFlow(UpdateFlowServices services, UpdateFlowHooks hooks);
    UpdateFlow(const UpdateFlow&) = delete;
    UpdateFlow& operator=(const UpdateFlow&) = delete;
    // Drops every answer still to come; an update already under way goes on without one.
    ~UpdateFlow();

    // The updater the panel draws from; null in a build without one.
    [[nodiscard]] const UpdateService* updater() const { return m_services.updater; }

    // Once the app serves agents: removes a hand-off and, when it is fresh, from another
    // version and its session has not ended, puts that session back into force; then starts
    // the updater, whose newly found versions are announced by a notification. Call once.
    void start();

    // Runs an update and answers `request` (the panel passes none): with the new version once
    // the session is saved and the restart is under way, and then quits; with "up to date",
    // "already updating" or the failure otherwise, when this copy keeps running. Returns at
    // once; does nothing before `start`.
    void install(const std::optional<noxa::Request>& request);

    // The panel opened: checks for updates when the last check is old; nothing before `start`.
    void panelOpened();

private:
    // The update's outcome: saves the session and restarts, or answers the problem.
    void installed(const std::optional<noxa::Request>& request,
                   noxa::Result<std::string, UpdateProblem> installed);
    // The restart will not happen: the hand-off goes, the problem is answered.
    void restartAbandoned(const std::optional<noxa::Request>& request,
                          const UpdateProblem& problem);
    // Answers `request` with `problem`: a failure as one, the other outcomes as they are.
    void answerProblem(const std::optional<noxa::Request>& request, const UpdateProblem& problem);
    // Sends `message` as the reply to `request`, if there is one.
    void answer(const std::optional<noxa::Request>& request, noxa::ReplyCode code,
                std::string message);
    // Saves `session` for the next copy and flushes the store; with none, removes any old
    // hand-off. `sessionNotSaved` when the store could not be written.
    noxa::Status<UpdateProblem> writeHandoff(const std::optional<CarriedSession>& session);
    // Removes the hand-off, and puts its session back into force when it is fresh, from
    // another version and not over; every other case is silent.
    void resumeAfterUpdate();
    // Announces a newly found version with a notification.
    void versionFound(const std::string& version);

    UpdateFlowServices m_services;
    UpdateFlowHooks m_hooks;
    bool m_started = false;
    // Lets the updater's answers notice that the flow is gone.
    std::shared_ptr<UpdateFlow*> m_self;
};

}  // namespace nocturo
