// The app's side of an update: running one on request and answering it, announcing a version
// found, and carrying the session across the restart through the hand-off. It reaches the rest
// only through the session keeper (the session now; putting a resumed one back into force), the
// agents' requests (an answer given later) and the workspace (quitting).
//
//   UpdateSteps updates(keeper, requests, UpdateStepsServices{.runLoop = loop,
//                       .defaults = defaults, .workspace = workspace, .notifier = notifier,
//                       .log = log, .updater = &updater});
//   requests.setHooks({.update = [&](const noxa::Request& r) { updates.install(r); }});
//   requests.start();
//   updates.start();                  // resumes a handed-over session, starts the updater
//   updates.install(std::nullopt);    // the panel's Update button
//
// The keeper, the requests and every service must outlive this; a step that finishes once it
// is gone does nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "AgentRequests.h"
#include "Defaults.h"
#include "Handoff.h"
#include "Log.h"
#include "Notifier.h"
#include "Records.h"
#include "Result.h"
#include "RunLoop.h"
#include "SessionKeeper.h"
#include "UpdateProblem.h"
#include "UpdateService.h"
#include "Workspace.h"

namespace nocturo {

// The platform services an update runs with.
struct UpdateStepsServices {
    RunLoop& runLoop;
    Defaults& defaults;
    Workspace& workspace;
    Notifier& notifier;
    Log& log;
    // The self-updater; none in a build without self-update (then only an old hand-off goes).
    UpdateService* updater = nullptr;
};

class UpdateSteps final {
public:
    static constexpr const char* updateHandoffKey = "updateHandoff";
    // A hand-off at least this old (either way of the clock) is not resumed.
    static constexpr noxa::Seconds handoffLifetime{120};

    // Starts nothing.
    UpdateSteps(SessionKeeper& keeper, AgentRequests& requests, UpdateStepsServices services);
    UpdateSteps(const UpdateSteps&) = delete;
    UpdateSteps& operator=(const UpdateSteps&) = delete;
    ~UpdateSteps();

    // When this copy serves agents: resumes a handed-over session and starts the updater, whose
    // versions found are announced in a notification. Call once, after the requests started.
    void start();

    // Checks, downloads and installs a newer version, saves the hand-off, starts the restart,
    // then answers `request` (the panel passes none) and quits; a failure shows in the
    // updater's phase and is answered, and this copy keeps running. Returns at once; does
    // nothing when not serving or without an updater.
    void install(std::optional<noxa::Request> request);
    // Saves the running session for the next process under "updateHandoff" and flushes the
    // store; with no session, removes any old one. False when the store could not be written.
    bool writeHandoff();
    // Removes a hand-off and, when it is fresh, from another version and its session has not
    // ended, puts that session back into force. Every other case is silent.
    void resumeAfterUpdate();

private:
    // Announces a newly found version with a notification.
    void versionFound(const std::string& version);
    // The steps of `install` after the check and after the install.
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

    SessionKeeper& m_keeper;
    AgentRequests& m_requests;
    UpdateStepsServices m_services;
    // Lets the updater's completions notice that the steps are gone.
    std::shared_ptr<UpdateSteps*> m_self;
};

}  // namespace nocturo
