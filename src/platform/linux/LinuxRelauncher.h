// The restart after an update on Linux: a detached shell script that holds the machine awake
// through logind (systemd-inhibit, and the desktop's own inhibitor for the display), waits for
// this process to be gone and starts the bundle's executable with this process's arguments.
// Run as a systemd service, the service manager starts the new copy instead, when this process
// exits with `restartExitStatus`; the hold then goes into a scope of its own outside the unit.
//
//   LinuxRelauncher relauncher(loop, processes, log,
//                              LinuxRelauncher::settingsFor(bundle, environment, ::getpid(),
//                                                           arguments, timings.holdWait));
//   relauncher.relaunchWhenQuit(RestartHold::system, ready);   // ready once the hold is in place
//
// The script removes a marker file beside the bundle once its hold is in place (or writes
// "failed" into it); this process polls the marker, and quits anyway after `holdWait` unless it
// runs as a service, whose restart could not carry the session then.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/UniqueFd.h"
#include "core/UpdateFeed.h"
#include "engine/platform/Log.h"
#include "engine/platform/Processes.h"
#include "engine/platform/Relauncher.h"
#include "engine/platform/RunLoop.h"

namespace nocturo {

// Who starts the installed copy: the relaunch script once this process has exited, or the
// service manager this process runs under, when it exits with `restartExitStatus`.
enum class RestartBy { relaunch, serviceManager };

// What the restart knows of this process.
struct LinuxRelauncherSettings {
    std::string bundle;                  // the running bundle folder, ".../Nocturo.app"
    std::int32_t pid = 0;                // this process, which the relaunch waits for
    std::string pidStartTime;            // its start time in /proc, told from a later one's
    std::vector<std::string> arguments;  // this process's arguments, given again to the new one
    RestartBy restartBy = RestartBy::relaunch;
    // How long this process waits for the hold before it quits anyway.
    Seconds holdWait{noxa::UpdateFeed::holdWait};
    // Called with "relaunch started" and "held": for tests that stop the app there.
    std::function<void(std::string_view step)> onStep;
};

class LinuxRelauncher final : public Relauncher {
public:
    static constexpr const char* markerPrefix = ".nocturo-relaunch-";
    static constexpr Seconds holdPoll{0.05};
    // The exit status after an update under a service manager; the unit restarts on it
    // (RestartForceExitStatus=).
    static constexpr int restartExitStatus = 75;

    // The shell script of the relaunch: $1 the old process, $2 its start time in /proc (or ""),
    // $3 the bundle, $4 "", "system" or "system display", $5 a file to remove once the hold is
    // in place (or ""), $6 "relaunch" or "service" (only the hold, outside the service), then
    // the arguments for the new process.
    static const std::string script;

    // A service manager's when `environment` says that `pid` is a service's main process
    // (INVOCATION_ID and SYSTEMD_EXEC_PID, as systemd sets them) and `cgroup` (its
    // /proc/{pid}/cgroup line) is not a unit made of a desktop autostart entry.
    static RestartBy restartByFor(const noxa::UpdateFeed::Environment& environment,
                                  std::int32_t pid, std::string_view cgroup);
    // The start time of process `pid` in /proc; empty when it cannot be read.
    static std::string startTimeOf(std::int32_t pid);
    // The settings of process `pid` running `bundle`, with the restart chosen from
    // `environment` and the process's control group.
    static LinuxRelauncherSettings settingsFor(const std::string& bundle,
                                               const noxa::UpdateFeed::Environment& environment,
                                               std::int32_t pid, std::vector<std::string> arguments,
                                               Seconds holdWait);

    // The services must outlive the relauncher.
    LinuxRelauncher(RunLoop& runLoop, Processes& processes, Log& log,
                    LinuxRelauncherSettings settings);
    LinuxRelauncher(const LinuxRelauncher&) = delete;
    LinuxRelauncher& operator=(const LinuxRelauncher&) = delete;
    // Stops polling the marker; a started script runs on.
    ~LinuxRelauncher() override;

    void relaunchWhenQuit(RestartHold hold, Ready ready) override;
    [[nodiscard]] std::optional<int> exitStatus() const override { return m_exitStatus; }
    [[nodiscard]] std::vector<std::string> leftoverPrefixes() const override {
        return {markerPrefix};
    }

private:
    // Posts `ready` with `outcome` unless the relauncher is gone by then.
    void later(Ready ready, noxa::Status<UpdateProblem> outcome);
    // Creates and locks a fresh marker beside the bundle; empty when it cannot.
    std::string makeMarker();
    // Looks at the marker once; calls `ready` when the hold is in place, failed or late.
    void pollMarker(const std::string& marker, TimePoint deadline, const Ready& ready);
    void step(std::string_view name) const;

    RunLoop& m_runLoop;
    Processes& m_processes;
    Log& m_log;
    LinuxRelauncherSettings m_settings;
    std::unique_ptr<Timer> m_holdPoll;
    noxa::UniqueFd m_markerLock;
    std::optional<int> m_exitStatus;
    // Lets posted work notice that the relauncher is gone.
    std::shared_ptr<LinuxRelauncher*> m_self;
};

}  // namespace nocturo
