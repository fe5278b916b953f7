/*
 * Installs an update, restarts the app and carries a running session across the restart. The old
 * process installs, stores the session in the defaults, answers the request and quits; the new one
 * reads the stored bytes in `start`, before it starts the updater, and resumes the session if it
 * still applies. Callbacks given to the updater hold a weak pointer to `m_self`, so one that comes
 * after the flow is gone touches nothing. `start` must run first: until then `install` and
 * `panelOpened` do nothing.
 */
#include "engine/UpdateFlow.h"

#include <cmath>
#include <utility>

#include "core/PlatformWords.h"
#include "engine/Handoff.h"
#include "engine/Logger.h"

namespace nocturo {

UpdateFlow::UpdateFlow(UpdateFlowServices services, UpdateFlowHooks hooks)
    : m_services(services),
      m_hooks(std::move(hooks)),
      m_self(std::make_shared<UpdateFlow*>(this)) {}

UpdateFlow::~UpdateFlow() {
    // Expires the weak pointers before any member is destroyed, so a late callback finds no flow.
    m_self.reset();
}

void UpdateFlow::start() {
    m_started = true;
    // Comes before the updater check, so a stored session is used up even when there is no
    // updater.
    resumeAfterUpdate();
    if (UpdateService* updater = m_services.updater) {
        std::weak_ptr<UpdateFlow*> self = m_self;
        updater->start([self](const std::string& version) {
            if (auto alive = self.lock())
                (*alive)->versionFound(version);
        });
    }
}

void UpdateFlow::panelOpened() {
    if (m_started && m_services.updater)
        m_services.updater->checkIfStale();
}

void UpdateFlow::versionFound(const std::string& version) {
    m_services.notifier.requestPermissionIfNeeded();
    m_services.notifier.post("Nocturo " + version + " is ready",
                             std::string(noxa::PlatformWords::thisBuild().updateHint));
}

// Updating

void UpdateFlow::install(const std::optional<noxa::Request>& request) {
    if (!m_started)
        return;
    if (!m_services.updater) {
        answer(request, noxa::ReplyCode::updateFailed, std::string(updatesUnavailable));
        return;
    }
    std::weak_ptr<UpdateFlow*> self = m_self;
    m_services.updater->install(
        [self, request](noxa::Result<std::string, UpdateProblem> installed) {
            if (auto alive = self.lock())
                (*alive)->installed(request, std::move(installed));
        });
}

void UpdateFlow::installed(const std::optional<noxa::Request>& request,
                           noxa::Result<std::string, UpdateProblem> installed) {
    if (!installed) {
        answerProblem(request, installed.error());
        return;
    }
    UpdateService& updater = *m_services.updater;
    // Read after the installation ended, so a session started or turned off while it ran is taken
    // as it is now.
    const std::optional<CarriedSession> running = m_hooks.session();
    const bool keepAwake = running.has_value();
    // Asked for this moment: a session whose screen part has already ended carries over only the
    // system hold.
    const bool keepScreenOn = keepAwake && running->session.screenIsOn(m_services.runLoop.now());
    // Put together before the restart begins, while the current version is still the old one; the
    // callback below only sends it.
    const std::string message =
        "Updated Nocturo from " + updater.currentVersion() + " to " + *installed +
        ". It's restarting now" +
        (keepAwake
             ? ", and " + noxa::PlatformWords::thisBuild().yourMachine() + " stays awake as before"
             : "") +
        ".";
    std::weak_ptr<UpdateFlow*> self = m_self;
    // The answer goes out only once the session is stored and the restart is on its way, so
    // that an agent is never told of a restart that a crash here would not make.
    updater.restart(
        UpdateService::Restart{.hold = !keepAwake     ? RestartHold::none
                                       : keepScreenOn ? RestartHold::systemAndDisplay
                                                      : RestartHold::system,
                               .prepare =
                                   [self, running] {
                                       // If the flow is gone, nothing can be stored, and reporting
                                       // that as a problem keeps the restart from counting as
                                       // ready.
                                       const auto alive = self.lock();
                                       return alive ? (*alive)->writeHandoff(running)
                                                    : noxa::Status<UpdateProblem>(
                                                          UpdateProblem::sessionNotSaved());
                                   }},
        [self, request, message](const noxa::Status<UpdateProblem>& ready) {
            const auto alive = self.lock();
            if (!alive)
                return;
            UpdateFlow& flow = **alive;
            if (!ready) {
                flow.restartAbandoned(request, ready.error());
                return;
            }
            flow.answer(request, noxa::ReplyCode::ok, message);
            // Last, because the answer has to go out while this process still runs.
            flow.m_hooks.quit();
        });
}

void UpdateFlow::restartAbandoned(const std::optional<noxa::Request>& request,
                                  const UpdateProblem& problem) {
    // Nothing will resume it: this process goes on with the session.
    m_services.defaults.remove(updateHandoffKey);
    m_services.defaults.flush();
    answerProblem(request, problem);
}

void UpdateFlow::answerProblem(const std::optional<noxa::Request>& request,
                               const UpdateProblem& problem) {
    // Not every problem is a failure: one that did not fail is answered as `ok`, with its own
    // message and no "Couldn't update" before it.
    if (problem.failed())
        answer(request, noxa::ReplyCode::updateFailed,
               "Couldn't update Nocturo. " + problem.message());
    else
        answer(request, noxa::ReplyCode::ok, problem.message());
}

void UpdateFlow::answer(const std::optional<noxa::Request>& request, noxa::ReplyCode code,
                        std::string message) {
    // An installation begun without a request has nobody waiting for an answer.
    if (request)
        m_hooks.answer(*request, code, std::move(message));
}

// The hand-off

noxa::Status<UpdateProblem> UpdateFlow::writeHandoff(const std::optional<CarriedSession>& session) {
    Defaults& defaults = m_services.defaults;
    if (!session) {
        // Clears anything left from an earlier attempt, so that the next process does not resume a
        // session when none runs now.
        defaults.remove(updateHandoffKey);
    } else {
        const Handoff handoff{.session = session->session,
                              .choice = session->choice,
                              .lastChangedBy = session->who,
                              .attribution = session->attribution,
                              .fromVersion = m_services.updater->currentVersion(),
                              .writtenAt = m_services.runLoop.now()};
        defaults.setBytes(updateHandoffKey, handoff.encode());
    }
    // The next process can only read what was really stored, so a failed flush gives up the
    // restart instead of losing the session.
    if (!defaults.flush())
        return UpdateProblem::sessionNotSaved();
    return {};
}

void UpdateFlow::resumeAfterUpdate() {
    Defaults& defaults = m_services.defaults;
    const std::optional<std::string> bytes = defaults.bytes(updateHandoffKey);
    if (!bytes)
        return;
    // Used at most once, whatever it holds.
    defaults.remove(updateHandoffKey);
    // Flushed before the bytes are decoded, so a crash while resuming does not meet the same bytes
    // at the next start.
    defaults.flush();

    const std::optional<Handoff> handoff = Handoff::decode(*bytes);
    // Without an updater there is no current version to compare with below.
    if (!handoff || m_services.updater == nullptr)
        return;
    const TimePoint now = m_services.runLoop.now();
    // NaN compares false both ways and so counts as stale too.
    if (!(std::abs((now - handoff->writtenAt).count()) < handoffLifetime.count()))
        return;
    // The same version is running again, so this start did not follow a completed update and the
    // session stays ended.
    if (handoff->fromVersion == m_services.updater->currentVersion())
        return;
    // A timed session may have run out during the restart: one that ended at 15:00 is not resumed
    // at 15:01.
    if (handoff->session.isOver(now))
        return;
    const CarriedSession carried{.session = handoff->session,
                                 .who = handoff->lastChangedBy.value_or(noxa::changedBy::panel),
                                 .choice = handoff->choice,
                                 .attribution = handoff->attribution};
    // The hook decides whether the session really came into force; if not, no resumption is
    // logged, and the stored copy is already gone.
    if (!m_hooks.resume(carried))
        return;
    Logger(m_services.log, "session")
        .info("Resumed the session after updating from " + handoff->fromVersion);
}

}  // namespace nocturo
