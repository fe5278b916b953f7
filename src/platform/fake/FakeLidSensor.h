// A lid whose hint a test sets, and whose change events a test fires.
//
//   FakeLidSensor lid;
//   lid.setHint(noxa::LidHint::keepOpen);
//   lid.fireScreensChanged();
#pragma once

#include "engine/platform/LidSensor.h"
#include "platform/fake/FakeSubscription.h"

namespace nocturo {

class FakeLidSensor final : public LidSensor {
public:
    noxa::LidHint current() const override {
        ++m_reads;
        return m_hint;
    }
    std::unique_ptr<Subscription> subscribe(std::function<void()> powerSourceChanged,
                                            std::function<void()> screensChanged) override;

    void setHint(noxa::LidHint hint) { m_hint = hint; }
    void firePowerSourceChanged() const { m_power.fire(); }
    void fireScreensChanged() const { m_screens.fire(); }
    // How many subscriptions are alive.
    int subscriberCount() const { return m_power.liveCount(); }
    // How often the hint was read.
    int reads() const { return m_reads; }

private:
    noxa::LidHint m_hint = noxa::LidHint::notLaptop;
    mutable int m_reads = 0;
    FakeEvent m_power;
    FakeEvent m_screens;
};

}  // namespace nocturo
