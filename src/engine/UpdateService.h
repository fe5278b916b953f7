// What the rest of the app sees of the updater: the version it found, what it is doing, the
// running version, and the two calls of an update: the update itself, then the restart.
//
// The panel draws its update row from `available` and `phase`, which only the updater sets; the
// update flow runs an update and the restart through it. A build without self-update plugs in
// none.
//
//   updater.install([&](noxa::Result<std::string, UpdateProblem> installed) {
//       if (!installed) return tell(installed.error().message());   // the phase shows it too
//       updater.restart({.hold = RestartHold::system, .prepare = saveSession},
//                       [&](noxa::Status<UpdateProblem> ready) { if (ready) quit(); });
//   });
//
// Every `done` and `ready` runs on the main thread, later, never from inside the call that was
// given it, and never once the updater is gone.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/Result.h"
#include "engine/Observable.h"
#include "engine/UpdateProblem.h"
#include "engine/platform/Relauncher.h"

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
    using Installed = std::function<void(noxa::Result<std::string, UpdateProblem>)>;
    using Ready = std::function<void(noxa::Status<UpdateProblem>)>;

    // How to restart: what to hold across it, and what must be saved first.
    struct Restart {
        RestartHold hold = RestartHold::none;
        // Runs inside `restart`, before anything is started; the restart goes on only when it
        // succeeds. May be empty.
        std::function<noxa::Status<UpdateProblem>()> prepare{};
    };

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
    // Checks in the background unless a check or an update runs, or the last good check is
    // less than an hour old.
    virtual void checkIfStale() = 0;
    // The whole update: reads the feed and, when it names a newer version, downloads the
    // archive, checks the copy in it and puts it in place of the running bundle. `done` gets
    // the installed version, or the problem: `upToDate` when nothing is newer,
    // `alreadyUpdating` while another update runs (from its start until its restart fails), or
    // the failure, which the phase shows. The phase stays `installing` after a success.
    virtual void install(Installed done) = 0;
    // After a successful `install`: runs `restart.prepare`, then has the platform restart the
    // app into the installed copy once this process exits, holding `restart.hold` across it.
    // `ready` gets nothing once this process may exit, or the problem, which the phase shows;
    // then nothing restarts, this process keeps running and a new update may start.
    virtual void restart(Restart restart, Ready ready) = 0;
};

}  // namespace nocturo
