#include "Updater.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "BundleInfo.h"
#include "FileTree.h"
#include "Logger.h"
#include "Records.h"
#include "UniqueFd.h"
#include "UpdateInstaller.h"

namespace nocturo {
namespace {

bool isBundlePath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "app";
}

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The control group of process `pid` ("0::/user.slice/.../nocturo-headless.service").
std::string cgroupOf(std::int32_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cgroup");
    std::string line;
    std::getline(file, line);
    return line;
}

// The start time of process `pid` (the 22nd field of its /proc stat line), which tells it from a
// later process given the same id; empty when it cannot be read.
std::string startTimeOf(std::int32_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(file, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22)
            return field;
    }
    return {};
}

// What the restart's marker holds ("" while it waits, "failed" once the hold failed); nothing
// once it is gone, which means the hold is in place.
std::optional<std::string> markerText(const std::string& path) {
    noxa::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file)
        return errno == ENOENT ? std::nullopt : std::optional<std::string>("");
    char bytes[16] = {};
    const ssize_t got = ::read(file.get(), bytes, sizeof bytes);
    return std::string(bytes, got > 0 ? static_cast<std::size_t>(got) : 0);
}

// What the restart runs under: a service manager when this process is a service's main
// process, as systemd says in the environment of the programs it starts, except for the units
// it makes of desktop autostart entries (they restart on no exit status, and keep what the
// main process leaves behind running).
bool isServiceMain(const noxa::UpdateFeed::Environment& environment, std::int32_t pid,
                   std::string_view cgroup) {
    const auto invocation = environment.find("INVOCATION_ID");
    const auto mainPid = environment.find("SYSTEMD_EXEC_PID");
    if (invocation == environment.end() || invocation->second.empty() ||
        mainPid == environment.end() || mainPid->second != std::to_string(pid)) {
        return false;
    }
    while (!cgroup.empty() && (cgroup.back() == '\n' || cgroup.back() == '/'))
        cgroup.remove_suffix(1);
    return !cgroup.ends_with("@autostart.service");
}

}  // namespace

// The hold runs the inner shell only once logind has granted it, so the marker's removal tells
// the old process that it may quit; when no hold can be had the marker says "failed". Run as a
// service, the holds go into a scope of their own (systemd-run --scope), outside the service,
// whose processes all end with it; the service manager then starts the new copy. The old
// process counts as gone once /proc shows it a zombie with no thread left (its parent may reap
// it much later; a main thread that ends first shows as a zombie while the other threads still
// hold the process's files, the mailbox's lock among them) or shows another process under its
// id (its start time differs). The
// desktop's own tools, where present, keep the display on too. The new process gets its own
// session, no terminal, and the journal for its output where there is one.
const std::string Updater::relaunchScript =
    "pid=$1 since=$2 bundle=$3 hold=$4 marker=$5 restart=$6\n"
    "shift 6\n"
    "run=\n"
    "[ \"$restart\" = service ] && run='systemd-run --user --scope --quiet --collect --'\n"
    "if [ -n \"$hold\" ]; then\n"
    "  case \"$hold\" in *display*)\n"
    "    if command -v gnome-session-inhibit >/dev/null 2>&1; then\n"
    "      $run gnome-session-inhibit --app-id " NOCTURO_BUNDLE_ID
    " --reason \"Nocturo is "
    "restarting\" --inhibit idle:suspend sleep 30 </dev/null >/dev/null 2>&1 &\n"
    "    elif command -v kde-inhibit >/dev/null 2>&1; then\n"
    "      $run kde-inhibit --power --screenSaver sleep 30 </dev/null >/dev/null 2>&1 &\n"
    "    fi;;\n"
    "  esac\n"
    "  { $run /usr/bin/systemd-inhibit --what=idle:sleep --who=Nocturo "
    "--why=\"Nocturo is restarting\" --mode=block /bin/sh -c 'rm -f -- \"$0\"; exec sleep 30' "
    "\"$marker\" || { [ -e \"$marker\" ] && echo failed > \"$marker\"; }; } "
    "</dev/null >/dev/null 2>&1 &\n"
    "elif [ -n \"$marker\" ]; then\n"
    "  rm -f -- \"$marker\"\n"
    "fi\n"
    "[ \"$restart\" = service ] && exit 0\n"
    "alive() {\n"
    "  { read -r stat < \"/proc/$pid/stat\"; } 2>/dev/null || return 1\n"
    "  set -- ${stat##*) }\n"
    "  state=$1\n"
    "  shift 19\n"
    "  [ -z \"$since\" ] || [ \"$1\" = \"$since\" ] || return 1\n"
    "  case $state in Z|X|x) ;; *) return 0;; esac\n"
    "  for task in /proc/$pid/task/*; do\n"
    "    [ \"$task\" = \"/proc/$pid/task/$pid\" ] || [ ! -e \"$task\" ] || return 0\n"
    "  done\n"
    "  return 1\n"
    "}\n"
    "while alive; do sleep 0.1; done\n"
    "cd /\n"
    "if [ -S /run/systemd/journal/socket ] && command -v systemd-cat >/dev/null 2>&1; then\n"
    "  exec setsid systemd-cat -t Nocturo \"$bundle/Contents/MacOS/Nocturo\" \"$@\" </dev/null\n"
    "fi\n"
    "exec setsid \"$bundle/Contents/MacOS/Nocturo\" \"$@\" </dev/null >/dev/null 2>&1";

RestartBy Updater::restartByFor(const noxa::UpdateFeed::Environment& environment, std::int32_t pid,
                                std::string_view cgroup) {
    return isServiceMain(environment, pid, cgroup) ? RestartBy::serviceManager
                                                   : RestartBy::relaunch;
}

UpdaterSettings Updater::settingsFor(const std::string& bundle,
                                     const noxa::UpdateFeed::Environment& environment,
                                     std::int32_t pid, std::vector<std::string> arguments) {
    return UpdaterSettings{
        .bundle = bundle,
        .currentVersion = bundle.empty() ? "0" : BundleInfo::shortVersion(bundle).value_or("0"),
        .host = noxa::UpdateFeed::host(environment),
        .requirement = noxa::UpdateFeed::signingRequirement(),
        .pid = pid,
        .pidStartTime = startTimeOf(pid),
        .arguments = std::move(arguments),
        .unpackLimits = {},
        .onStep = nullptr,
        .restartBy = restartByFor(environment, pid, cgroupOf(pid))};
}

Updater::Updater(UpdaterServices services, UpdaterSettings settings)
    : m_services(services),
      m_settings(std::move(settings)),
      m_self(std::make_shared<Updater*>(this)) {}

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
    m_ended.notify_all();
}

void Updater::InstallGate::close() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closed = true;
    m_ended.wait(lock, [this] { return !m_running; });
}

Updater::~Updater() {
    m_self.reset();
    m_installGate->close();
}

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
    later([this] { check(nullptr); });
    m_timer = m_services.runLoop.scheduleRepeating(checkInterval, checkTolerance,
                                                   [this] { check(nullptr); });
}

void Updater::checkIfStale() {
    const UpdatePhase::Kind kind = m_phase.get().kind;
    if (kind == UpdatePhase::Kind::checking || kind == UpdatePhase::Kind::installing)
        return;
    if (m_lastCheck && m_services.runLoop.now() - *m_lastCheck < staleAfter)
        return;
    later([this] { check(nullptr); });
}

void Updater::check(Checked done) {
    if (m_phase.get().kind != UpdatePhase::Kind::installing)
        m_phase.set(UpdatePhase{UpdatePhase::Kind::checking, {}});
    // The id is known only once the transfer exists; the answer never comes before that.
    auto id = std::make_shared<TransferId>(0);
    *id = track(m_services.http.get(
        noxa::UpdateFeed::feedURL(m_settings.host).text(), feedTimeout, maxFeedBytes,
        [this, id, done = std::move(done)](const noxa::Result<HttpResponse, HttpError>& response) {
            const auto finished = untrack(*id);
            checked(response, done);
        }));
}

void Updater::checked(const noxa::Result<HttpResponse, HttpError>& response, const Checked& done) {
    auto settle = [this] {
        if (m_phase.get().kind == UpdatePhase::Kind::checking)
            m_phase.set(UpdatePhase{});
    };
    std::optional<std::string> latest;
    if (response && response->status == 200)
        latest = noxa::UpdateFeed::latestVersion(response->body);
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

void Updater::downloadAndInstall(Installed done) {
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
    auto work = std::make_shared<UpdateWorkFolder>(std::move(*created));
    const std::string zip = work->path() + "/" + noxa::UpdateFeed::archiveName;

    auto id = std::make_shared<TransferId>(0);
    *id = track(m_services.http.download(
        noxa::UpdateFeed::archiveURL(m_settings.host).text(), zip, archiveTimeout, maxArchiveBytes,
        [this, id, work, zip, done](noxa::Result<HttpResponse, HttpError> response) {
            const auto finished = untrack(*id);
            if (!response) {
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
    m_services.runLoop.runInBackground(
        [self, gate, work = std::move(work), zip, bundle = m_settings.bundle,
         version = m_settings.currentVersion, requirement = m_settings.requirement,
         limits = m_settings.unpackLimits, step = m_settings.onStep,
         signature = &m_services.signature, log = &m_services.log,
         done]() mutable -> std::function<void()> {
            // The updater waits in its destructor for an install that has begun, so the
            // services it lent stay alive; one that has not begun is dropped.
            if (!gate->begin())
                return nullptr;
            auto installed = UpdateInstaller::install(*work, zip, bundle, version, *signature,
                                                      requirement, *log, limits, step);
            work.reset();  // the unpacked copy, or the old contents, go here too
            gate->end();
            return [self, installed = std::move(installed), done] {
                const auto alive = self.lock();
                if (!alive)
                    return;
                (*alive)->installed(installed, done);
            };
        });
}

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
    reportFailure(problem);
    if (!done)
        return;
    // An early failure must not answer from inside the call that asked.
    later([problem, done] { done(problem); });
}

void Updater::reportFailure(const UpdateProblem& problem) {
    m_phase.set(UpdatePhase::failed(problem.message()));
}

// Restarting

noxa::Status<UpdateProblem> Updater::relaunchWhenQuit(bool keepAwake, bool keepScreenOn,
                                                      Ready ready) {
    const Logger log(m_services.log, "update");
    const bool service = m_settings.restartBy == RestartBy::serviceManager;
    const auto step = [this](std::string_view name) {
        if (m_settings.onStep)
            m_settings.onStep(name);
    };
    // Run as a service with nothing to hold, nothing is started: the service manager starts
    // the new copy when this one exits with the status it restarts on.
    if (service && !keepAwake) {
        m_exitStatus = restartExitStatus;
        later([ready = std::move(ready)] { ready({}); });
        return {};
    }

    std::string marker;
    if (keepAwake) {
        marker =
            parentOf(m_settings.bundle) + "/" + relaunchMarkerPrefix + noxa::Uuid::random().text();
        noxa::UniqueFd file(
            ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // Locked for as long as this process may look at it, so that a copy starting meanwhile
        // does not take it for a leftover.
        if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            if (file)
                ::unlink(marker.c_str());
            marker.clear();  // no way to learn when the hold is in place
        } else {
            m_markerLock = std::move(file);
        }
    }
    if (service && marker.empty())
        return UpdateProblem::holdUnavailable();
    const std::string hold = !keepAwake ? "" : keepScreenOn ? "system display" : "system";
    std::vector<std::string> arguments{"-c",
                                       relaunchScript,
                                       "sh",
                                       std::to_string(m_settings.pid),
                                       m_settings.pidStartTime,
                                       m_settings.bundle,
                                       hold,
                                       marker,
                                       service ? "service" : "relaunch"};
    arguments.insert(arguments.end(), m_settings.arguments.begin(), m_settings.arguments.end());
    if (!m_services.processes.startDetached("/bin/sh", arguments)) {
        log.error("Could not start the relaunch");
        if (!marker.empty())
            ::unlink(marker.c_str());
        m_markerLock.reset();
        return UpdateProblem::restartNotStarted();
    }
    step("relaunch started");
    if (marker.empty()) {
        later([ready = std::move(ready)] { ready({}); });
        return {};
    }

    const TimePoint deadline = m_services.runLoop.now() + holdWait;
    m_holdPoll = m_services.runLoop.scheduleRepeating(
        holdPoll, Seconds(0.01), [this, marker, deadline, service, step, ready = std::move(ready)] {
            const std::optional<std::string> left = markerText(marker);
            noxa::Status<UpdateProblem> outcome;
            if (left) {
                const bool failed = left->starts_with("failed");
                if (!failed && m_services.runLoop.now() < deadline)
                    return;
                ::unlink(marker.c_str());
                const Logger holdLog(m_services.log, "update");
                if (service) {
                    holdLog.error("The restart's hold outside the service could not be taken");
                    outcome = UpdateProblem::holdUnavailable();
                } else {
                    holdLog.error(failed ? "The restart's hold could not be taken; quitting anyway"
                                         : "The restart's hold did not start in time; quitting "
                                           "anyway");
                }
            }
            if (outcome.ok()) {
                step("held");
                if (service)
                    m_exitStatus = restartExitStatus;
            }
            m_markerLock.reset();
            auto run = ready;
            m_holdPoll.reset();  // destroys this action; `run` and `this` outlive it
            if (run)
                run(outcome);
        });
    return {};
}

void Updater::removeLeftovers() {
    if (!isBundlePath(m_settings.bundle))
        return;
    std::weak_ptr<Updater*> self = m_self;
    m_services.runLoop.runInBackground([self, folder = parentOf(m_settings.bundle)] {
        const std::vector<std::string> removed = FileTree::removeStaleLeftovers(
            folder, {UpdateWorkFolder::prefix, relaunchMarkerPrefix});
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
