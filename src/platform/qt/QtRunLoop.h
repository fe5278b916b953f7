// The run loop of the app on the Qt event loop of the main thread.
//
// Timers are QTimers: precise when the caller's tolerance is tighter than what Qt's coarse timers
// allow (5% of the interval), coarse otherwise, so the idle app wakes as seldom as it may. A
// one-shot timer is set for a time point of the system clock; since Qt measures intervals on the
// monotonic clock, which stops while the machine sleeps, the timer is armed in pieces of at most
// `longestWait` and re-checks the system clock each time, so it is never early and at most that
// much late after a suspend or a change of the clock.
//
//   QCoreApplication app(argc, argv);
//   nocturo::QtRunLoop loop;
//   auto tick = loop.scheduleRepeating(Seconds(15), Seconds(2), [&] { redraw(); });
//   loop.runInBackground([] { auto result = slowWork(); return [result] { show(result); }; });
//   app.exec();
#pragma once

#include <memory>

#include "engine/platform/RunLoop.h"

class QObject;
class QThreadPool;

namespace nocturo {

class QtRunLoop final : public RunLoop {
public:
    // The longest single wait of a one-shot timer before it looks at the system clock again.
    static constexpr Seconds longestWait{600};

    // Needs a QCoreApplication on the calling thread, which becomes the main thread.
    QtRunLoop();
    // Waits for background work still running; continuations not yet delivered are dropped.
    ~QtRunLoop() override;

    [[nodiscard]] TimePoint now() const override;
    std::unique_ptr<Timer> scheduleAt(TimePoint when, Seconds tolerance,
                                      std::function<void()> action) override;
    std::unique_ptr<Timer> scheduleRepeating(Seconds interval, Seconds tolerance,
                                             std::function<void()> action) override;
    // Safe to call from any thread.
    void post(std::function<void()> action) override;
    void runInBackground(std::function<std::function<void()>()> work) override;

private:
    // Receives posted work; deleting it drops what has not run yet. Declared before the pool so
    // that the pool, whose workers post here, is gone first.
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<QThreadPool> m_pool;
};

}  // namespace nocturo
