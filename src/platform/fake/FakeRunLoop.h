// A run loop on a virtual clock, for tests and demos: nothing happens until the test moves time.
//
//   FakeRunLoop loop(noxa::fromUnixSeconds(1781272800));
//   auto timer = loop.scheduleAt(loop.now() + Seconds(10), Seconds(0), [] { ... });
//   loop.advance(Seconds(10));   // the timer fires at exactly +10 s
//   loop.sleep(Seconds(3600));   // the clock jumps; nothing fires (the machine slept)
//   loop.drain();                // overdue timers, posted and background work run now
//
// Due timers fire in time order (ties in the order they were scheduled) with the clock set to
// their due time; a repeating timer re-arms one interval after its due time. Posted work runs
// after the current work. Background work runs on the main thread when drained (or at once, see
// `setBackgroundImmediate`), and its continuation is posted.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "engine/platform/RunLoop.h"

namespace nocturo {

class FakeRunLoop final : public RunLoop {
public:
    // What a test can see of a scheduled timer.
    struct TimerInfo {
        TimePoint due;
        Seconds interval;  // zero for a one-shot timer
        Seconds tolerance;
    };

    explicit FakeRunLoop(TimePoint start);
    ~FakeRunLoop() override;

    [[nodiscard]] TimePoint now() const override { return m_state->now; }
    std::unique_ptr<Timer> scheduleAt(TimePoint when, Seconds tolerance,
                                      std::function<void()> action) override;
    std::unique_ptr<Timer> scheduleRepeating(Seconds interval, Seconds tolerance,
                                             std::function<void()> action) override;
    void post(std::function<void()> action) override;
    void runInBackground(std::function<std::function<void()>()> work) override;

    // Moves the clock forward by `length`, running everything that falls due on the way.
    void advance(Seconds length);
    // Moves the clock to `when` (if later), running everything due on the way.
    void advanceTo(TimePoint when);
    // Moves the clock forward without firing anything, as while the machine sleeps.
    void sleep(Seconds length);
    // Runs posted work, background work and timers already due, until nothing is left.
    void drain();

    // Runs background work at once inside `runInBackground` instead of when drained.
    void setBackgroundImmediate(bool immediate) { m_backgroundImmediate = immediate; }

    // The armed timers, earliest first.
    [[nodiscard]] std::vector<TimerInfo> timers() const;
    // The armed timers that fire once / repeat.
    [[nodiscard]] std::vector<TimerInfo> oneShotTimers() const;
    [[nodiscard]] std::vector<TimerInfo> repeatingTimers() const;

private:
    struct Entry {
        TimePoint due;
        Seconds interval;
        Seconds tolerance;
        std::shared_ptr<std::function<void()>> action;
    };
    struct State {
        TimePoint now;
        std::uint64_t nextId = 1;
        std::map<std::uint64_t, Entry> timers;  // ids rise with scheduling order
    };
    class FakeTimer;

    std::unique_ptr<Timer> add(TimePoint due, Seconds interval, Seconds tolerance,
                               std::function<void()> action);
    // Fires the earliest timer due at or before `limit`; false when there is none.
    bool fireNext(TimePoint limit);
    bool runQueued();

    std::shared_ptr<State> m_state;
    std::deque<std::function<void()>> m_posted;
    std::deque<std::function<std::function<void()>()>> m_background;
    bool m_backgroundImmediate = false;
};

}  // namespace nocturo
