// The controller's side of an update: running one on request and answering it, and carrying the
// session across the restart through the hand-off.
#include <cmath>

#include "AwakeController.h"
#include "Logger.h"

namespace nocturo {

// Runs as a chain of steps: this check, then updateChecked, updateInstalled and the relaunch, each
// passing the request on so that whichever step ends the update can answer it. An update may also
// run with no request; the steps are the same and answer() then sends nothing.
void AwakeController::installUpdate(const std::optional<noxa::Request>& request) {
    UpdateService* updater = m_services.updater;
    if (!m_serving || updater == nullptr)
        return;
    // An install that is already under way is left alone, and the caller gets a normal ok reply
    // rather than an error.
    if (updater->phase().get().kind == UpdatePhase::Kind::installing) {
        answer(request, noxa::ReplyCode::ok, "Nocturo is already updating.");
        return;
    }
    // The callback holds a weak pointer instead of `this`, because the controller may be gone when
    // the check ends. The lock then fails and the result is dropped.
    std::weak_ptr<AwakeController*> self = m_self;
    updater->check([self, request](noxa::Result<std::optional<std::string>, UpdateProblem> newer) {
        if (auto alive = self.lock())
            (*alive)->updateChecked(request, std::move(newer));
    });
}

// The result has three cases: an error, a success holding no version (nothing newer exists), and a
// success holding the newer version. With 1.4.0 running, the second case answers "You're up to
// date. Nocturo 1.4.0 is the latest version."
void AwakeController::updateChecked(const std::optional<noxa::Request>& request,
                                    noxa::Result<std::optional<std::string>, UpdateProblem> newer) {
    // Dereferenced without a test because installUpdate starts a check only when there is an
    // updater.
    UpdateService& updater = *m_services.updater;
    if (!newer) {
        updateFailed(request, newer.error());
        return;
    }
    if (!newer->has_value()) {
        answer(
            request, noxa::ReplyCode::ok,
            "You're up to date. Nocturo " + updater.currentVersion() + " is the latest version.");
        return;
    }
    // Two requests may both have been checking; only the first one installs.
    if (updater.phase().get().kind == UpdatePhase::Kind::installing) {
        answer(request, noxa::ReplyCode::ok, "Nocturo is already updating.");
        return;
    }
    std::weak_ptr<AwakeController*> self = m_self;
    updater.downloadAndInstall([self, request](noxa::Result<std::string, UpdateProblem> installed) {
        if (auto alive = self.lock())
            (*alive)->updateInstalled(request, std::move(installed));
    });
}

// The order here matters: store the hand-off, ask for the relaunch, and only when that reports
// ready send the answer and quit. A failure at any step leaves this process running and is
// answered as a failed update.
void AwakeController::updateInstalled(const std::optional<noxa::Request>& request,
                                      noxa::Result<std::string, UpdateProblem> installed) {
    UpdateService& updater = *m_services.updater;
    if (!installed) {
        updateFailed(request, installed.error());
        return;
    }
    // The answer goes out only once the session is stored and the restart is on its way, so
    // that an agent is never told of a restart that a crash here would not make.
    if (!writeHandoff()) {
        restartAbandoned(request, UpdateProblem::sessionNotSaved());
        return;
    }
    const TimePoint now = m_services.runLoop.now();
    const bool keepAwake = isOn();
    // isOn() is tested first because the session is dereferenced only when it is true; there must
    // be a session whenever isOn() holds.
    const bool keepScreenOn = keepAwake && m_session.get()->screenIsOn(now);
    // Going from 1.4.0 to 1.5.0 with no session on, this reads "Updated Nocturo from 1.4.0 to
    // 1.5.0. It's restarting now." An active session adds the clause about staying awake before
    // the final full stop.
    const std::string message =
        "Updated Nocturo from " + updater.currentVersion() + " to " + *installed +
        ". It's restarting now" +
        (keepAwake
             ? ", and " + noxa::PlatformWords::thisBuild().yourMachine() + " stays awake as before"
             : "") +
        ".";
    std::weak_ptr<AwakeController*> self = m_self;
    // The relaunch can fail in two places: at once, through the returned status, or later, through
    // `ready`. Both lead to restartAbandoned, so neither leaves a hand-off behind.
    auto started = updater.relaunchWhenQuit(
        keepAwake, keepScreenOn,
        [self, request, message](const noxa::Status<UpdateProblem>& ready) {
            const auto alive = self.lock();
            if (!alive)
                return;
            AwakeController& controller = **alive;
            if (!ready) {
                controller.restartAbandoned(request, ready.error());
                return;
            }
            // The answer must come before terminate(), which asks this process to quit; afterwards
            // there may be nobody left to send it.
            controller.answer(request, noxa::ReplyCode::ok, message);
            controller.m_services.workspace.terminate();
        });
    if (!started)
        restartAbandoned(request, started.error());
}

// Takes back what writeHandoff stored, then reports the failure. A hand-off left in place could be
// picked up by a later start of another version while it is still fresh, bringing back an outdated
// session.
void AwakeController::restartAbandoned(const std::optional<noxa::Request>& request,
                                       const UpdateProblem& problem) {
    // Nothing will resume it: this process goes on with the session.
    m_services.defaults.remove(updateHandoffKey);
    m_services.defaults.flush();
    updateFailed(request, problem);
}

void AwakeController::updateFailed(const std::optional<noxa::Request>& request,
                                   const UpdateProblem& problem) {
    // Reported to the updater whether or not there is a request, since answer() drops the message
    // when nobody asked.
    m_services.updater->reportFailure(problem);
    answer(request, noxa::ReplyCode::updateFailed, "Couldn't update Nocturo. " + problem.message());
}

void AwakeController::answer(const std::optional<noxa::Request>& request, noxa::ReplyCode code,
                             std::string message) {
    if (request)
        send(reply(*request, code, std::move(message)));
}

// True means the stored state now matches the session, including the case of no session. The key
// is then removed, so that an older hand-off cannot be resumed in its place.
bool AwakeController::writeHandoff() {
    Defaults& defaults = m_services.defaults;
    const auto& session = m_session.get();
    if (!session || m_services.updater == nullptr) {
        defaults.remove(updateHandoffKey);
        return defaults.flush();
    }
    // The version and time are stored for resumeAfterUpdate, which uses them to tell a real update
    // from a plain restart and a fresh hand-off from an old one.
    const Handoff handoff{.session = *session,
                          .choice = m_activeChoice.get(),
                          .lastChangedBy = m_lastChangedBy,
                          .attribution = m_attribution.get(),
                          .fromVersion = m_services.updater->currentVersion(),
                          .writtenAt = m_services.runLoop.now()};
    defaults.setBytes(updateHandoffKey, handoff.encode());
    return defaults.flush();
}

// Reads the hand-off once and then drops it unless it decodes, is recent, comes from another
// version and holds a session that still has time left. Each refusal is silent and leaves the
// controller as it was.
void AwakeController::resumeAfterUpdate() {
    Defaults& defaults = m_services.defaults;
    const std::optional<std::string> bytes = defaults.bytes(updateHandoffKey);
    if (!bytes)
        return;
    // Used at most once, whatever it holds.
    defaults.remove(updateHandoffKey);
    defaults.flush();

    const std::optional<Handoff> handoff = Handoff::decode(*bytes);
    if (!handoff || m_services.updater == nullptr)
        return;
    // The age is compared without its sign, so a clock that was set back does not make an old
    // hand-off look fresh. If the lifetime were 600, ages of 599 and -599 would pass, while 600
    // and -600 would not.
    const TimePoint now = m_services.runLoop.now();
    // NaN compares false both ways and so counts as stale too.
    if (!(std::abs((now - handoff->writtenAt).count()) < handoffLifetime.count()))
        return;
    // The same version on both sides means the new one was not what started: a hand-off written by
    // 1.4.0 and read by 1.4.0 is dropped.
    if (handoff->fromVersion == m_services.updater->currentVersion())
        return;
    // A session can run out during the restart; it is not started again then.
    if (handoff->session.isOver(now))
        return;
    // "menu bar" is used when the hand-off does not say who changed the session last. The
    // attribution is set only after apply succeeds, so a refused session does not leave its
    // attribution behind.
    if (!apply(handoff->session, handoff->lastChangedBy.value_or("menu bar"), handoff->choice))
        return;
    m_attribution.set(handoff->attribution);
    Logger(m_services.log, "session")
        .info("Resumed the session after updating from " + handoff->fromVersion);
}

}  // namespace nocturo
