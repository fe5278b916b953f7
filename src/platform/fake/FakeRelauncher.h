// A relauncher that starts nothing: it records each restart asked for and answers when the test
// says, through the run loop as a real one would.
//
//   FakeRelauncher relauncher(loop);
//   ... updater.restart(...);
//   relauncher.holds();              // {RestartHold::system}
//   relauncher.letQuit();            // the restart is under way
//   loop.drain();                    // its `ready` runs
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/platform/Relauncher.h"
#include "engine/platform/RunLoop.h"

namespace nocturo {

// Posts `ready(outcome)` on `loop`, to run unless `alive` is gone by then: how the fakes answer
// later, as the real ones do.
inline void postReady(RunLoop& loop, const std::shared_ptr<bool>& alive, Relauncher::Ready ready,
                      noxa::Status<UpdateProblem> outcome) {
    std::weak_ptr<bool> living = alive;
    loop.post([living, ready = std::move(ready), outcome = std::move(outcome)] {
        if (living.lock() && ready)
            ready(outcome);
    });
}

class FakeRelauncher final : public Relauncher {
public:
    static constexpr const char* leftoverPrefix = ".fake-relaunch-";

    explicit FakeRelauncher(RunLoop& loop) : m_loop(&loop) {}
    FakeRelauncher(const FakeRelauncher&) = delete;
    FakeRelauncher& operator=(const FakeRelauncher&) = delete;
    ~FakeRelauncher() override { m_alive.reset(); }

    void relaunchWhenQuit(RestartHold hold, Ready ready) override {
        m_holds.push_back(hold);
        if (m_refusal) {
            post(std::move(ready), *m_refusal);
            return;
        }
        m_ready = std::move(ready);
    }
    [[nodiscard]] std::optional<int> exitStatus() const override { return m_exitStatus; }
    [[nodiscard]] std::vector<std::string> leftoverPrefixes() const override {
        return {leftoverPrefix};
    }

    // Answers the restart waiting, if any: nothing (this process may exit), or the problem.
    void letQuit(noxa::Status<UpdateProblem> outcome = {}) {
        if (m_ready)
            post(std::exchange(m_ready, nullptr), std::move(outcome));
    }
    // Makes every restart from now on fail with `problem`; none lets them wait again.
    void refuse(std::optional<UpdateProblem> problem) { m_refusal = std::move(problem); }
    void setExitStatus(std::optional<int> status) { m_exitStatus = status; }

    // What each restart asked to hold, in order.
    [[nodiscard]] const std::vector<RestartHold>& holds() const { return m_holds; }
    // Whether a restart waits for `letQuit`.
    [[nodiscard]] bool waiting() const { return m_ready != nullptr; }

private:
    void post(Ready ready, noxa::Status<UpdateProblem> outcome) {
        postReady(*m_loop, m_alive, std::move(ready), std::move(outcome));
    }

    RunLoop* m_loop;
    std::vector<RestartHold> m_holds;
    Ready m_ready;
    std::optional<UpdateProblem> m_refusal;
    std::optional<int> m_exitStatus;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace nocturo
