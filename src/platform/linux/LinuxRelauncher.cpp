#include "platform/linux/LinuxRelauncher.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/Uuid.h"
#include "engine/Logger.h"

namespace nocturo {
namespace {

// What takes the holds outside the service, as a failure to hold names it.
constexpr const char* kScopeTool = "systemd-run --user --scope";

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
std::string readStartTime(std::int32_t pid) {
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
const std::string LinuxRelauncher::script =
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

RestartBy LinuxRelauncher::restartByFor(const noxa::UpdateFeed::Environment& environment,
                                        std::int32_t pid, std::string_view cgroup) {
    return isServiceMain(environment, pid, cgroup) ? RestartBy::serviceManager
                                                   : RestartBy::relaunch;
}

std::string LinuxRelauncher::startTimeOf(std::int32_t pid) {
    return readStartTime(pid);
}

LinuxRelauncherSettings LinuxRelauncher::settingsFor(
    const std::string& bundle, const noxa::UpdateFeed::Environment& environment, std::int32_t pid,
    std::vector<std::string> arguments, Seconds holdWait) {
    return LinuxRelauncherSettings{.bundle = bundle,
                                   .pid = pid,
                                   .pidStartTime = readStartTime(pid),
                                   .arguments = std::move(arguments),
                                   .restartBy = restartByFor(environment, pid, cgroupOf(pid)),
                                   .holdWait = holdWait,
                                   .onStep = nullptr};
}

LinuxRelauncher::LinuxRelauncher(RunLoop& runLoop, Processes& processes, Log& log,
                                 LinuxRelauncherSettings settings)
    : m_runLoop(runLoop),
      m_processes(processes),
      m_log(log),
      m_settings(std::move(settings)),
      m_self(std::make_shared<LinuxRelauncher*>(this)) {}

LinuxRelauncher::~LinuxRelauncher() {
    m_self.reset();
}

void LinuxRelauncher::step(std::string_view name) const {
    if (m_settings.onStep)
        m_settings.onStep(name);
}

void LinuxRelauncher::later(Ready ready, noxa::Status<UpdateProblem> outcome) {
    std::weak_ptr<LinuxRelauncher*> self = m_self;
    m_runLoop.post([self, ready = std::move(ready), outcome = std::move(outcome)] {
        if (self.lock() && ready)
            ready(outcome);
    });
}

std::string LinuxRelauncher::makeMarker() {
    std::string marker =
        parentOf(m_settings.bundle) + "/" + markerPrefix + noxa::Uuid::random().text();
    noxa::UniqueFd file(
        ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Locked for as long as this process may look at it, so that a copy starting meanwhile
    // does not take it for a leftover.
    if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (file)
            ::unlink(marker.c_str());
        return {};  // no way to learn when the hold is in place
    }
    m_markerLock = std::move(file);
    return marker;
}

void LinuxRelauncher::relaunchWhenQuit(RestartHold hold, Ready ready) {
    const bool service = m_settings.restartBy == RestartBy::serviceManager;
    const bool keepAwake = hold != RestartHold::none;
    // Run as a service with nothing to hold, nothing is started: the service manager starts
    // the new copy when this one exits with the status it restarts on.
    if (service && !keepAwake) {
        m_exitStatus = restartExitStatus;
        later(std::move(ready), {});
        return;
    }

    const std::string marker = keepAwake ? makeMarker() : std::string();
    if (service && marker.empty()) {
        later(std::move(ready), UpdateProblem::holdUnavailable(kScopeTool));
        return;
    }
    const std::string holds = hold == RestartHold::systemAndDisplay ? "system display"
                              : keepAwake                           ? "system"
                                                                    : "";
    std::vector<std::string> arguments{"-c",
                                       script,
                                       "sh",
                                       std::to_string(m_settings.pid),
                                       m_settings.pidStartTime,
                                       m_settings.bundle,
                                       holds,
                                       marker,
                                       service ? "service" : "relaunch"};
    arguments.insert(arguments.end(), m_settings.arguments.begin(), m_settings.arguments.end());
    if (!m_processes.startDetached("/bin/sh", arguments)) {
        Logger(m_log, "update").error("Could not start the relaunch");
        if (!marker.empty())
            ::unlink(marker.c_str());
        m_markerLock.reset();
        later(std::move(ready), UpdateProblem::restartNotStarted());
        return;
    }
    step("relaunch started");
    if (marker.empty()) {
        later(std::move(ready), {});
        return;
    }

    const TimePoint deadline = m_runLoop.now() + m_settings.holdWait;
    m_holdPoll = m_runLoop.scheduleRepeating(holdPoll, Seconds(0.01),
                                             [this, marker, deadline, ready = std::move(ready)] {
                                                 pollMarker(marker, deadline, ready);
                                             });
}

void LinuxRelauncher::pollMarker(const std::string& marker, TimePoint deadline,
                                 const Ready& ready) {
    const bool service = m_settings.restartBy == RestartBy::serviceManager;
    const std::optional<std::string> left = markerText(marker);
    noxa::Status<UpdateProblem> outcome;
    if (left) {
        const bool failed = left->starts_with("failed");
        if (!failed && m_runLoop.now() < deadline)
            return;
        ::unlink(marker.c_str());
        const Logger log(m_log, "update");
        if (service) {
            log.error("The restart's hold outside the service could not be taken");
            outcome = UpdateProblem::holdUnavailable(kScopeTool);
        } else {
            log.error(failed ? "The restart's hold could not be taken; quitting anyway"
                             : "The restart's hold did not start in time; quitting anyway");
        }
    }
    if (outcome.ok()) {
        step("held");
        if (service)
            m_exitStatus = restartExitStatus;
    }
    m_markerLock.reset();
    auto run = ready;
    m_holdPoll.reset();  // destroys the timer's action, which holds `ready`; `run` outlives it
    if (run)
        run(outcome);
}

}  // namespace nocturo
