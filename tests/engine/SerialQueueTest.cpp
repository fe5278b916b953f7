/*
 * Checks a queue that runs one item at a time: its work first, then the continuation that the work
 * returned, and only then the next item's work. Both steps pass through a fake run loop, so
 * draining the loop drives the queue, and the order of the log entries is the evidence.
 */
#include "engine/SerialQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fake/FakeRunLoop.h"
#include "tests/engine/TestSupport.h"

namespace nocturo {
namespace {

using Log = std::vector<std::string>;

// An item that notes its work and its continuation.
SerialQueue::Work item(Log& log, const std::string& name) {
    // The name is copied into both functions because they run after this call has returned. The
    // log is held by reference and has to outlive them.
    return [&log, name] {
        log.push_back(name + " work");
        return std::function<void()>([&log, name] { log.push_back(name + " then"); });
    };
}

TEST(SerialQueueTest, RunsInSubmissionOrderEachContinuationBeforeTheNextWork) {
    for (const bool immediate : {false, true}) {
        SCOPED_TRACE(immediate ? "work runs at once" : "work runs when drained");
        FakeRunLoop loop(test::kStart);
        loop.setBackgroundImmediate(immediate);
        SerialQueue queue(loop);
        Log log;
        queue.submit(item(log, "a"));
        queue.submit(item(log, "b"));
        queue.submit(item(log, "c"));
        // Even work that may run at once waits for the item before it to come back.
        EXPECT_EQ(log, immediate ? Log{"a work"} : Log{});
        EXPECT_TRUE(queue.busy());

        loop.drain();
        EXPECT_EQ(log, (Log{"a work", "a then", "b work", "b then", "c work", "c then"}));
        EXPECT_FALSE(queue.busy());
    }
}

TEST(SerialQueueTest, WorkWithoutAContinuationStillLetsTheNextOneRun) {
    FakeRunLoop loop(test::kStart);
    SerialQueue queue(loop);
    Log log;
    queue.submit([&log] {
        log.push_back("quiet work");
        // Calling an empty std::function throws std::bad_function_call, so the queue has to look
        // before it calls and still move on to "b".
        return std::function<void()>();
    });
    queue.submit(item(log, "b"));
    loop.drain();
    EXPECT_EQ(log, (Log{"quiet work", "b work", "b then"}));
}

TEST(SerialQueueTest, DestroyingTheQueueDropsWhatIsPending) {
    FakeRunLoop loop(test::kStart);
    loop.setBackgroundImmediate(true);
    auto queue = std::make_unique<SerialQueue>(loop);
    Log log;
    queue->submit(item(log, "a"));  // runs now; its continuation is posted
    queue->submit(item(log, "b"));  // waits
    queue.reset();
    loop.drain();
    EXPECT_EQ(log, Log{"a work"});
}

TEST(SerialQueueTest, AContinuationMayDestroyItsOwnQueue) {
    FakeRunLoop loop(test::kStart);
    auto queue = std::make_unique<SerialQueue>(loop);
    Log log;
    queue->submit([&] {
        log.push_back("a work");
        return std::function<void()>([&] {
            log.push_back("a then");
            // The queue goes away while its own continuation is still running, so the code that
            // called it must not touch the queue's members afterwards. The waiting "b" is dropped
            // with it.
            queue.reset();
        });
    });
    queue->submit(item(log, "b"));
    loop.drain();
    EXPECT_EQ(log, (Log{"a work", "a then"}));
    EXPECT_EQ(queue, nullptr);
}

TEST(SerialQueueTest, WorkSubmittedFromAContinuationGoesLast) {
    FakeRunLoop loop(test::kStart);
    SerialQueue queue(loop);
    Log log;
    queue.submit([&] {
        log.push_back("a work");
        return std::function<void()>([&] {
            log.push_back("a then");
            // "b" is already waiting when "a" comes back, so "c" lines up behind it rather than
            // running straight after its submitter.
            queue.submit(item(log, "c"));
        });
    });
    queue.submit(item(log, "b"));
    loop.drain();
    EXPECT_EQ(log, (Log{"a work", "a then", "b work", "b then", "c work", "c then"}));
}

}  // namespace
}  // namespace nocturo
