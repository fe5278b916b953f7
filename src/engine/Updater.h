// The self-updater: checks the update server's feed, shows a newer version in the panel and
// announces it once, and on request downloads, verifies and installs it over the running bundle
// and starts the process that reopens the app after it quits.
//
//   Updater updater(UpdaterServices{.runLoop = loop, .http = http, .signature = signature,
//                                   .defaults = defaults, .processes = processes, .log = log},
//                   Updater::settingsFor(bundle, environment, ::getpid(), arguments));
//   updater.start([&](const std::string& version) { notify(version); });
//
// Checks run at start, every four hours and when the panel opens after an hour; each failure is
// logged once ("Update check failed") and otherwise dropped. Everything runs on the main thread
// except the install itself (unpacking, the seal check, the exchange), which runs away from it
// so that the app keeps answering, and the removal of a killed update's leftovers at start.
// Destroying the updater cancels its transfers and timers, and waits for an install that runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CodeSignature.h"
#include "Defaults.h"
#include "HttpClient.h"
#include "Log.h"
#include "Processes.h"
#include "RunLoop.h"
#include "UniqueFd.h"
#include "UpdateFeed.h"
#include "UpdateInstaller.h"
#include "UpdateService.h"

namespace nocturo {

struct UpdaterServices {
    RunLoop& runLoop;
    HttpClient& http;
    CodeSignature& signature;
    Defaults& defaults;
    Processes& processes;
    Log& log;
};

// Who starts the installed copy: the relaunch script once this process has exited, or the
// service manager this process runs under, when it exits with `Updater::restartExitStatus`.
enum class RestartBy { relaunch, serviceManager };

// What the updater knows of the running copy and where it looks for updates.
struct UpdaterSettings {
    std::string bundle;          // the running bundle folder, ".../Nocturo.app" (may be empty)
    std::string currentVersion;  // its Info.plist's version, "0" when it has none
    noxa::Url host;              // the update server's base URL
    noxa::SigningRequirement requirement;
    std::int32_t pid = 0;                // this process, which the relaunch waits for
    std::string pidStartTime;            // its start time in /proc, told from a later one's
    std::vector<std::string> arguments;  // this process's arguments, given again to the new one
    UnpackLimits unpackLimits;
    // Called at each step of an install and restart, also away from the main thread: for tests
    // that stop the app there. Empty in the app.
    UpdateInstaller::StepHook onStep;
    RestartBy restartBy = RestartBy::relaunch;
};

class Updater final : public UpdateService {
public:
    static constexpr const char* notifiedVersionKey = "notifiedVersion";
    static constexpr Seconds checkInterval{4 * 3600};
    static constexpr Seconds checkTolerance{600};
    static constexpr Seconds staleAfter{3600};
    static constexpr Seconds feedTimeout{noxa::UpdateFeed::feedDeadline};
    static constexpr Seconds archiveTimeout{noxa::UpdateFeed::archiveDeadline};
    static constexpr std::uint64_t maxFeedBytes = std::uint64_t{64} * 1024;
    static constexpr std::uint64_t maxArchiveBytes = 512ull * 1024 * 1024;
    // How long the old process waits for the relaunch's hold before it quits anyway.
    static constexpr Seconds holdWait{noxa::UpdateFeed::holdWait};
    static constexpr Seconds holdPoll{0.05};
    static constexpr const char* relaunchMarkerPrefix = ".nocturo-relaunch-";
    // The exit status after an update under a service manager; the unit restarts on it
    // (RestartForceExitStatus=).
    static constexpr int restartExitStatus = 75;

    // The shell script of the relaunch: $1 the old process, $2 its start time in /proc (or ""),
    // $3 the bundle, $4 "", "system" or "system display", $5 a file to remove once the hold is
    // in place (or ""), $6 "relaunch" or "service" (only the hold, outside the service), then
    // the arguments for the new process.
    static const std::string relaunchScript;

    // A service manager's when `environment` says that `pid` is a service's main process
    // (INVOCATION_ID and SYSTEMD_EXEC_PID, as systemd sets them) and `cgroup` (its
    // /proc/{pid}/cgroup line) is not a unit made of a desktop autostart entry.
    static RestartBy restartByFor(const noxa::UpdateFeed::Environment& environment,
                                  std::int32_t pid, std::string_view cgroup);

    // The settings of the copy at `bundle` (its version read from its Info.plist), with the
    // server and the restart chosen from `environment`.
    static UpdaterSettings settingsFor(const std::string& bundle,
                                       const noxa::UpdateFeed::Environment& environment,
                                       std::int32_t pid, std::vector<std::string> arguments);

    Updater(UpdaterServices services, UpdaterSettings settings);
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;
    ~Updater() override;

    [[nodiscard]] const Observable<std::optional<std::string>>& available() const override {
        return m_available;
    }
    [[nodiscard]] const Observable<UpdatePhase>& phase() const override { return m_phase; }
    [[nodiscard]] const std::string& currentVersion() const override {
        return m_settings.currentVersion;
    }
    void previewAvailable(const std::string& version) override;

    void start(FoundVersion onFound) override;
    void checkIfStale() override;
    void check(Checked done) override;
    void downloadAndInstall(Installed done) override;
    void reportFailure(const UpdateProblem& problem) override;
    noxa::Status<UpdateProblem> relaunchWhenQuit(bool keepAwake, bool keepScreenOn,
                                                 Ready ready) override;

    // The status this process should exit with once an update's restart is left to the
    // service manager; none otherwise.
    [[nodiscard]] std::optional<int> exitStatus() const { return m_exitStatus; }

    [[nodiscard]] const noxa::Url& host() const { return m_settings.host; }
    // When a check last read a valid feed.
    [[nodiscard]] std::optional<TimePoint> lastCheck() const { return m_lastCheck; }

private:
    using TransferId = std::uint64_t;

    TransferId track(std::unique_ptr<HttpTransfer> transfer);
    std::unique_ptr<HttpTransfer> untrack(TransferId id);
    // Posts `action` unless the updater is gone by then.
    void later(std::function<void()> action);
    void checked(const noxa::Result<HttpResponse, HttpError>& response, const Checked& done);
    // Removes, away from the main thread, the work folders and restart markers beside the
    // bundle that no live process holds any more (an update that was killed).
    void removeLeftovers();
    void installInBackground(std::shared_ptr<UpdateWorkFolder> work, const std::string& zip,
                             const Installed& done);
    void installed(const noxa::Result<std::string, UpdateProblem>& installed,
                   const Installed& done);
    void installFailed(const UpdateProblem& problem, const Installed& done);

    // Lets the destructor wait for an install running away from the main thread, which uses
    // the signature check and the log this updater was given.
    class InstallGate final {
    public:
        // False once closed: the install is not to begin.
        bool begin();
        void end();
        // Refuses installs from now on and waits for the one running, if any.
        void close();

    private:
        std::mutex m_mutex;
        std::condition_variable m_ended;
        bool m_running = false;
        bool m_closed = false;
    };

    UpdaterServices m_services;
    UpdaterSettings m_settings;
    Observable<std::optional<std::string>> m_available{std::nullopt};
    Observable<UpdatePhase> m_phase{UpdatePhase{}};
    std::optional<TimePoint> m_lastCheck;
    FoundVersion m_onFound;
    std::unique_ptr<Timer> m_timer;
    std::unique_ptr<Timer> m_holdPoll;
    noxa::UniqueFd m_markerLock;
    std::optional<int> m_exitStatus;
    std::map<TransferId, std::unique_ptr<HttpTransfer>> m_transfers;
    TransferId m_nextTransfer = 1;
    // Lets posted work notice that the updater is gone.
    std::shared_ptr<Updater*> m_self;
    std::shared_ptr<InstallGate> m_installGate = std::make_shared<InstallGate>();
};

}  // namespace nocturo
