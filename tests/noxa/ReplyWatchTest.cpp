/*
 * Checks what ends a ReplyWatch's wait for one request: its own reply, the deadline, the serving
 * app's lock being let go, or the mailbox folder being moved away. Each test creates a TestApp
 * first, because the folder has to be there before it can be opened, then starts a watch for a
 * random id. The TestApp has no handler, so replies come only where a test sends them. A deadline
 * one hour off means something else has to end the wait; a test that hangs there missed its
 * wake-up.
 */
#include "noxa/ReplyWatch.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/noxa/MailboxFixture.h"
#include "tests/noxa/TestApp.h"

namespace noxa {
namespace {

namespace fs = std::filesystem;
using testing::TestApp;
using Clock = ReplyWatch::Clock;

class ReplyWatchTest : public testing::MailboxFixture {
protected:
    // A reply as the app writes it, to a request it never saw.
    static Reply reply(const Uuid& id, std::string message) {
        return Reply{.id = id,
                     .code = ReplyCode::ok,
                     .message = std::move(message),
                     .state = AppState::make(std::nullopt, LidHint::notLaptop, std::nullopt, 0,
                                             fromUnixSeconds(1781274000))};
    }
};

TEST_F(ReplyWatchTest, WaitsForItsOwnReplyAndRemovesItsWakePipe) {
    TestApp app(mailbox(), nullptr);
    MailboxFolderResult folder = mailbox().open();
    ASSERT_TRUE(folder);
    const Uuid id = Uuid::random();
    // The pipe carries the request's id in its name, so two helpers waiting at once each have
    // their own.
    const fs::path wake = box() / "replies" / ("." + id.text() + ".wake");
    {
        ReplyWatch watch(app.mailbox(), *folder, id);
        EXPECT_TRUE(fs::is_fifo(wake));
        // Another helper's reply ends nothing.
        app.send(reply(Uuid::random(), "Theirs."));
        // Only the 30 ms deadline can end this wait, as the reply just sent carries another id.
        EXPECT_EQ(watch.wait(Clock::now() + std::chrono::milliseconds(30)), std::nullopt);
        // One in place before the wait is found at once, the wait being far off.
        app.send(reply(id, "Mine."));
        const std::optional<Reply> mine = watch.wait(Clock::now() + std::chrono::hours(1));
        ASSERT_TRUE(mine);
        EXPECT_EQ(mine->message, "Mine.");
        EXPECT_FALSE(watch.folderMoved());
    }
    EXPECT_FALSE(fs::exists(wake));
}

TEST_F(ReplyWatchTest, AnAppThatQuitEndsTheWaitWithItsReplyIfItWroteOne) {
    for (bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "answered, then quit" : "quit without answering");
        TestApp app(mailbox(), nullptr);
        MailboxFolderResult folder = mailbox().open();
        ASSERT_TRUE(folder);
        const Uuid id = Uuid::random();
        ReplyWatch watch(app.mailbox(), *folder, id);
        if (answered)
            app.send(reply(id, "Done, then gone."));
        // The lock goes before the wait begins, so the watch has to look for a reply as well as at
        // the lock: the first round gives nullopt, the second the reply already in place.
        app.dropLock();
        const std::optional<Reply> got = watch.wait(Clock::now() + std::chrono::hours(1));
        EXPECT_EQ(got.has_value(), answered);
    }
}

TEST_F(ReplyWatchTest, AFolderMovedAwayEndsTheWaitAndTheReplyIsLookedForAtThePath) {
    TestApp app(mailbox(), nullptr);
    MailboxFolderResult folder = mailbox().open();
    ASSERT_TRUE(folder);
    const Uuid id = Uuid::random();
    ReplyWatch watch(app.mailbox(), *folder, id);
    // The watch was built on the folder that now lies at scratch()/moved; prepare() then makes a
    // different folder at the old path.
    fs::rename(box(), scratch() / "moved");
    ASSERT_TRUE(mailbox().prepare());
    EXPECT_EQ(watch.wait(Clock::now() + std::chrono::hours(1)), std::nullopt);
    EXPECT_TRUE(watch.folderMoved());
    // The app writes by path, into the folder it serves now.
    ASSERT_TRUE(mailbox().send(reply(id, "At the path.")));
    const std::optional<Reply> got = watch.wait(Clock::now() + std::chrono::hours(1));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->message, "At the path.");
}

}  // namespace
}  // namespace noxa
