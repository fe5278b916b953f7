// An updater that a test drives: it records what the controller asks and finishes checks and
// installs when the test says, with the outcome the test gives.
//
//   FakeUpdater updater;                        // running version "1.4"
//   ... controller.installUpdate(request);
//   updater.finishCheck(std::optional<std::string>("1.5"));
//   updater.finishInstall(std::string("1.5"));
//   updater.relaunches();                       // {keepAwake, keepScreenOn} of each relaunch
//   updater.letQuit();                          // the relaunch's hold is in place
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "UpdateService.h"

namespace nocturo {

class FakeUpdater final : public UpdateService {
public:
    struct Relaunch {
        bool keepAwake;
        bool keepScreenOn;
        bool operator==(const Relaunch&) const = default;
    };

    [[nodiscard]] const Observable<std::optional<std::string>>& available() const override {
        return m_available;
    }
    [[nodiscard]] const Observable<UpdatePhase>& phase() const override { return m_phase; }
    [[nodiscard]] const std::string& currentVersion() const override { return m_version; }
    void previewAvailable(const std::string& version) override { m_available.set(version); }

    void start(FoundVersion onFound) override {
        ++m_starts;
        m_onFound = std::move(onFound);
    }
    void checkIfStale() override { ++m_staleChecks; }
    void check(Checked done) override {
        if (m_phase.get().kind != UpdatePhase::Kind::installing)
            m_phase.set(UpdatePhase{UpdatePhase::Kind::checking, {}});
        m_checks.push_back(std::move(done));
    }
    void downloadAndInstall(Installed done) override {
        m_phase.set(UpdatePhase{UpdatePhase::Kind::installing, {}});
        m_installs.push_back(std::move(done));
    }
    void reportFailure(const UpdateProblem& problem) override {
        m_phase.set(UpdatePhase::failed(problem.message()));
    }
    noxa::Status<UpdateProblem> relaunchWhenQuit(bool keepAwake, bool keepScreenOn,
                                                 Ready ready) override {
        m_relaunches.push_back({keepAwake, keepScreenOn});
        if (m_relaunchRefusal)
            return *m_relaunchRefusal;
        m_ready = std::move(ready);
        return {};
    }

    void setCurrentVersion(std::string version) { m_version = std::move(version); }
    void setPhase(UpdatePhase phase) { m_phase.set(std::move(phase)); }

    // Ends the oldest check still running with `result`.
    void finishCheck(noxa::Result<std::optional<std::string>, UpdateProblem> result) {
        auto done = std::move(m_checks.front());
        m_checks.erase(m_checks.begin());
        if (m_phase.get().kind == UpdatePhase::Kind::checking)
            m_phase.set(UpdatePhase{});
        if (done)
            done(std::move(result));
    }
    // Ends the oldest install still running; a failure shows in `phase` as the real one does.
    void finishInstall(noxa::Result<std::string, UpdateProblem> result) {
        auto done = std::move(m_installs.front());
        m_installs.erase(m_installs.begin());
        if (!result)
            reportFailure(result.error());
        if (done)
            done(std::move(result));
    }
    // Answers the relaunch's `ready`: as once its hold is in place, or with the problem.
    void letQuit(noxa::Status<UpdateProblem> outcome = {}) {
        if (auto ready = std::exchange(m_ready, nullptr))
            ready(std::move(outcome));
    }
    // Makes every relaunch from now on fail to start with `problem`.
    void refuseRelaunches(std::optional<UpdateProblem> problem) {
        m_relaunchRefusal = std::move(problem);
    }
    // Calls the found-version hook given to `start`.
    void find(const std::string& version) {
        if (m_onFound)
            m_onFound(version);
    }

    [[nodiscard]] int starts() const { return m_starts; }
    [[nodiscard]] int staleChecks() const { return m_staleChecks; }
    [[nodiscard]] std::size_t checksRunning() const { return m_checks.size(); }
    [[nodiscard]] std::size_t installsRunning() const { return m_installs.size(); }
    [[nodiscard]] const std::vector<Relaunch>& relaunches() const { return m_relaunches; }

private:
    Observable<std::optional<std::string>> m_available{std::nullopt};
    Observable<UpdatePhase> m_phase{UpdatePhase{}};
    std::string m_version = "1.4";
    FoundVersion m_onFound;
    std::vector<Checked> m_checks;
    std::vector<Installed> m_installs;
    std::vector<Relaunch> m_relaunches;
    Ready m_ready;
    std::optional<UpdateProblem> m_relaunchRefusal;
    int m_starts = 0;
    int m_staleChecks = 0;
};

}  // namespace nocturo
