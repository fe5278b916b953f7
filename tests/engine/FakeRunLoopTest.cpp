/*
 * Drives a run loop by hand and checks the order in which it runs its callbacks. Moving the clock
 * with advance fires timers on the way, while sleep moves the clock and leaves overdue work for
 * drain. The callbacks append to a local vector or count, which is compared at the end.
 */
#include "platform/fake/FakeRunLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/TestSupport.h"

namespace nocturo {
namespace {

using noxa::Seconds;

TEST(FakeRunLoopTest, DueTimersFireInTimeOrderWithTheClockAtTheirDueTime) {
    FakeRunLoop loop(test::kStart);
    std::vector<std::string> fired;
    // Scheduled before the early timer, so a loop that fired in order of creation would fail here.
    auto late = loop.scheduleAt(test::kStart + Seconds(5), Seconds(0), [&] {
        fired.push_back("late@" + std::to_string((loop.now() - test::kStart).count()));
    });
    auto early = loop.scheduleAt(test::kStart + Seconds(2), Seconds(0), [&] {
        fired.push_back("early@" + std::to_string((loop.now() - test::kStart).count()));
    });
    auto tie =
        loop.scheduleAt(test::kStart + Seconds(5), Seconds(0), [&] { fired.push_back("tie"); });
    loop.advance(Seconds(10));
    // std::to_string prints six decimals for a floating-point count. The tie shares the
    // five-second due time and follows the timer scheduled before it.
    EXPECT_EQ(fired, (std::vector<std::string>{"early@2.000000", "late@5.000000", "tie"}));
    EXPECT_EQ(loop.now(), test::kStart + Seconds(10));
    EXPECT_TRUE(loop.timers().empty());
}

TEST(FakeRunLoopTest, RepeatingTimerReArmsUntilInvalidatedFromItsOwnAction) {
    FakeRunLoop loop(test::kStart);
    int count = 0;
    std::unique_ptr<Timer> timer;
    timer = loop.scheduleRepeating(Seconds(15), Seconds(2), [&] {
        // Destroys the timer from inside its own action. Left armed, it would fire six times in
        // 100 seconds.
        if (++count == 3)
            timer.reset();
    });
    loop.advance(Seconds(100));
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(loop.timers().empty());
}

TEST(FakeRunLoopTest, SleepMovesTheClockAndDrainRunsWhatIsOverdue) {
    FakeRunLoop loop(test::kStart);
    std::vector<std::string> ran;
    auto timer =
        loop.scheduleAt(test::kStart + Seconds(60), Seconds(0), [&] { ran.push_back("timer"); });
    loop.sleep(Seconds(3600));
    EXPECT_TRUE(ran.empty());
    loop.post([&] { ran.push_back("posted"); });
    loop.runInBackground([&] {
        ran.push_back("work");
        return std::function<void()>([&] { ran.push_back("continuation"); });
    });
    // Neither post nor runInBackground runs its closure on the spot.
    EXPECT_EQ(ran.size(), 0u);
    loop.drain();
    EXPECT_EQ(ran, (std::vector<std::string>{"posted", "work", "continuation", "timer"}));
}

TEST(FakeRunLoopTest, InvalidatedTimerNeverFires) {
    FakeRunLoop loop(test::kStart);
    bool fired = false;
    auto timer = loop.scheduleAt(test::kStart + Seconds(1), Seconds(0), [&] { fired = true; });
    timer->invalidate();
    loop.advance(Seconds(2));
    EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace nocturo
