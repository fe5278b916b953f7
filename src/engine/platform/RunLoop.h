// The main thread's run loop: the clock, timers, posting work, and background work whose result
// comes back to the main thread. Every callback runs on the main thread.
//
//   auto timer = loop.scheduleAt(end, Seconds(0.2), [this] { reconcile(); });
//   timer.reset();   // or timer->invalidate(): the action will not run
#pragma once

#include <functional>
#include <memory>

#include "core/Time.h"

namespace nocturo {

using noxa::Seconds;
using noxa::TimePoint;

// A scheduled timer. Invalidating it, or destroying the object, cancels it; both are allowed from
// inside the timer's own action.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void invalidate() = 0;
};

class RunLoop {
public:
    virtual ~RunLoop() = default;

    // The current time of this loop's clock.
    [[nodiscard]] virtual TimePoint now() const = 0;

    // Runs `action` once at `when` (at once if it has passed). `tolerance` is how late it may
    // fire: an allowance for coalescing, not a requirement.
    virtual std::unique_ptr<Timer> scheduleAt(TimePoint when, Seconds tolerance,
                                              std::function<void()> action) = 0;

    // Runs `action` every `interval`, first one interval from now.
    virtual std::unique_ptr<Timer> scheduleRepeating(Seconds interval, Seconds tolerance,
                                                     std::function<void()> action) = 0;

    // Runs `action` on the main thread soon, after the current work.
    virtual void post(std::function<void()> action) = 0;

    // Runs `work` away from the main thread; the continuation it returns then runs on the main
    // thread. Items may run side by side and in any order: work that must not overlap goes
    // through a SerialQueue.
    virtual void runInBackground(std::function<std::function<void()>()> work) = 0;
};

}  // namespace nocturo
