/*
 * Runs a mailbox server on real files in a temporary folder, with a fake clock, a fake folder
 * watcher and a captured log. Tests put request files or damage into the folder, then trigger the
 * server by a watcher event, a direct scan or the passing of time. They judge it by the files left
 * on disk, by the requests the handler recorded and by the counts its callbacks keep. The owner's
 * state is written after start and again from the prepared callback, which is how a mended mailbox
 * gets its state back.
 */
#include "engine/MailboxServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "platform/fake/CapturingLog.h"
#include "platform/fake/FakeDirectoryWatcher.h"
#include "platform/fake/FakeRunLoop.h"
#include "tests/engine/TestSupport.h"

namespace nocturo {
namespace {

namespace fs = std::filesystem;
using noxa::Request;
using noxa::Seconds;

// Tells a folder from a later one of the same name. Gives 0 when the path cannot be read.
std::uint64_t inodeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_ino);
}

// Looks at the path itself and does not follow a link. The mask drops the file type and keeps the
// mode bits, so a private folder compares equal to 0700.
unsigned permissionsOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// The state an owner of the server writes: the session keeper's, in the app.
noxa::AppState ownState(TimePoint now) {
    // Two states made here differ in their time alone, so updatedAt shows which write is on disk,
    // and two made at the same loop time compare equal.
    return noxa::AppState::make(std::nullopt, noxa::LidHint::notLaptop, std::nullopt, 4242, now);
}

// The server comes last because it is built from the members above and its callbacks use them.
// Building it does not start it, so a test can first arrange the folder, a lock or a refusing
// watcher.
struct MailboxServerTest : testing::Test {
    test::TempDir temp;
    noxa::Mailbox mailbox{temp.path() + "/mailbox"};
    FakeRunLoop loop{test::kStart};
    FakeDirectoryWatcher watcher;
    CapturingLog log;
    std::vector<Request> handled;
    // What the handler does before it answers, for a slow one.
    std::function<void(const Request&)> whileHandling;
    int prepared = 0;
    int lost = 0;
    std::vector<noxa::MailboxError> unusable;
    int checked = 0;
    MailboxServer server{
        loop,
        watcher,
        log,
        mailbox,
        [this](const Request& r) -> std::optional<noxa::Reply> {
            handled.push_back(r);
            if (whileHandling)
                whileHandling(r);
            // No value means no reply file, though the request still counts as handled.
            if (r.action == Request::Action::update)
                return std::nullopt;
            noxa::Reply reply;
            reply.id = r.id;
            reply.message = "done";
            reply.state = ownState(loop.now());
            return reply;
        },
        {.prepared =
             [this] {
                 // Not called for the first start, which is why start below writes the state
                 // itself. It runs when the server has had to mend the mailbox.
                 ++prepared;
                 writeState();
             },
         .lost = [this] { ++lost; },
         .unusable = [this](const noxa::MailboxError& e) { unusable.push_back(e); },
         .checked = [this] { ++checked; }}};

    // The owner writes its first state once the server has started, as the agents' requests do.
    void start() {
        server.start();
        writeState();
    }
    // May fail, as the owner's write may: into an unsafe folder, say.
    void writeState() { (void)server.writeState(ownState(loop.now())); }

    std::string requests() const { return mailbox.requestsDirectory(); }

    // Sends a request dated age seconds before the loop's clock; a negative age dates it ahead.
    // The watcher is not told, so the caller has to notify, scan or advance before expecting an
    // answer.
    Request drop(Seconds age, Request::Action action = Request::Action::on) {
        Request r = test::request(action, loop.now() - age);
        EXPECT_TRUE(mailbox.send(r).ok());
        return r;
    }
    bool answered(const Request& r) const { return mailbox.reply(r.id).has_value(); }
};

TEST_F(MailboxServerTest, StartPreparesThePrivateFolderAndAnswersWhatWaits) {
    ASSERT_TRUE(mailbox.prepare().ok());
    // Sent before the server starts and without an event, so it is start itself that must look for
    // waiting files.
    const Request waiting = drop(Seconds(3));

    start();
    EXPECT_TRUE(server.isWatching());
    EXPECT_EQ(server.watchedInode(), inodeOf(requests()));
    EXPECT_EQ(permissionsOf(mailbox.directory()), 0700u);
    EXPECT_TRUE(answered(waiting));
    EXPECT_EQ(test::fileCount(requests()), 0);

    // The single repeating timer is the health check.
    ASSERT_EQ(loop.repeatingTimers().size(), 1u);
    EXPECT_EQ(loop.repeatingTimers()[0].interval, Seconds(30));
    EXPECT_EQ(loop.repeatingTimers()[0].tolerance, Seconds(5));
}

TEST_F(MailboxServerTest, AnswersOnlyFreshRequestsAndDeletesEveryFile) {
    struct Case {
        double age;  // negative: dated in the future
        bool answered;
    };
    // Both limits are inclusive: 15 seconds old is answered and 16 is not, 60 seconds ahead is
    // answered and 61 is not. A refused request loses its file too and leaves a log line in place
    // of a reply.
    const Case cases[] = {{15, true}, {16, false}, {-60, true}, {-61, false}, {0, true}};
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        const Request r = drop(Seconds(c.age));
        watcher.notify(requests());
        EXPECT_EQ(answered(r), c.answered);
        EXPECT_EQ(test::fileCount(requests()), 0);
        EXPECT_EQ(log.contains("mailbox", LogLevel::info, "Skipped stale request " + r.id.text()),
                  !c.answered);
    }
}

TEST_F(MailboxServerTest, TheTimingsGivenSetTheFreshnessAndTheHealthInterval) {
    const noxa::Mailbox other{temp.path() + "/other"};
    int otherChecks = 0;
    // Shares the loop and the watcher with the fixture's server, which is not started here, so the
    // one repeating timer belongs to this server.
    MailboxServer quick(
        loop, watcher, log, other,
        [&](const Request& r) -> std::optional<noxa::Reply> {
            noxa::Reply reply;
            reply.id = r.id;
            reply.state = ownState(loop.now());
            return reply;
        },
        {.checked = [&] { ++otherChecks; }}, std::nullopt,
        noxa::Timings::parse("freshness=2,health=0.5"));
    quick.start();
    (void)quick.writeState(ownState(loop.now()));
    EXPECT_EQ(quick.healthInterval(), Seconds(0.5));
    ASSERT_EQ(loop.repeatingTimers().size(), 1u);
    EXPECT_EQ(loop.repeatingTimers()[0].interval, Seconds(0.5));

    // The given freshness moves the limit on age alone: 15 seconds, fine by default, is now stale,
    // while a date 60 seconds ahead still passes.
    const struct {
        double age;
        bool answered;
    } cases[] = {{2, true}, {2.5, false}, {15, false}, {-60, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        const Request r = test::request(Request::Action::on, loop.now() - Seconds(c.age));
        ASSERT_TRUE(other.send(r).ok());
        watcher.notify(other.requestsDirectory());
        EXPECT_EQ(other.reply(r.id).has_value(), c.answered);
    }
    loop.advance(Seconds(0.5));
    EXPECT_EQ(otherChecks, 1);
    // One more second holds two checks, at 1.0 and 1.5, which makes three.
    loop.advance(Seconds(1));
    EXPECT_EQ(otherChecks, 3);
}

TEST_F(MailboxServerTest, UnreadableFileIsDeletedWithoutReply) {
    start();
    // The name has the form of a UUID, so it is the content that makes the file unreadable. With
    // no request parsed there is nothing to hand to the handler.
    std::ofstream(requests() + "/0F6A52C4-7D1E-4B8A-9C3F-2E5D7A1B4C60.json") << "{ not json";
    watcher.notify(requests());
    EXPECT_EQ(test::fileCount(requests()), 0);
    EXPECT_EQ(test::fileCount(mailbox.repliesDirectory()), 0);
    EXPECT_TRUE(handled.empty());
}

TEST_F(MailboxServerTest, TwoRequestsAreAnsweredInListingOrder) {
    start();
    // Sent first although it is the newer one, so handling in order of sending would fail: the
    // request with the older date goes first.
    const Request newer = drop(Seconds(1));
    const Request older = drop(Seconds(2));
    watcher.notify(requests());
    ASSERT_EQ(handled.size(), 2u);
    EXPECT_EQ(handled[0].id, older.id);
    EXPECT_EQ(handled[1].id, newer.id);
    EXPECT_TRUE(answered(older));
    EXPECT_TRUE(answered(newer));
}

TEST_F(MailboxServerTest, RequestWithoutImmediateReplyWritesNoFile) {
    start();
    const Request update = drop(Seconds(0), Request::Action::update);
    watcher.notify(requests());
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_FALSE(answered(update));
    EXPECT_EQ(test::fileCount(requests()), 0);
}

TEST_F(MailboxServerTest, DeletedMailboxIsRecreatedAndWatchedAtTheNextHealthCheck) {
    start();
    fs::remove_all(mailbox.directory());

    // The watcher was told nothing of the deletion, so the health check has to find it by looking
    // at the disk.
    loop.advance(Seconds(30));
    EXPECT_EQ(permissionsOf(mailbox.directory()), 0700u);
    EXPECT_EQ(permissionsOf(requests()), 0700u);
    EXPECT_EQ(server.watchedInode(), inodeOf(requests()));
    // The watch on the deleted folder must be closed as well as a new one opened, or two would be
    // counted.
    EXPECT_EQ(watcher.openWatches(requests()), 1);

    const Request r = drop(Seconds(0));
    watcher.notify(requests());
    EXPECT_TRUE(answered(r));
}

TEST_F(MailboxServerTest, DamageToTheMailboxIsRepairedByTheNextHealthCheck) {
    const struct {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"mailbox deleted", [&] { fs::remove_all(mailbox.directory()); }},
        {"state file damaged", [&] { std::ofstream(mailbox.statePath()) << "garbage {"; }},
        {"state file deleted", [&] { fs::remove(mailbox.statePath()); }},
        {"replies deleted", [&] { fs::remove_all(mailbox.repliesDirectory()); }},
        {"lock file deleted", [&] { fs::remove(mailbox.lockPath()); }},
    };
    start();
    loop.advance(Seconds(30));
    EXPECT_EQ(prepared, 0);  // a sound mailbox is left alone
    EXPECT_EQ(watcher.watchesOpened(requests()), 1);

    // The cases run in turn on the same server, each on the mailbox the previous repair left.
    // Hence the comparison with the count before the damage, and the request at the end to show
    // that the mended mailbox still works.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = prepared;
        c.damage();
        loop.advance(Seconds(30));
        EXPECT_EQ(prepared, before + 1);
        EXPECT_TRUE(mailbox.readState().has_value());
        EXPECT_EQ(permissionsOf(mailbox.repliesDirectory()), 0700u);
        EXPECT_TRUE(mailbox.isServed());
        EXPECT_EQ(watcher.openWatches(requests()), 1);
        const Request r = drop(Seconds(0));
        watcher.notify(requests());
        EXPECT_TRUE(answered(r));
    }
    EXPECT_EQ(lost, 0);
}

// What another program may do to the mailbox's own files while the app runs.
struct Damage {
    const char* name;
    std::function<void(const noxa::Mailbox&)> make;
};

// Writes beside the file and renames over it, so the name passes to a new file without a moment of
// absence. Writing in place would keep the old file, and with it a lock held on it.
void replaceWith(const std::string& path, const std::string& content) {
    std::ofstream(path + ".other") << content;
    fs::rename(path + ".other", path);
}

TEST_F(MailboxServerTest, AChangeToTheLockOrStateFileIsUndoneAtOnce) {
    const Damage cases[] = {
        {"lock file deleted", [](const noxa::Mailbox& m) { fs::remove(m.lockPath()); }},
        {"lock file replaced", [](const noxa::Mailbox& m) { replaceWith(m.lockPath(), ""); }},
        {"lock file replaced by a link",
         [](const noxa::Mailbox& m) {
             fs::remove(m.lockPath());
             fs::create_symlink(m.directory() + "/elsewhere", m.lockPath());
         }},
        {"state file deleted", [](const noxa::Mailbox& m) { fs::remove(m.statePath()); }},
        {"state file damaged",
         [](const noxa::Mailbox& m) { std::ofstream(m.statePath()) << "garbage {"; }},
        {"state file replaced by one that says something else",
         [](const noxa::Mailbox& m) {
             // A well-formed state, so reading it without error is not enough: the server has to
             // compare it with the one it wrote itself.
             ASSERT_TRUE(m.write(noxa::AppState::make(std::nullopt, noxa::LidHint::safe, "timer",
                                                      4242, test::kStart)));
         }},
    };
    start();
    // The clock stands still during the cases, so the state the prepared callback writes carries
    // the same time and must equal this one.
    const std::optional<noxa::AppState> ours = mailbox.readState();
    ASSERT_TRUE(ours);
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = prepared;
        c.make(mailbox);
        // The folder's change event; no time passes.
        watcher.notify(mailbox.directory());
        EXPECT_EQ(prepared, before + 1);
        EXPECT_EQ(mailbox.readState(), ours);
        EXPECT_TRUE(mailbox.isServed());
        // symlink_status does not follow links, so a link left in the lock file's place would fail
        // here.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(mailbox.lockPath())));
        // A second copy still cannot take the folder.
        EXPECT_EQ(mailbox.lockServing().error().kind(), noxa::MailboxError::Kind::alreadyServed);
    }
    // The app's own writes change nothing more.
    const int before = prepared;
    // Written through the server, which therefore recognises the content when the event comes and
    // does not treat it as damage.
    writeState();
    watcher.notify(mailbox.directory());
    EXPECT_EQ(prepared, before);
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(MailboxServerTest, AStateThatCouldNotBeWrittenIsWrittenAtTheNextHealthCheck) {
    start();
    const std::string path = mailbox.statePath();
    std::stringstream earlier;
    // Keeps the text of the state from the start, to put back once the obstacle is gone.
    earlier << std::ifstream(path).rdbuf();
    // A folder in the way makes the write fail; then an earlier state of ours is back.
    fs::remove(path);
    fs::create_directories(path + "/in-the-way");
    loop.advance(Seconds(10));
    EXPECT_FALSE(server.writeState(ownState(loop.now())));
    fs::remove_all(path);
    std::ofstream(path) << earlier.str();
    watcher.notify(mailbox.directory());
    // The file holds a state this server did write, so the event alone does not make it write
    // again.
    EXPECT_EQ(mailbox.readState()->updatedAt, test::kStart);  // left to the health check

    loop.advance(Seconds(20));
    // The first health check comes at 10 + 20 = 30 seconds. The date is 30 and not the 10 of the
    // failed write, because the prepared callback makes a new state.
    EXPECT_EQ(mailbox.readState()->updatedAt, test::kStart + Seconds(30));
}

TEST_F(MailboxServerTest, ADeletedFolderIsMadeAgainAtOnce) {
    start();
    fs::remove_all(mailbox.directory());
    // No time passes after this, so neither the health check nor a retry timer can have made the
    // folder again.
    watcher.vanish(mailbox.directory());
    EXPECT_EQ(permissionsOf(requests()), 0700u);
    EXPECT_TRUE(mailbox.isServed());
    EXPECT_TRUE(mailbox.readState().has_value());
    EXPECT_EQ(watcher.openWatches(requests()), 1);
    EXPECT_EQ(watcher.openWatches(mailbox.directory()), 1);
    const Request r = drop(Seconds(0));
    watcher.notify(requests());
    EXPECT_TRUE(answered(r));
    EXPECT_FALSE(server.isRetrying());
}

struct DeepMailboxServerTest : MailboxServerTest {
    // A mailbox whose parent folder can vanish too, so that making it again fails for a while.
    std::string parent = temp.path() + "/parent";
    noxa::Mailbox deep{parent + "/mailbox"};
    // The prepared callback names the server it belongs to, which works because it is called only
    // once the server has been built and started.
    MailboxServer deepServer{
        loop, watcher, log, deep, [](const Request&) { return std::nullopt; }, {.prepared = [this] {
            (void)deepServer.writeState(ownState(loop.now()));
        }}};

    // Leaves the server in the middle of its retries: the mailbox was served, then vanished
    // together with its parent, so the first attempt to make it again has failed.
    void startDeep() {
        fs::create_directory(parent);
        deepServer.start();
        (void)deepServer.writeState(ownState(loop.now()));
        fs::remove_all(parent);
        watcher.vanish(deep.directory());
    }
};

TEST_F(DeepMailboxServerTest, AFolderThatCannotBeMadeYetIsTriedAgainEveryTenthOfASecond) {
    startDeep();
    EXPECT_TRUE(deepServer.isRetrying());
    // Covers the tries at 0.1, 0.2 and 0.3 seconds, which fail for want of the parent. The next
    // 0.05 reaches the try at 0.4, which succeeds.
    loop.advance(Seconds(0.35));
    EXPECT_FALSE(fs::exists(deep.directory()));
    fs::create_directory(parent);
    loop.advance(Seconds(0.05));
    EXPECT_TRUE(deep.isServed());
    EXPECT_TRUE(deep.readState().has_value());
    EXPECT_EQ(watcher.openWatches(deep.requestsDirectory()), 1);
    EXPECT_FALSE(deepServer.isRetrying());
    // Quiet while it was only a moment.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(DeepMailboxServerTest, TriesAgainForAFewSecondsThenLeavesItToTheHealthCheck) {
    startDeep();
    // Still trying at 4.9 seconds and finished by 5.1. The log stays empty until the server gives
    // up, and then gets one line for the whole series.
    loop.advance(Seconds(4.9));
    EXPECT_TRUE(deepServer.isRetrying());
    EXPECT_TRUE(log.lines().empty());
    loop.advance(Seconds(0.2));
    EXPECT_FALSE(deepServer.isRetrying());
    EXPECT_EQ(log.messages("mailbox").size(), 1u);
    // rfind from position 0 tests for a prefix, so the reason that follows the path is left open.
    EXPECT_EQ(log.messages("mailbox")[0].rfind("Mailbox unavailable: " + deep.directory(), 0), 0u)
        << log.messages("mailbox")[0];

    fs::create_directory(parent);
    // Brings the clock to 30.1 seconds, just past the health check at 30.
    loop.advance(Seconds(25));
    EXPECT_TRUE(deep.isServed());
    EXPECT_TRUE(deep.readState().has_value());
}

TEST_F(MailboxServerTest, AnUnsafeFolderIsReportedOnceUntilItIsSoundAgain) {
    ASSERT_TRUE(mailbox.prepare());
    fs::permissions(mailbox.directory(), fs::perms(0755));
    start();
    // The start and the checks at 30 and 60 seconds meet the same fault, yet the owner hears of it
    // once.
    loop.advance(Seconds(60));
    ASSERT_EQ(unusable.size(), 1u);
    EXPECT_EQ(unusable[0],
              noxa::MailboxError::unsafeFolder(mailbox.directory() + " is open to other users"));
    EXPECT_FALSE(server.isRetrying());  // it will not mend itself in a moment

    // One sound check in between resets the report, so the same fault later counts as new.
    fs::permissions(mailbox.directory(), fs::perms::owner_all);
    loop.advance(Seconds(30));
    EXPECT_TRUE(server.isWatching());
    // Opened to others again while served: noticed by the folder's change event.
    fs::permissions(mailbox.directory(), fs::perms(0755));
    watcher.notify(mailbox.directory());
    EXPECT_EQ(unusable.size(), 2u);
}

TEST_F(MailboxServerTest, TheServerHoldsTheMailboxLock) {
    EXPECT_FALSE(mailbox.isServed());
    start();
    EXPECT_TRUE(mailbox.isServed());
    // The attempt comes from the same process and is refused all the same, so the lock also keeps
    // two servers in one program apart.
    const noxa::MailboxLockResult second = mailbox.lockServing();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), noxa::MailboxError::Kind::alreadyServed);
}

TEST_F(MailboxServerTest, AServerGivenALockKeepsIt) {
    // Taken before the server exists and then moved into it. A server that tried to lock again
    // would meet this very lock and take the mailbox for another copy's, and lost would be 1.
    noxa::MailboxLockResult lock = mailbox.lockServing();
    ASSERT_TRUE(lock);
    MailboxServer given(
        loop, watcher, log, mailbox, [](const Request&) { return std::nullopt; },
        {.prepared = [this] { ++prepared; }, .lost = [this] { ++lost; }}, std::move(lock).value());
    given.start();
    writeState();
    loop.advance(Seconds(30));
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(prepared, 0);
    EXPECT_TRUE(given.isWatching());
    EXPECT_TRUE(mailbox.isServed());
}

TEST_F(MailboxServerTest, AnotherCopyThatTookTheMailboxOverStopsTheServer) {
    start();
    // The folder is deleted, and another copy makes it anew before the health check does.
    fs::remove_all(mailbox.directory());
    // The server's lock went with the deleted folder. The new lock file can therefore be locked,
    // although the server still holds the old one.
    noxa::MailboxLockResult other = mailbox.lockServing();
    ASSERT_TRUE(other);

    loop.advance(Seconds(30));
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(server.hasLost());
    EXPECT_FALSE(server.isWatching());
    // The loss is final: with the timer gone no later check can take the mailbox back, and the
    // direct scan below leaves the waiting request alone.
    EXPECT_TRUE(loop.repeatingTimers().empty());
    EXPECT_TRUE(log.contains("mailbox", LogLevel::error,
                             "Another copy of Nocturo took over " + mailbox.directory() +
                                 "; this copy stopped serving it."));

    // Its requests are the other copy's now.
    const Request r = drop(Seconds(0));
    server.scan();
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(test::fileCount(requests()), 1);
    EXPECT_EQ(lost, 1);
    // Nor is its owner told of health checks any more.
    EXPECT_EQ(checked, 0);
}

TEST_F(MailboxServerTest, EveryHealthCheckTellsTheOwner) {
    start();
    EXPECT_EQ(checked, 0);
    loop.advance(server.healthInterval());
    EXPECT_EQ(checked, 1);
    // A scan is no health check.
    server.scan();
    loop.advance(server.healthInterval());
    EXPECT_EQ(checked, 2);
}

TEST_F(MailboxServerTest, StartingWhileAnotherCopyServesStopsAtOnce) {
    // Held in a local to the end of the test, so that the mailbox counts as served when the server
    // starts.
    noxa::MailboxLockResult other = mailbox.lockServing();
    ASSERT_TRUE(other);
    const Request waiting = drop(Seconds(0));
    server.start();
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(server.isWatching());
    EXPECT_TRUE(loop.repeatingTimers().empty());
    EXPECT_TRUE(handled.empty());
    // The request is left for the copy that holds the lock.
    EXPECT_FALSE(answered(waiting));
}

TEST_F(MailboxServerTest, ARequestTakenBackBeforeItsTurnIsNotCarriedOut) {
    start();
    // The ages fix the order: two seconds old goes before one.
    const Request first = drop(Seconds(2));
    const Request second = drop(Seconds(1));
    // While the first is handled, the helper of the second stops waiting and takes it back.
    whileHandling = [&](const Request& r) {
        if (r.id == first.id) {
            EXPECT_TRUE(mailbox.removeRequest(second.id));
        }
    };
    watcher.notify(requests());
    // Both files were there when the event came, so the server has to find out again, when the
    // second one's turn comes, whether it still exists.
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].id, first.id);
    EXPECT_TRUE(answered(first));
    EXPECT_FALSE(answered(second));
}

TEST_F(MailboxServerTest, FreshnessIsJudgedWhenARequestIsTakenUp) {
    start();
    const Request slow = drop(Seconds(1));
    const Request waiting = drop(Seconds(0));
    // Handling the first takes long enough for the second to go stale.
    whileHandling = [&](const Request& r) {
        // Moves the clock without running timers. The waiting request was 0 seconds old when the
        // event came and is 16 when its turn comes, one past the limit.
        if (r.id == slow.id)
            loop.sleep(Seconds(16));
    };
    watcher.notify(requests());
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_FALSE(answered(waiting));
    EXPECT_TRUE(
        log.contains("mailbox", LogLevel::info, "Skipped stale request " + waiting.id.text()));
    EXPECT_EQ(test::fileCount(requests()), 0);
}

TEST_F(MailboxServerTest, RepliesNobodyCollectedGoAfterAMinuteOrAHalf) {
    start();
    // The minute is counted from the health check that first finds a reply, not from its writing.
    // This one is written at 0, found at 30 and removed at 90. The later one is written at 30,
    // just after that check, so it is found at 60 and removed at 120.
    const Request early = drop(Seconds(0));
    watcher.notify(requests());
    // A leftover temporary file ages by the same rule as a reply.
    std::ofstream(mailbox.repliesDirectory() + "/.unfinished.tmp") << "{";
    loop.advance(Seconds(30));  // both first found here
    const Request later = drop(Seconds(0));
    watcher.notify(requests());
    ASSERT_TRUE(answered(early));
    ASSERT_TRUE(answered(later));

    loop.advance(Seconds(30));  // later first found here
    EXPECT_TRUE(answered(early));
    loop.advance(Seconds(30));
    EXPECT_FALSE(answered(early));
    EXPECT_FALSE(fs::exists(mailbox.repliesDirectory() + "/.unfinished.tmp"));
    EXPECT_TRUE(answered(later));
    loop.advance(Seconds(30));
    EXPECT_FALSE(answered(later));
    EXPECT_EQ(test::fileCount(mailbox.repliesDirectory()), 0);
}

TEST_F(MailboxServerTest, AHealthCheckThatComesAMomentEarlyStillRemovesAnOldReply) {
    start();
    const Request r = drop(Seconds(0));
    watcher.notify(requests());
    server.healthCheck();  // first found
    // Twice 29.5 makes 59 seconds since the reply was first found, and that must already be
    // enough. Holding out for a full 60 would keep the reply for another whole interval. Sleeping
    // fires no timers, so the direct calls are the only checks.
    loop.sleep(Seconds(29.5));
    server.healthCheck();
    EXPECT_TRUE(answered(r));
    loop.sleep(Seconds(29.5));
    server.healthCheck();
    EXPECT_FALSE(answered(r));
}

// A new folder under the old name, made while the old one still exists: another inode.
void replaceFolder(const std::string& path) {
    fs::create_directory(path + ".new");
    fs::permissions(path + ".new", fs::perms::owner_all);
    // The old folder is moved aside and removed last, because a file system may give a freed inode
    // number to the next folder made, and the two would then look the same.
    fs::rename(path, path + ".old");
    fs::rename(path + ".new", path);
    fs::remove_all(path + ".old");
}

TEST_F(MailboxServerTest, ReplacedRequestsFolderIsNoticedByTheHealthCheck) {
    start();
    const std::uint64_t before = server.watchedInode();
    replaceFolder(requests());
    ASSERT_NE(inodeOf(requests()), before);

    loop.advance(Seconds(29));
    // One second before the check the server still holds the old folder's watch, so the request
    // dropped next into the new folder goes unnoticed.
    EXPECT_EQ(server.watchedInode(), before);
    const Request waiting = drop(Seconds(0));
    loop.advance(Seconds(1));
    EXPECT_EQ(server.watchedInode(), inodeOf(requests()));
    EXPECT_EQ(watcher.openWatches(requests()), 1);
    // The fresh watch scans once: what waited is answered.
    EXPECT_TRUE(answered(waiting));
}

TEST_F(MailboxServerTest, ReplacedRequestsFolderIsNoticedByAScan) {
    start();
    replaceFolder(requests());
    const Request r = drop(Seconds(0));
    server.scan();
    EXPECT_EQ(server.watchedInode(), inodeOf(requests()));
    EXPECT_TRUE(answered(r));
    // Opening the new watch also brings a scan, and together with the one called here it must not
    // handle the request twice.
    EXPECT_EQ(handled.size(), 1u);
}

TEST_F(MailboxServerTest, WatchDroppedBySystemIsReplacedEvenWithTheSameInode) {
    start();
    EXPECT_EQ(watcher.watchesOpened(requests()), 1);
    loop.advance(Seconds(30));
    EXPECT_EQ(watcher.watchesOpened(requests()), 1);  // sound: left alone

    // Ends the watch but leaves the folder as it is, so comparing inodes would show nothing.
    // watchesOpened also counts watches that have ended, openWatches those still open, hence 2 and
    // 1.
    watcher.drop(requests());
    loop.advance(Seconds(30));
    EXPECT_EQ(watcher.watchesOpened(requests()), 2);
    EXPECT_EQ(watcher.openWatches(requests()), 1);
}

TEST_F(MailboxServerTest, UnsafeMailboxIsLoggedAndRetriedByEveryHealthCheck) {
    ASSERT_TRUE(mailbox.prepare().ok());
    fs::permissions(mailbox.directory(), fs::perms(0755));
    start();
    EXPECT_FALSE(server.isWatching());
    EXPECT_TRUE(
        log.contains("mailbox", LogLevel::error,
                     "Mailbox unavailable: " + mailbox.directory() + " is open to other users"));

    loop.advance(Seconds(30));
    // One line from the start and one from the check: unlike the unusable callback, the log
    // repeats the fault at each attempt.
    EXPECT_EQ(log.messages("mailbox").size(), 2u);
    EXPECT_EQ(permissionsOf(mailbox.directory()), 0755u);  // refused, never repaired

    fs::permissions(mailbox.directory(), fs::perms::owner_all);
    loop.advance(Seconds(30));
    EXPECT_TRUE(server.isWatching());
}

TEST_F(MailboxServerTest, FolderThatCannotBeOpenedIsRetriedSilently) {
    // The folder itself is sound here and only the watch is refused, which leaves the log empty,
    // unlike an unsafe folder.
    watcher.refuseWatches(true);
    start();
    EXPECT_FALSE(server.isWatching());
    EXPECT_TRUE(log.lines().empty());

    watcher.refuseWatches(false);
    loop.advance(Seconds(30));
    EXPECT_TRUE(server.isWatching());
}

TEST_F(MailboxServerTest, ReplyThatCannotBeWrittenIsLoggedAndNotRetried) {
    start();
    fs::remove_all(mailbox.repliesDirectory());
    // A plain file under the folder's name, so the folder cannot be made again and the reply has
    // nowhere to go.
    std::ofstream(mailbox.repliesDirectory()) << "in the way";
    drop(Seconds(0));
    watcher.notify(requests());

    // The scan tries to make the folder whole first, and cannot.
    const auto lines = log.messages("mailbox");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "Mailbox unavailable: " + mailbox.repliesDirectory() + " is not a plain directory");
    EXPECT_EQ(lines[1].rfind("Could not write reply: ", 0), 0u) << lines[1];
    EXPECT_EQ(test::fileCount(requests()), 0);
    // The request's file went although its reply failed, so another scan finds nothing and the
    // action is not carried out twice.
    server.scan();
    EXPECT_EQ(handled.size(), 1u);
}

}  // namespace
}  // namespace nocturo
