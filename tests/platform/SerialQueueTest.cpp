// The serial queue on the Qt loop, whose background work runs on a pool of threads.
#include "engine/SerialQueue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/qt/QtRunLoop.h"
#include "tests/platform/EventLoop.h"

namespace nocturo {
namespace {

bool onMainThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(QtSerialQueueTest, ItemsRunOneAtATimeInOrderOffTheMainThread) {
    QtRunLoop loop;
    SerialQueue queue(loop);
    constexpr int count = 24;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> workOnMain{false};
    std::vector<int> started;  // appended by one item at a time, if the queue keeps its promise
    std::vector<int> finished;
    bool continuationsOnMain = true;
    for (int i = 0; i < count; ++i) {
        queue.submit([&, i] {
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            if (onMainThread())
                workOnMain = true;
            started.push_back(i);
            // Long enough that a second thread of the pool would be caught inside.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            inside.fetch_sub(1);
            return std::function<void()>([&, i] {
                continuationsOnMain = continuationsOnMain && onMainThread();
                finished.push_back(i);
            });
        });
    }
    ASSERT_TRUE(runUntil([&] { return finished.size() == count; }));
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(workOnMain);
    EXPECT_TRUE(continuationsOnMain);
    std::vector<int> expected;
    expected.reserve(count);
    for (int i = 0; i < count; ++i) expected.push_back(i);
    EXPECT_EQ(started, expected);
    EXPECT_EQ(finished, expected);
    EXPECT_FALSE(queue.busy());
}

TEST(QtSerialQueueTest, AQueueDestroyedWhileItsItemRunsDropsTheRest) {
    QtRunLoop loop;
    auto queue = std::make_unique<SerialQueue>(loop);
    std::atomic<bool> release{false};
    std::atomic<bool> running{false};
    std::atomic<int> worked{0};
    bool continued = false;
    queue->submit([&] {
        running = true;
        loop.post([] {});  // wakes the main thread's wait
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++worked;
        return std::function<void()>([&] { continued = true; });
    });
    queue->submit([&] {
        ++worked;
        return std::function<void()>([&] { continued = true; });
    });
    ASSERT_TRUE(runUntil([&] { return running.load(); }));
    queue.reset();
    release = true;

    ASSERT_TRUE(runUntil([&] { return worked == 1; }));
    // Time for a continuation, or the next item, to show up if the queue failed to drop them.
    bool waited = false;
    QTimer::singleShot(100, [&] { waited = true; });
    ASSERT_TRUE(runUntil([&] { return waited; }));
    EXPECT_EQ(worked, 1);
    EXPECT_FALSE(continued);
}

}  // namespace
}  // namespace nocturo
