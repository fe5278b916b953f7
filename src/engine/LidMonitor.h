// Tells the session keeper, as a `LidHint`, whether closing the lid would sleep the machine now,
// and again whenever the power source or the screens change.
//
//   LidMonitor monitor(sensor, loop, [this](noxa::LidHint hint) { lidChanged(hint); });
//   noxa::LidHint now = monitor.current();
//
// A screen change is reported at once and again 2 seconds later, because a display that has just
// been plugged in takes a moment before the machine counts it. Hints are not compared here.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/Records.h"
#include "engine/platform/LidSensor.h"
#include "engine/platform/RunLoop.h"
#include "engine/platform/Subscription.h"

namespace nocturo {

class LidMonitor final {
public:
    // How long after a screen change the hint is read a second time.
    static constexpr noxa::Seconds screenSettleDelay{2};

    // Subscribes to both events at once; `onChange` runs on the main thread with a fresh hint.
    // `sensor` and `loop` must outlive the monitor.
    LidMonitor(LidSensor& sensor, RunLoop& loop, std::function<void(noxa::LidHint)> onChange);
    LidMonitor(const LidMonitor&) = delete;
    LidMonitor& operator=(const LidMonitor&) = delete;

    // Reads the hint now.
    [[nodiscard]] noxa::LidHint current() const { return m_sensor->current(); }

private:
    struct Pending {
        TimePoint due;
        std::unique_ptr<Timer> timer;
    };

    void report() const;
    void screensChanged();

    LidSensor* m_sensor;
    RunLoop* m_loop;
    std::function<void(noxa::LidHint)> m_onChange;
    std::vector<Pending> m_delayed;
    std::unique_ptr<Subscription> m_subscription;  // last: deliveries stop first
};

}  // namespace nocturo
