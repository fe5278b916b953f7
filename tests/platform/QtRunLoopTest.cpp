/*
 * Checks QtRunLoop's timers, posted actions and background work against a real Qt event loop.
 * Scheduling or posting only queues an action; it runs once runUntil delivers events, so each test
 * sets things up first, then waits for a flag or count that the actions change. To show that
 * something does not happen, a test waits for a later marker action and then looks.
 */
#include "platform/qt/QtRunLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <thread>
#include <vector>

#include "tests/platform/EventLoop.h"

namespace nocturo {
namespace {

// The application object's thread counts as the main one, so a QCoreApplication must exist before
// this is called.
bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(QtRunLoopTest, OneShotTimersFireInTimeOrderAndNeverEarly) {
    QtRunLoop loop;
    const TimePoint start = loop.now();
    // Scheduled out of order; a time point already passed fires first.
    const struct {
        double offset;
        int tag;
    } cases[] = {{0.06, 3}, {0.02, 1}, {-5.0, 0}, {0.04, 2}};
    std::vector<int> fired;
    // The handles are kept until the end because destroying a Timer cancels it.
    std::vector<std::unique_ptr<Timer>> timers;
    for (const auto& row : cases) {
        const TimePoint when = start + Seconds(row.offset);
        // `when` and `row` are copied, since both are gone by the time the timer fires.
        timers.push_back(loop.scheduleAt(when, Seconds(0.001), [&fired, &loop, when, row] {
            EXPECT_GE(loop.now(), when) << "timer " << row.tag << " fired early";
            fired.push_back(row.tag);
        }));
    }
    EXPECT_TRUE(fired.empty()) << "a timer fired inside scheduleAt";

    ASSERT_TRUE(runUntil([&] { return fired.size() == 4; }));
    EXPECT_EQ(fired, (std::vector<int>{0, 1, 2, 3}));
}

TEST(QtRunLoopTest, InvalidatedAndDestroyedTimersDoNotFire) {
    QtRunLoop loop;
    bool invalidatedFired = false;
    bool destroyedFired = false;
    bool done = false;
    auto invalidated =
        loop.scheduleAt(loop.now() + Seconds(0.01), Seconds(0), [&] { invalidatedFired = true; });
    auto destroyed =
        loop.scheduleRepeating(Seconds(0.01), Seconds(0), [&] { destroyedFired = true; });
    // Due at 50 ms, well after the 10 ms of the other two, so they would have fired before the
    // wait ends.
    auto marker = loop.scheduleAt(loop.now() + Seconds(0.05), Seconds(0), [&] { done = true; });

    invalidated->invalidate();
    destroyed.reset();
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_FALSE(invalidatedFired);
    EXPECT_FALSE(destroyedFired);
}

TEST(QtRunLoopTest, RepeatingTimerFiresUntilInvalidated) {
    QtRunLoop loop;
    int count = 0;
    std::unique_ptr<Timer> repeating;
    // The handle is declared beforehand so that the action can reach it by reference and stop its
    // own timer.
    repeating = loop.scheduleRepeating(Seconds(0.01), Seconds(0), [&] {
        if (++count == 3)
            repeating->invalidate();
    });
    bool done = false;
    ASSERT_TRUE(runUntil([&] { return count == 3; }));
    // Fifty more milliseconds cover about five periods, enough for an unwanted fourth run to show.
    auto marker = loop.scheduleAt(loop.now() + Seconds(0.05), Seconds(0), [&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_EQ(count, 3);
}

TEST(QtRunLoopTest, TimerMayBeDestroyedByItsOwnAction) {
    QtRunLoop loop;
    std::unique_ptr<Timer> once;
    std::unique_ptr<Timer> repeating;
    int onceRuns = 0;
    int repeatingRuns = 0;
    // The action destroys the timer that is running it. It must not run inside scheduleAt: `once`
    // would still be empty at the reset and be filled by the assignment afterwards, so the wait
    // below would never end well.
    once = loop.scheduleAt(loop.now(), Seconds(0), [&] {
        ++onceRuns;
        once.reset();
    });
    repeating = loop.scheduleRepeating(Seconds(0.01), Seconds(0), [&] {
        ++repeatingRuns;
        repeating.reset();
    });
    ASSERT_TRUE(runUntil([&] { return !once && !repeating; }));
    EXPECT_EQ(onceRuns, 1);
    EXPECT_EQ(repeatingRuns, 1);
}

TEST(QtRunLoopTest, PostedWorkRunsLaterInOrderOnTheMainThread) {
    QtRunLoop loop;
    std::vector<int> ran;
    bool allOnMain = true;
    for (int i = 1; i <= 3; ++i) loop.post([&ran, i] { ran.push_back(i); });
    std::thread other([&] {
        loop.post([&] {
            allOnMain = onMainThread();
            ran.push_back(4);
        });
    });
    // Joining before any event is delivered puts the other thread's action behind the first three,
    // which makes the expected order certain.
    other.join();
    EXPECT_TRUE(ran.empty()) << "post ran its action at once";

    ASSERT_TRUE(runUntil([&] { return ran.size() == 4; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(allOnMain);
}

TEST(QtRunLoopTest, BackgroundWorkComesBackOnTheMainThread) {
    QtRunLoop loop;
    // Both flags start at the value that fails, so work that never ran cannot pass.
    bool workOnMain = true;
    bool continuationOnMain = false;
    int result = 0;
    loop.runInBackground([&] {
        workOnMain = onMainThread();
        int computed = 6;
        computed *= 7;
        // `computed` is copied because the work's frame has ended when the continuation runs.
        // `result` is set last, as the wait below ends on it.
        return std::function<void()>([&, computed] {
            continuationOnMain = onMainThread();
            result = computed;
        });
    });
    ASSERT_TRUE(runUntil([&] { return result != 0; }));
    EXPECT_FALSE(workOnMain);
    EXPECT_TRUE(continuationOnMain);
    EXPECT_EQ(result, 42);
}

TEST(QtRunLoopTest, ContinuationsPendingAtDestructionAreDropped) {
    bool ran = false;
    {
        QtRunLoop loop;
        loop.runInBackground([&] { return std::function<void()>([&] { ran = true; }); });
        loop.post([&] { ran = true; });
    }
    bool done = false;
    // The loop above is gone before events were delivered. This one's action is queued later, so
    // leftovers posted earlier would run ahead of it and set `ran`.
    QtRunLoop other;
    other.post([&] { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace nocturo
