// An updater that a test drives: it records what the update flow asks and finishes updates and
// restarts when the test says, with the outcome the test gives; its phase follows as the real
// one's does.
//
//   FakeUpdater updater(loop);                  // running version "1.4"
//   ... flow.install(request);
//   updater.finishInstall(std::string("1.5"));
//   updater.restarts();                         // what each restart asked to hold
//   updater.letQuit();                          // the restart is under way
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/UpdateService.h"
#include "engine/platform/RunLoop.h"
#include "platform/fake/FakeRelauncher.h"

namespace nocturo {

class FakeUpdater final : public UpdateService {
public:
    explicit FakeUpdater(RunLoop& loop) : m_loop(&loop) {}
    FakeUpdater(const FakeUpdater&) = delete;
    FakeUpdater& operator=(const FakeUpdater&) = delete;
    ~FakeUpdater() override { m_alive.reset(); }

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
    void install(Installed done) override {
        m_phase.set(UpdatePhase{UpdatePhase::Kind::installing, {}});
        m_installs.push_back(std::move(done));
    }
    // Runs `prepare` at once; a restart that gets past it waits for `letQuit` unless restarts
    // are refused.
    void restart(Restart restart, Ready ready) override {
        if (restart.prepare) {
            if (auto prepared = restart.prepare(); !prepared) {
                fail(prepared.error());
                post(std::move(ready), prepared);
                return;
            }
        }
        m_restarts.push_back(restart.hold);
        if (m_restartRefusal) {
            fail(*m_restartRefusal);
            post(std::move(ready), *m_restartRefusal);
            return;
        }
        m_ready = std::move(ready);
    }

    void setCurrentVersion(std::string version) { m_version = std::move(version); }

    // Ends the oldest update still running with `result`: a failure shows in the phase, nothing
    // newer clears it, another update running leaves it.
    void finishInstall(noxa::Result<std::string, UpdateProblem> result) {
        auto done = std::move(m_installs.front());
        m_installs.erase(m_installs.begin());
        if (!result && result.error().kind() == UpdateProblem::Kind::upToDate)
            m_phase.set(UpdatePhase{});
        else if (!result && result.error().failed())
            fail(result.error());
        if (done)
            done(std::move(result));
    }
    // Answers the restart waiting: as once it is under way, or with the problem.
    void letQuit(noxa::Status<UpdateProblem> outcome = {}) {
        auto ready = std::exchange(m_ready, nullptr);
        if (!outcome)
            fail(outcome.error());
        if (ready)
            ready(std::move(outcome));
    }
    // Makes every restart from now on fail to start with `problem`; none lets them wait again.
    void refuseRestarts(std::optional<UpdateProblem> problem) {
        m_restartRefusal = std::move(problem);
    }
    // Calls the found-version hook given to `start`.
    void find(const std::string& version) {
        if (m_onFound)
            m_onFound(version);
    }

    [[nodiscard]] int starts() const { return m_starts; }
    [[nodiscard]] int staleChecks() const { return m_staleChecks; }
    [[nodiscard]] std::size_t installsRunning() const { return m_installs.size(); }
    // What each restart that got past its `prepare` asked to hold, in order.
    [[nodiscard]] const std::vector<RestartHold>& restarts() const { return m_restarts; }

private:
    void fail(const UpdateProblem& problem) { m_phase.set(UpdatePhase::failed(problem.message())); }
    void post(Ready ready, noxa::Status<UpdateProblem> outcome) {
        postReady(*m_loop, m_alive, std::move(ready), std::move(outcome));
    }

    RunLoop* m_loop;
    Observable<std::optional<std::string>> m_available{std::nullopt};
    Observable<UpdatePhase> m_phase{UpdatePhase{}};
    std::string m_version = "1.4";
    FoundVersion m_onFound;
    std::vector<Installed> m_installs;
    std::vector<RestartHold> m_restarts;
    Ready m_ready;
    std::optional<UpdateProblem> m_restartRefusal;
    int m_starts = 0;
    int m_staleChecks = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace nocturo
