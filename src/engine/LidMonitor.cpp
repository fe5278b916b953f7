/*
 * Passes sensor events on as freshly read hints: one kind of event reports once, while a screen
 * change reports immediately and queues a timer that reports again.
 */
#include "engine/LidMonitor.h"

#include <algorithm>

namespace nocturo {

LidMonitor::LidMonitor(LidSensor& sensor, RunLoop& loop,
                       std::function<void(noxa::LidHint)> onChange)
    : m_sensor(&sensor), m_loop(&loop), m_onChange(std::move(onChange)) {
    m_subscription = m_sensor->subscribe([this] { report(); }, [this] { screensChanged(); });
}

void LidMonitor::report() const {
    if (m_onChange)
        m_onChange(current());
}

void LidMonitor::screensChanged() {
    // A change at 10 s has its second report due at 12 s; the first change after that drops its
    // timer.
    const TimePoint now = m_loop->now();
    // Fired timers are dropped here rather than from inside their own action.
    std::erase_if(m_delayed, [now](const Pending& p) { return p.due < now; });
    const TimePoint due = now + screenSettleDelay;
    m_delayed.push_back({due, m_loop->scheduleAt(due, noxa::Seconds(0.1), [this] { report(); })});
    report();
}

}  // namespace nocturo
