// What the rest of the app sees of the updater: the version it found, what it is doing, the
// running version, and the few actions the controller and the panel start.
//
// The panel draws its update row from `available` and `phase`; the controller starts the
// checks, runs an install and the restart through it. A build without self-update plugs in none.
//
//   if (const UpdateService* updates = controller.updater())
//       if (auto version = updates->available().get())
//           row("Nocturo " + *version + " is ready");
//
// Every `done` runs on the main thread, later, never from inside the call that was given it, and
// never once the updater is gone.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Observable.h"
#include "Result.h"
#include "UpdateProblem.h"

namespace nocturo {

// What the updater is doing; `message` is set only for `failed`.
struct UpdatePhase {
    enum class Kind { failed, idle, checking, installing };
    Kind kind = Kind::idle;
    std::string message;

    static UpdatePhase failed(std::string message) { return {Kind::failed, std::move(message)}; }
    bool operator==(const UpdatePhase&) const = default;
};

class UpdateService {
public:
    using FoundVersion = std::function<void(const std::string& version)>;
    using Checked = std::function<void(noxa::Result<std::optional<std::string>, UpdateProblem>)>;
    using Installed = std::function<void(noxa::Result<std::string, UpdateProblem>)>;
    using Ready = std::function<void(noxa::Status<UpdateProblem>)>;

    virtual ~UpdateService() = default;

    // A version newer than the running one that the last good check found; none otherwise.
    [[nodiscard]] virtual const Observable<std::optional<std::string>>& available() const = 0;
    // Starts `idle`.
    [[nodiscard]] virtual const Observable<UpdatePhase>& phase() const = 0;
    // The running version ("0" when the bundle does not say).
    [[nodiscard]] virtual const std::string& currentVersion() const = 0;

    // Shows `version` as available without any check (the app's preview mode).
    virtual void previewAvailable(const std::string& version) = 0;

    // Checks at once and then every four hours; `onFound` gets each newer version that was
    // not announced before (in this run or an earlier one).
    virtual void start(FoundVersion onFound) = 0;
    // Checks in the background unless a check or an install runs, or the last good check is
    // less than an hour old.
    virtual void checkIfStale() = 0;
    // Reads the feed: `done` gets the newer version, none when up to date, or `offline`.
    virtual void check(Checked done) = 0;
    // Downloads the archive and installs the signed, newer copy in it over the running bundle;
    // `done` gets the installed version. `phase` stays `installing` after a success.
    virtual void downloadAndInstall(Installed done) = 0;
    // Shows `problem` as the phase `failed`.
    virtual void reportFailure(const UpdateProblem& problem) = 0;
    // Starts the restart into the installed copy: the process that holds the machine (and with
    // `keepScreenOn` the display) awake across it when `keepAwake`, and that starts the new
    // copy once this one has exited (run as a service, the service manager starts it). Fails,
    // with nothing started, when that process cannot be started. Otherwise `ready` runs later:
    // with nothing once this process may exit (the hold is in place, or none is needed), or
    // with the problem when the restart cannot carry the session (then nothing restarts and
    // this process keeps running).
    virtual noxa::Status<UpdateProblem> relaunchWhenQuit(bool keepAwake, bool keepScreenOn,
                                                         Ready ready) = 0;
};

}  // namespace nocturo
