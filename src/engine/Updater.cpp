/*
 * Reads the version feed, downloads the archive and has it installed over the bundle, then asks
 * the relauncher to reopen the app. Background checks and `install` share `readFeed` and
 * `checked`; an empty `done` marks a check that nobody waits for. `m_updating` decides who owns
 * the phase: while it is set, a background check still reads the feed but leaves the phase alone.
 * Work that finishes later holds a weak copy of `m_self` or sits in `m_transfers`, so it ends with
 * the updater, while the install gate makes the destructor wait for an install in progress.
 */
#include "engine/Updater.h"

#include <utility>

#include "engine/BundleInfo.h"
#include "engine/FileTree.h"
#include "engine/Logger.h"
#include "engine/UpdateInstaller.h"

namespace nocturo {
namespace {

// Looks at the last path component: "/opt/Nocturo.app" passes, while ".app" (nothing before the
// dot), "/opt/Nocturo.app/" (empty last component) and an empty path do not. The comparison is
// case-sensitive.
bool isBundlePath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "app";
}

// "/opt/Nocturo.app" gives "/opt", "/Nocturo.app" gives "/" and a bare "Nocturo.app" gives ".".
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

UpdaterSettings Updater::settingsFor(const std::string& bundle,
                                     const noxa::UpdateFeed::Environment& environment) {
    return UpdaterSettings{
        .bundle = bundle,
        .currentVersion = bundle.empty() ? "0" : BundleInfo::shortVersion(bundle).value_or("0"),
        .host = noxa::UpdateFeed::host(environment),
        .requirement = noxa::UpdateFeed::signingRequirement(),
        .unpackLimits = {},
        .onStep = nullptr};
}

Updater::Updater(UpdaterServices services, UpdaterSettings settings)
    : m_services(services),
      m_settings(std::move(settings)),
      m_self(std::make_shared<Updater*>(this)) {}

// Testing `m_closed` and setting `m_running` under one lock leaves no gap: `close` either turns
// the install away or sees it running and waits.
bool Updater::InstallGate::begin() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return false;
    m_running = true;
    return true;
}

void Updater::InstallGate::end() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    // The waiting destructor may go on as soon as the flag is down. The gate outlives it here
    // because the background job holds its own shared pointer to it.
    m_ended.notify_all();
}

// Blocks the calling thread for as long as the install takes, and returns at once when none runs.
// `m_closed` stays set, so a job still queued gets false from `begin`.
void Updater::InstallGate::close() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closed = true;
    m_ended.wait(lock, [this] { return !m_running; });
}

Updater::~Updater() {
    // Expires the weak copies first, so a completion already posted finds the updater gone; then
    // waits, since a running install still uses the signature check, the swap and the log through
    // plain pointers.
    m_self.reset();
    m_installGate->close();
}

// Changes the shown version alone, not the phase or the stored announcement. The next good check
// replaces or clears it.
void Updater::previewAvailable(const std::string& version) {
    m_available.set(version);
}

void Updater::later(std::function<void()> action) {
    std::weak_ptr<Updater*> self = m_self;
    m_services.runLoop.post([self, action = std::move(action)] {
        if (self.lock())
            action();
    });
}

// `m_transfers` owns the transfer until its callback untracks it. Ids start at 1, so the 0 a
// caller begins with matches no entry.
Updater::TransferId Updater::track(std::unique_ptr<HttpTransfer> transfer) {
    const TransferId id = m_nextTransfer++;
    m_transfers.emplace(id, std::move(transfer));
    return id;
}

std::unique_ptr<HttpTransfer> Updater::untrack(TransferId id) {
    auto it = m_transfers.find(id);
    if (it == m_transfers.end())
        return nullptr;
    auto transfer = std::move(it->second);
    m_transfers.erase(it);
    return transfer;
}

// Checking

void Updater::start(FoundVersion onFound) {
    m_onFound = std::move(onFound);
    removeLeftovers();
    // Posted rather than called, so the phase does not change inside `start`, and `m_onFound` is
    // already in place when the answer comes.
    later([this] { checkInBackground(); });
    m_timer = m_services.runLoop.scheduleRepeating(checkInterval, checkTolerance,
                                                   [this] { checkInBackground(); });
}

void Updater::checkIfStale() {
    if (m_updating || m_phase.get().kind == UpdatePhase::Kind::checking)
        return;
    // A good check 3000 seconds ago is recent enough; at 3600 a new one runs. Failed checks don't
    // set `m_lastCheck`, so they don't delay the next attempt.
    if (m_lastCheck && m_services.runLoop.now() - *m_lastCheck < staleAfter)
        return;
    later([this] { checkInBackground(); });
}

void Updater::checkInBackground() {
    // An update shows its own steps.
    if (!m_updating)
        m_phase.set(UpdatePhase{UpdatePhase::Kind::checking, {}});
    readFeed(nullptr);
}

void Updater::readFeed(Checked done) {
    // The id is known only once the transfer exists; the answer never comes before that.
    auto id = std::make_shared<TransferId>(0);
    *id = track(m_services.http.get(
        noxa::UpdateFeed::feedURL(m_settings.host).text(), feedTimeout, maxFeedBytes,
        [this, id, done = std::move(done)](const noxa::Result<HttpResponse, HttpError>& response) {
            // Takes the transfer out of the map but keeps it alive until this callback returns,
            // instead of destroying it while its own callback runs.
            const auto finished = untrack(*id);
            checked(response, done);
        }));
}

// Settles the phase before calling `done`, because `done` may move the phase on to installing or
// failed and must have the last word.
void Updater::checked(const noxa::Result<HttpResponse, HttpError>& response, const Checked& done) {
    auto settle = [this] {
        // The test for `checking` keeps a late background answer from wiping the message of an
        // update that failed meanwhile.
        if (!m_updating && m_phase.get().kind == UpdatePhase::Kind::checking)
            m_phase.set(UpdatePhase{});
    };
    std::optional<std::string> latest;
    if (response && response->status == 200)
        latest = noxa::UpdateFeed::latestVersion(response->body);
    // A transport error, a status other than 200 and a body without a usable version all end here
    // as `offline`. `m_available` keeps what an earlier check found.
    if (!latest) {
        Logger(m_services.log, "update").info("Update check failed");
        settle();
        if (done)
            done(UpdateProblem::offline());
        return;
    }

    m_lastCheck = m_services.runLoop.now();
    if (!noxa::UpdateFeed::isVersion(*latest, m_settings.currentVersion)) {
        m_available.set(std::nullopt);
        settle();
        if (done)
            done(std::optional<std::string>());
        return;
    }
    // Running 1.4 with 1.5 in the feed, the first check shows, stores and announces 1.5, and the
    // next finds it already shown. After a relaunch of 1.4 `m_available` is empty again, so 1.5 is
    // shown and logged once more, but the stored value stops a second announcement.
    if (m_available.get() != latest) {
        m_available.set(latest);
        Logger(m_services.log, "update").info("Update available: " + *latest);
        if (m_services.defaults.text(notifiedVersionKey) != latest) {
            m_services.defaults.setText(notifiedVersionKey, *latest);
            if (m_onFound)
                m_onFound(*latest);
        }
    }
    settle();
    if (done)
        done(latest);
}

// Installing

void Updater::install(Installed done) {
    if (m_updating) {
        later([done] {
            if (done)
                done(UpdateProblem::alreadyUpdating());
        });
        return;
    }
    m_updating = true;
    m_phase.set(UpdatePhase{UpdatePhase::Kind::checking, {}});
    readFeed([this, done](noxa::Result<std::optional<std::string>, UpdateProblem> newer) {
        if (!newer) {
            installFailed(newer.error(), done);
        } else if (!newer->has_value()) {
            // Cleared before the phase and the answer, so whoever reacts to either can start a new
            // update.
            m_updating = false;
            m_phase.set(UpdatePhase{});
            if (done)
                done(UpdateProblem::upToDate(m_settings.currentVersion));
        } else {
            downloadAndInstall(done);
        }
    });
}

void Updater::downloadAndInstall(const Installed& done) {
    m_phase.set(UpdatePhase{UpdatePhase::Kind::installing, {}});
    if (!isBundlePath(m_settings.bundle)) {
        installFailed(UpdateProblem::notInstalled(), done);
        return;
    }
    // Before any download: a copy this user cannot change fails here.
    auto created = UpdateWorkFolder::create(m_settings.bundle);
    if (!created) {
        installFailed(created.error(), done);
        return;
    }
    // Shared because the download callback and the background job both need the folder, and a
    // `std::function` has to be copyable.
    auto work = std::make_shared<UpdateWorkFolder>(std::move(*created));
    const std::string zip = work->path() + "/" + noxa::UpdateFeed::archiveName;

    auto id = std::make_shared<TransferId>(0);
    *id = track(m_services.http.download(
        noxa::UpdateFeed::archiveURL(m_settings.host).text(), zip, archiveTimeout, maxArchiveBytes,
        [this, id, work, zip, done](noxa::Result<HttpResponse, HttpError> response) {
            const auto finished = untrack(*id);
            if (!response) {
                // An archive over `maxArchiveBytes` (512 MiB) counts as a bad archive, as the
                // server did answer; other transfer errors count as `offline`, and so does a
                // status such as 404 below.
                installFailed(response.error().kind == HttpError::Kind::tooLarge
                                  ? UpdateProblem::badArchive()
                                  : UpdateProblem::offline(),
                              done);
                return;
            }
            if (response->status != 200) {
                installFailed(UpdateProblem::offline(), done);
                return;
            }
            if (m_settings.onStep)
                m_settings.onStep("downloaded");
            installInBackground(work, zip, done);
        }));
}

void Updater::installInBackground(std::shared_ptr<UpdateWorkFolder> work, const std::string& zip,
                                  const Installed& done) {
    std::weak_ptr<Updater*> self = m_self;
    auto gate = m_installGate;
    // The job gets copies of the settings and no `this`, since it runs away from the main thread.
    // It returns the completion that goes back to the updater, or null when the gate is closed,
    // and then `done` is not called.
    m_services.runLoop.runInBackground(
        [self, gate, work = std::move(work), zip, bundle = m_settings.bundle,
         version = m_settings.currentVersion, requirement = m_settings.requirement,
         limits = m_settings.unpackLimits, step = m_settings.onStep,
         signature = &m_services.signature, swap = &m_services.swap, log = &m_services.log,
         done]() mutable -> std::function<void()> {
            // The updater waits in its destructor for an install that has begun, so the
            // services it lent stay alive; one that has not begun is dropped.
            if (!gate->begin())
                return nullptr;
            auto installed = UpdateInstaller::install(*work, zip, bundle, version, *signature,
                                                      requirement, *swap, *log, limits, step);
            work.reset();  // the unpacked copy, or the old contents, go here too
            gate->end();
            return [self, installed = std::move(installed), done] {
                // Locking keeps the small pointer holder alive, not the updater itself. The check
                // holds because completions and destruction both happen on the main thread.
                const auto alive = self.lock();
                if (!alive)
                    return;
                (*alive)->installed(installed, done);
            };
        });
}

// Success leaves `m_updating` set, so a further `install` is answered with `alreadyUpdating` until
// a failed restart calls `failed`. `currentVersion` stays the old one, which this process still
// runs.
void Updater::installed(const noxa::Result<std::string, UpdateProblem>& installed,
                        const Installed& done) {
    if (!installed) {
        installFailed(installed.error(), done);
        return;
    }
    Logger(m_services.log, "update")
        .info("Installed " + *installed + " over " + m_settings.currentVersion);
    if (done)
        done(*installed);
}

void Updater::installFailed(const UpdateProblem& problem, const Installed& done) {
    failed(problem);
    if (!done)
        return;
    // An early failure must not answer from inside the call that asked.
    later([problem, done] { done(problem); });
}

void Updater::failed(const UpdateProblem& problem) {
    m_updating = false;
    m_phase.set(UpdatePhase::failed(problem.message()));
}

// Restarting

void Updater::restart(Restart restart, Ready ready) {
    if (restart.prepare) {
        // `prepare` runs inside this call, and its failure stops here before the relauncher is
        // asked for anything. The phase shows the problem at once, while `ready` gets it in a
        // later turn.
        if (auto prepared = restart.prepare(); !prepared) {
            failed(prepared.error());
            later([problem = prepared.error(), ready] {
                if (ready)
                    ready(problem);
            });
            return;
        }
    }
    std::weak_ptr<Updater*> self = m_self;
    m_services.relauncher.relaunchWhenQuit(
        restart.hold, [self, ready = std::move(ready)](const noxa::Status<UpdateProblem>& outcome) {
            const auto alive = self.lock();
            if (!alive)
                return;
            // On success `m_updating` stays set, so no other update begins while the app is
            // quitting. On failure it is cleared before `ready` runs.
            if (!outcome)
                (*alive)->failed(outcome.error());
            if (ready)
                ready(outcome);
        });
}

void Updater::removeLeftovers() {
    // Also protects the working directory: for an empty path `parentOf` would give "." and the
    // sweep would run there.
    if (!isBundlePath(m_settings.bundle))
        return;
    std::weak_ptr<Updater*> self = m_self;
    std::vector<std::string> prefixes = m_services.relauncher.leftoverPrefixes();
    prefixes.emplace_back(UpdateWorkFolder::prefix);
    // Uses copies and none of the lent services, so the destructor need not wait for it. If the
    // updater goes first, the removal still completes and just its log lines are dropped.
    m_services.runLoop.runInBackground([self, folder = parentOf(m_settings.bundle),
                                        prefixes = std::move(prefixes)] {
        const std::vector<std::string> removed = FileTree::removeStaleLeftovers(folder, prefixes);
        return std::function<void()>([self, folder, removed] {
            const auto alive = self.lock();
            if (!alive)
                return;
            for (const std::string& name : removed) {
                Logger((*alive)->m_services.log, "update")
                    .info("Removed " + folder + "/" + name + ", left by an update that stopped");
            }
        });
    });
}

}  // namespace nocturo
