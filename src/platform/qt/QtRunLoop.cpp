/*
 * Runs delayed, repeated, posted and background work through the Qt event loop. A scheduled action
 * is kept in a QTimer wrapper that the caller owns, so invalidating or dropping the returned timer
 * stops it. Posted actions and the continuations of background work travel as queued calls to one
 * context object and run in its thread. The background work itself runs on a private thread pool.
 */
#include "platform/qt/QtRunLoop.h"

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace nocturo {
namespace {

// Whole milliseconds, rounded up so a timer never fires before its time.
int milliseconds(Seconds length) {
    // A negative length counts as zero; 0.0301 s is 30.1 ms and becomes 31.
    const double ms = std::ceil(std::max(0.0, length.count()) * 1000.0);
    // The cap comes before the cast, since converting a double beyond the range of int is
    // undefined.
    return static_cast<int>(std::min(ms, static_cast<double>(std::numeric_limits<int>::max())));
}

// Qt's coarse timers may move a firing by up to 5% of the interval.
Qt::TimerType timerType(Seconds interval, Seconds tolerance) {
    // With a tolerance of 2 s, an interval of 15 s may move by 0.75 s and is coarse; one of 60 s
    // may move by 3 s and is precise.
    return interval.count() * 0.05 <= tolerance.count() ? Qt::CoarseTimer : Qt::PreciseTimer;
}

class QtTimer final : public Timer {
public:
    QtTimer() : m_timer(std::make_unique<QTimer>()) {}

    // Fires `action` every `interval`.
    void startRepeating(Seconds interval, Seconds tolerance, std::function<void()> action) {
        m_action = std::move(action);
        m_timer->setSingleShot(false);
        m_timer->setTimerType(timerType(interval, tolerance));
        m_timer->callOnTimeout([this] {
            // A copy: the action may invalidate or destroy this timer.
            auto run = m_action;
            if (run)
                run();
        });
        m_timer->start(milliseconds(interval));
    }

    // Fires `action` once, when the system clock reaches `when`; never from within this call.
    void startAt(TimePoint when, Seconds tolerance, std::function<void()> action) {
        m_action = std::move(action);
        m_timer->setSingleShot(true);
        m_timer->callOnTimeout([this, when, tolerance] {
            if (!arm(when, tolerance)) {
                // The action leaves the member before it runs, and no member is touched
                // afterwards, so it may destroy this timer.
                auto run = std::exchange(m_action, nullptr);
                if (run)
                    run();
            }
        });
        // A time already past still goes through the event loop, with a zero wait, so the caller
        // holds the timer before the action runs.
        if (!arm(when, tolerance))
            m_timer->start(0);
    }

    void invalidate() override {
        m_timer->stop();
        m_action = nullptr;
    }

private:
    // Waits for the next piece of the time left; false when `when` has come.
    bool arm(TimePoint when, Seconds tolerance) {
        const Seconds remaining = when - noxa::systemNow();
        if (remaining.count() <= 0)
            return false;
        // A time 1500 s away is waited for in pieces of 600, 600 and 300 s.
        const Seconds wait = std::min(remaining, QtRunLoop::longestWait);
        m_timer->setTimerType(timerType(wait, tolerance));
        m_timer->start(milliseconds(wait));
        return true;
    }

    std::unique_ptr<QTimer> m_timer;
    std::function<void()> m_action;
};

}  // namespace

QtRunLoop::QtRunLoop()
    : m_context(std::make_unique<QObject>()), m_pool(std::make_unique<QThreadPool>()) {}

QtRunLoop::~QtRunLoop() {
    m_pool->waitForDone();
}

TimePoint QtRunLoop::now() const {
    return noxa::systemNow();
}

std::unique_ptr<Timer> QtRunLoop::scheduleAt(TimePoint when, Seconds tolerance,
                                             std::function<void()> action) {
    auto timer = std::make_unique<QtTimer>();
    timer->startAt(when, tolerance, std::move(action));
    return timer;
}

std::unique_ptr<Timer> QtRunLoop::scheduleRepeating(Seconds interval, Seconds tolerance,
                                                    std::function<void()> action) {
    auto timer = std::make_unique<QtTimer>();
    timer->startRepeating(interval, tolerance, std::move(action));
    return timer;
}

void QtRunLoop::post(std::function<void()> action) {
    QMetaObject::invokeMethod(
        m_context.get(), [action = std::move(action)] { action(); }, Qt::QueuedConnection);
}

void QtRunLoop::runInBackground(std::function<std::function<void()>()> work) {
    QObject* context = m_context.get();
    m_pool->start([context, work = std::move(work)] {
        // Made on a worker thread but run in the context's thread; an empty function means there
        // is nothing to deliver.
        std::function<void()> then = work();
        if (!then)
            return;
        QMetaObject::invokeMethod(
            context, [then = std::move(then)] { then(); }, Qt::QueuedConnection);
    });
}

}  // namespace nocturo
