// The self-updater: checks the update server's feed, shows a newer version in the panel and
// announces it once, and on request downloads, verifies and installs it over the running bundle
// and has the platform's relauncher reopen the app after it quits.
//
//   Updater updater(UpdaterServices{.runLoop = loop, .http = http, .signature = signature,
//                                   .swap = swap, .relauncher = relauncher,
//                                   .defaults = defaults, .log = log},
//                   Updater::settingsFor(bundle, environment));
//   updater.start([&](const std::string& version) { notify(version); });
//
// Checks run at start, every four hours and when the panel opens after an hour; each failure is
// logged once ("Update check failed") and otherwise dropped. An update is one `install` (check,
// download, seal check, exchange) and then one `restart`; only one runs at a time. Everything runs
// on the main thread except the install itself (unpacking, the seal check, the exchange), which
// runs away from it so that the app keeps answering, and the removal of a killed update's leftovers
// at start. Destroying the updater cancels its transfers and timers, and waits for an install that
// runs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/UpdateFeed.h"
#include "engine/UpdateInstaller.h"
#include "engine/UpdateService.h"
#include "engine/platform/BundleSwap.h"
#include "engine/platform/CodeSignature.h"
#include "engine/platform/Defaults.h"
#include "engine/platform/HttpClient.h"
#include "engine/platform/Log.h"
#include "engine/platform/Relauncher.h"
#include "engine/platform/RunLoop.h"

namespace nocturo {

struct UpdaterServices {
    RunLoop& runLoop;
    HttpClient& http;
    CodeSignature& signature;
    BundleSwap& swap;  // used away from the main thread
    Relauncher& relauncher;
    Defaults& defaults;
    Log& log;
};

// What the updater knows of the running copy and where it looks for updates.
struct UpdaterSettings {
    std::string bundle;          // the running bundle folder, ".../Nocturo.app" (may be empty)
    std::string currentVersion;  // its Info.plist's version, "0" when it has none
    noxa::Url host;              // the update server's base URL
    noxa::SigningRequirement requirement;
    UnpackLimits unpackLimits;
    // Called at each step of an install, also away from the main thread: for tests that stop
    // the app there. Empty in the app.
    UpdateInstaller::StepHook onStep;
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
    // The settings of the copy at `bundle` (its version read from its Info.plist), with the
    // server chosen from `environment`.
    static UpdaterSettings settingsFor(const std::string& bundle,
                                       const noxa::UpdateFeed::Environment& environment);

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
    void install(Installed done) override;
    void restart(Restart restart, Ready ready) override;

    [[nodiscard]] const noxa::Url& host() const { return m_settings.host; }
    // When a check last read a valid feed.
    [[nodiscard]] std::optional<TimePoint> lastCheck() const { return m_lastCheck; }

private:
    using TransferId = std::uint64_t;
    using Checked = std::function<void(noxa::Result<std::optional<std::string>, UpdateProblem>)>;

    TransferId track(std::unique_ptr<HttpTransfer> transfer);
    std::unique_ptr<HttpTransfer> untrack(TransferId id);
    // Posts `action` unless the updater is gone by then.
    void later(std::function<void()> action);
    // A check of its own: the phase shows it unless an update runs.
    void checkInBackground();
    // Reads the feed: `done` (may be empty) gets the newer version, none when up to date, or
    // `offline`; shows and announces a newer version.
    void readFeed(Checked done);
    void checked(const noxa::Result<HttpResponse, HttpError>& response, const Checked& done);
    // The update's steps after a check that found a newer version.
    void downloadAndInstall(const Installed& done);
    // Removes, away from the main thread, the work folders and the relauncher's leftovers
    // beside the bundle that no live process holds any more (an update that was killed).
    void removeLeftovers();
    void installInBackground(std::shared_ptr<UpdateWorkFolder> work, const std::string& zip,
                             const Installed& done);
    void installed(const noxa::Result<std::string, UpdateProblem>& installed,
                   const Installed& done);
    void installFailed(const UpdateProblem& problem, const Installed& done);
    // Ends the update with `problem` in the phase; a new one may start.
    void failed(const UpdateProblem& problem);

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
    // From `install` until the update fails or ends up to date: a second one is refused.
    bool m_updating = false;
    FoundVersion m_onFound;
    std::unique_ptr<Timer> m_timer;
    std::map<TransferId, std::unique_ptr<HttpTransfer>> m_transfers;
    TransferId m_nextTransfer = 1;
    // Lets posted work notice that the updater is gone.
    std::shared_ptr<Updater*> m_self;
    std::shared_ptr<InstallGate> m_installGate = std::make_shared<InstallGate>();
};

}  // namespace nocturo
