// A desktop whose wake from sleep a test fires.
//
//   FakeWorkspace workspace;
//   workspace.fireWake();
#pragma once

#include "engine/platform/Workspace.h"
#include "platform/fake/FakeSubscription.h"

namespace nocturo {

class FakeWorkspace final : public Workspace {
public:
    std::unique_ptr<Subscription> observeWake(std::function<void()> didWake) override {
        return m_wake.subscribe(std::move(didWake));
    }
    void terminate() override { ++m_terminateCalls; }

    void fireWake() const { m_wake.fire(); }
    [[nodiscard]] int wakeObservers() const { return m_wake.liveCount(); }
    [[nodiscard]] int terminateCalls() const { return m_terminateCalls; }

private:
    FakeEvent m_wake;
    int m_terminateCalls = 0;
};

}  // namespace nocturo
