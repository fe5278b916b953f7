/*
 * Drives a Notifier against a fake notification center and a capturing log, then checks what each
 * of them received. Permission requests and posts go to the center, which answers through
 * completions, and a refusal or failure ends as an info line under "notify". The fake answers
 * within the call unless told to defer, so just the threading test has to release the completions
 * itself.
 */
#include "engine/Notifier.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/Uuid.h"
#include "platform/fake/CapturingLog.h"
#include "platform/fake/FakeNotificationCenter.h"

namespace nocturo {
namespace {

struct NotifierTest : testing::Test {
    FakeNotificationCenter center;
    CapturingLog log;
    // Declared last, so it is built after the center and the log it is given, and destroyed before
    // them.
    Notifier notifier{center, log};
};

TEST_F(NotifierTest, AsksForPermissionOncePerRun) {
    EXPECT_FALSE(notifier.asked());
    notifier.requestPermissionIfNeeded();
    notifier.requestPermissionIfNeeded();
    EXPECT_TRUE(notifier.asked());
    EXPECT_EQ(center.authorizationRequests(), 1);
    EXPECT_TRUE(log.messages("notify").empty());
}

TEST_F(NotifierTest, LogsTheAnswerToThePermissionRequest) {
    struct Case {
        bool granted;
        std::optional<std::string> error;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {true, std::nullopt, std::nullopt},
        {false, std::nullopt, "Notifications declined"},
        {false, "The service is not running.",
         "Notifications unavailable: The service is not running."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.value_or("none"));
        // A Notifier asks once per run, so every case needs its own; a shared one would ask for
        // the first row and then stay silent.
        FakeNotificationCenter fresh;
        CapturingLog lines;
        Notifier asker(fresh, lines);
        // The answer has to be set before the request, because the fake completes it during the
        // call.
        fresh.answerAuthorization(c.granted, c.error);
        asker.requestPermissionIfNeeded();
        if (c.line) {
            EXPECT_EQ(lines.lines(),
                      (std::vector<CapturingLog::Line>{{"notify", LogLevel::info, *c.line}}));
        } else {
            EXPECT_TRUE(lines.lines().empty());
        }
    }
}

TEST_F(NotifierTest, PostsAtOnceUnderFreshIdentifiersWithoutAsking) {
    notifier.post("Your computer can sleep again", "Nocturo's timer ended.");
    notifier.post("Your computer can sleep again", "Nocturo's timer ended.");
    ASSERT_EQ(center.posted().size(), 2u);
    EXPECT_EQ(center.posted()[0].title, "Your computer can sleep again");
    EXPECT_EQ(center.posted()[0].body, "Nocturo's timer ended.");
    EXPECT_TRUE(noxa::Uuid::parse(center.posted()[0].identifier).has_value());
    EXPECT_NE(center.posted()[0].identifier, center.posted()[1].identifier);
    EXPECT_EQ(center.authorizationRequests(), 0);
}

TEST_F(NotifierTest, RefusedPostIsLogged) {
    center.failPosts("Notifications are not allowed.");
    notifier.post("t", "b");
    EXPECT_TRUE(
        log.contains("notify", LogLevel::info, "Could not post: Notifications are not allowed."));
}

TEST_F(NotifierTest, CompletionsMayArriveOnAnotherThread) {
    // Deferred completions wait for completeAll, so one request and 20 posts all finish on the
    // other thread: 1 + 20 = 21 notify lines, written while this thread adds 20 of its own.
    center.setDeferred(true);
    center.answerAuthorization(false);
    center.failPosts("busy");
    notifier.requestPermissionIfNeeded();
    for (int i = 0; i < 20; ++i) notifier.post("t", "b");
    std::thread other([&] { center.completeAll(); });
    for (int i = 0; i < 20; ++i) log.write("session", LogLevel::info, "main thread");
    // The counts are read after the join, when nothing writes to the log any more.
    other.join();
    EXPECT_EQ(log.messages("notify").size(), 21u);
    EXPECT_EQ(log.messages("session").size(), 20u);
}

}  // namespace
}  // namespace nocturo
