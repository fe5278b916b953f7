/*
 * Runs a mailbox against real files in a scratch folder and checks the disk directly. A request or
 * reply goes into a file named by its id under `requests` or `replies`, is read back from there
 * and then removed, while the app's state lives in `state.json` beside them. The fixture makes a
 * new Mailbox for each call, so what one call leaves for the next is on disk, or in a lock or
 * opened folder the test holds. The later tests cover the serving lock, folders held open while
 * their path changes, wake pipes, and real child processes named by the state.
 */
#include "core/Mailbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "core/RecordWriter.h"
#include "core/Timings.h"

namespace noxa {
namespace {

namespace fs = std::filesystem;

// A fixed present, so that ages and times in the records are exact and don't depend on when the
// test runs.
const TimePoint kNow = fromUnixSeconds(1781274000);

// A file that can't be opened reads as an empty text, so a missing file and an empty one look
// alike here.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so the
// text is on disk when this returns.
void writeText(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// lstat judges a link itself, not its target. The mask keeps the set-id and sticky bits too, so a
// comparison with 0700 fails if one of those is set.
unsigned permissionBits(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A negative secondsAgo gives a request issued in the future. Each call draws a new random id, so
// two requests land in two files even when their times are the same.
Request request(double secondsAgo, Request::Action action = Request::Action::on) {
    return Request{.id = Uuid::random(),
                   .action = action,
                   .mode = Mode::lockScreen,
                   .endsAt = kNow + Seconds(3600),
                   .requester = "claude-code",
                   .issuedAt = kNow - Seconds(secondsAgo)};
}

// Apart from the id and the message the content is fixed, so a test can build the expected reply a
// second time and compare it with the one it read.
Reply reply(const Uuid& id, std::string message) {
    return Reply{.id = id,
                 .code = ReplyCode::invalid,
                 .message = std::move(message),
                 .state = AppState::make(std::nullopt, LidHint::notLaptop, "timer", 9, kNow)};
}

// Every test gets its own scratch folder; the mailbox is a missing folder inside it.
class MailboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/noxa-mailbox-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_scratch = pattern;
    }
    void TearDown() override { fs::remove_all(m_scratch); }

    [[nodiscard]] fs::path scratch() const { return m_scratch; }
    // Nothing creates this folder in advance: a test that needs it calls `prepare`, `lockServing`
    // or create_directory first.
    [[nodiscard]] fs::path folder() const { return m_scratch / "box"; }
    [[nodiscard]] Mailbox mailbox() const { return Mailbox(folder().string()); }

    // The names in `dir`, sorted.
    static std::vector<std::string> names(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir)) {
            out.push_back(entry.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path m_scratch;
};

TEST_F(MailboxTest, PrepareCreatesAPrivateFolderWithBothSubfolders) {
    ASSERT_TRUE(mailbox().prepare());
    for (const fs::path& path : {folder(), folder() / "requests", folder() / "replies"}) {
        SCOPED_TRACE(path.string());
        // symlink_status doesn't follow links, so a link to a directory would fail here.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(path)));
        EXPECT_EQ(permissionBits(path), 0700u);
    }
    EXPECT_TRUE(mailbox().prepare());  // an existing private folder is accepted as it is
}

// Each case puts something unfit at the folder's path and checks that `prepare` names the reason
// and changes nothing, neither the thing itself nor what a link points to.
TEST_F(MailboxTest, PrepareRefusesUnsafeFoldersAndLeavesThemAlone) {
    // A folder that would pass if it were at the right path, so the link to it can be refused for
    // no reason but being a link.
    const fs::path good = scratch() / "good";
    fs::create_directory(good);
    fs::permissions(good, fs::perms::owner_all);

    const struct {
        const char* name;
        std::function<void()> make;
        std::string text;
    } cases[] = {
        {"link to a private folder", [&] { fs::create_directory_symlink(good, folder()); },
         folder().string() + " is not a plain directory"},
        {"plain file", [&] { writeText(folder(), "mine"); },
         folder().string() + " is not a plain directory"},
        {"open folder",
         [&] {
             fs::create_directory(folder());
             fs::permissions(folder(), fs::perms(0755));
         },
         folder().string() + " is open to other users"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a link and not its target, so `good` survives from case to case.
        fs::remove_all(folder());
        c.make();
        const auto before = fs::symlink_status(folder());

        const MailboxStatus status = mailbox().prepare();
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), MailboxError::unsafeFolder(c.text));
        EXPECT_EQ(status.error().message(), c.text);

        EXPECT_EQ(fs::symlink_status(folder()).type(), before.type());
        EXPECT_EQ(fs::symlink_status(folder()).permissions(), before.permissions());
        if (fs::is_regular_file(before)) {
            EXPECT_EQ(readAll(folder()), "mine");
        }
        // An open folder must not have been given its subfolders before it was refused.
        if (fs::is_directory(before)) {
            EXPECT_TRUE(fs::is_empty(folder()));
        }
        // Subfolders made through the link would show up here.
        EXPECT_TRUE(fs::is_empty(good));
    }
}

// The outer folder is private and passes; `requests` with 0750 doesn't. As `replies` comes after
// it, that one must not have been created.
TEST_F(MailboxTest, PrepareStopsAtTheFirstUnsafeSubfolder) {
    fs::create_directory(folder());
    fs::permissions(folder(), fs::perms::owner_all);
    fs::create_directory(folder() / "requests");
    fs::permissions(folder() / "requests", fs::perms(0750));

    const MailboxStatus status = mailbox().prepare();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), (folder() / "requests").string() + " is open to other users");
    EXPECT_FALSE(fs::exists(folder() / "replies"));
}

TEST_F(MailboxTest, PrepareRefusesAFolderOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder away needs root";
    fs::create_directory(folder());
    fs::permissions(folder(), fs::perms::owner_all);
    // Any id other than the caller's would do. The mode stays 0700, so the owner is the one thing
    // wrong with the folder.
    ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);

    const MailboxStatus status = mailbox().prepare();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(),
              MailboxError::unsafeFolder(folder().string() + " belongs to another user"));
    EXPECT_TRUE(fs::is_empty(folder()));
}

// Here `requests` is private and the folder around it is not. Sending must judge the outer folder
// as well, since whoever may enter it could reach what lies below.
TEST_F(MailboxTest, WritingIntoAnUnsafeFolderIsRefused) {
    fs::create_directory(folder());
    fs::permissions(folder(), fs::perms(0755));
    fs::create_directory(folder() / "requests");
    fs::permissions(folder() / "requests", fs::perms::owner_all);

    const MailboxStatus status = mailbox().send(request(0));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), folder().string() + " is open to other users");
    EXPECT_TRUE(fs::is_empty(folder() / "requests"));
}

TEST_F(MailboxTest, WritingWithoutTheFolderReportsTheSystemError) {
    const MailboxStatus status = mailbox().write(AppState{});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind(), MailboxError::Kind::io);
    const std::string& text = status.error().text();
    // The error names a hidden file ending in .tmp, not state.json: a record is written under a
    // temporary name first, and that is the step that fails without a folder. rfind from position
    // 0 tests for a prefix.
    EXPECT_EQ(text.rfind(folder().string() + "/.", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(".tmp: No such file or directory")) << text;
}

TEST_F(MailboxTest, RequestRoundTrip) {
    ASSERT_TRUE(mailbox().prepare());
    const Request sent = request(1);
    ASSERT_TRUE(mailbox().send(sent));

    const fs::path file = folder() / "requests" / (sent.id.text() + ".json");
    // The comparison with a single name also shows that no temporary file was left next to the
    // request.
    EXPECT_EQ(names(folder() / "requests"), std::vector<std::string>{file.filename().string()});
    // The file holds the encoded record and nothing else, so any program that knows the encoding
    // can write one.
    EXPECT_EQ(readAll(file), encode(sent));

    const auto pending = mailbox().pendingRequests();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].file, file.string());
    EXPECT_EQ(pending[0].request, sent);

    EXPECT_TRUE(mailbox().remove(pending[0].file));
    EXPECT_TRUE(mailbox().pendingRequests().empty());

    // The same request can be sent again once its file is gone; this time it is removed by id
    // instead of by path.
    ASSERT_TRUE(mailbox().send(sent));
    EXPECT_TRUE(mailbox().removeRequest(sent.id));
    EXPECT_TRUE(fs::is_empty(folder() / "requests"));
}

TEST_F(MailboxTest, PendingRequestsSkipHiddenAndForeignFilesAndSortBrokenOnesLast) {
    ASSERT_TRUE(mailbox().prepare());
    const fs::path requests = folder() / "requests";
    const Request older = request(10), newer = request(2), middle = request(5);
    // Sent newest first and middle last, so the expected order, oldest first, can't come from the
    // order of writing.
    for (const Request& r : {newer, older, middle}) ASSERT_TRUE(mailbox().send(r));
    // This file and the next two hold valid requests, so it is their names, a leading dot or a
    // foreign ending, that keep them out.
    writeText(requests / ".ABC.tmp", *encode(request(1)));
    writeText(requests / ".hidden.json", *encode(request(1)));
    writeText(requests / "notes.txt", *encode(request(1)));
    writeText(requests / "broken.json", "{\"action\" : ");
    ASSERT_EQ(::mkfifo((requests / "pipe.json").c_str(), 0600), 0);  // must not block the reader
    // The link leads to a folder, and its name ends in .json: it has to be listed as unreadable
    // rather than skipped.
    fs::create_directory_symlink(folder(), requests / "link.json");

    const auto pending = mailbox().pendingRequests();
    // Three readable requests, then three that can't be read. The unreadable ones are still listed
    // with their path, so a caller can remove them.
    ASSERT_EQ(pending.size(), 6u);
    EXPECT_EQ(pending[0].request, older);
    EXPECT_EQ(pending[1].request, middle);
    EXPECT_EQ(pending[2].request, newer);
    std::vector<std::string> unreadable;
    for (std::size_t i = 3; i < pending.size(); ++i) {
        EXPECT_EQ(pending[i].request, std::nullopt);
        unreadable.push_back(fs::path(pending[i].file).filename().string());
    }
    // The order among the unreadable ones is left open, so they are sorted before they are
    // compared.
    std::sort(unreadable.begin(), unreadable.end());
    EXPECT_EQ(unreadable, (std::vector<std::string>{"broken.json", "link.json", "pipe.json"}));
}

TEST_F(MailboxTest, PendingRequestsOfAMissingFolderAreEmpty) {
    EXPECT_TRUE(mailbox().pendingRequests().empty());
}

TEST_F(MailboxTest, ReplyRoundTrip) {
    ASSERT_TRUE(mailbox().prepare());
    const Uuid id = Uuid::random();
    EXPECT_EQ(mailbox().reply(id), std::nullopt);

    ASSERT_TRUE(mailbox().send(reply(id, "first")));
    // Both replies have the same id and so the same file: the second replaces the first, and one
    // file is left.
    ASSERT_TRUE(mailbox().send(reply(id, "second")));
    EXPECT_EQ(mailbox().reply(id), reply(id, "second"));
    EXPECT_EQ(names(folder() / "replies"), std::vector<std::string>{id.text() + ".json"});

    mailbox().removeReply(id);
    EXPECT_EQ(mailbox().reply(id), std::nullopt);
    mailbox().removeReply(id);  // a missing file is not an error
}

TEST_F(MailboxTest, StateRoundTripAndUnreadableStates) {
    ASSERT_TRUE(mailbox().prepare());
    EXPECT_EQ(mailbox().readState(), std::nullopt);

    const Session session{.startedAt = kNow,
                          .awakeUntil = std::nullopt,
                          .screenUntil = kNow + Seconds(60),
                          .screenUntilOff = false};
    const AppState state = AppState::make(session, LidHint::safe, "Codex", 77, kNow);
    ASSERT_TRUE(mailbox().write(state));
    EXPECT_EQ(mailbox().readState(), state);
    EXPECT_EQ(readAll(folder() / "state.json"), encode(state));

    writeText(folder() / "state.json", "not json");
    // Damaged text reads as no state, the same as a missing file.
    EXPECT_EQ(mailbox().readState(), std::nullopt);

    // A link is not followed, even to a good state file.
    writeText(scratch() / "elsewhere.json", *encode(state));
    fs::remove(folder() / "state.json");
    fs::create_symlink(scratch() / "elsewhere.json", folder() / "state.json");
    EXPECT_EQ(mailbox().readState(), std::nullopt);
}

// A directory at the target's path makes the final rename fail after the temporary file was
// written. That exercises the cleanup: the temporary file must go, and what was at the target must
// stay.
TEST_F(MailboxTest, AFailedWriteLeavesTheOldTargetAndNoTemporaryFile) {
    ASSERT_TRUE(mailbox().prepare());
    const Uuid id = Uuid::random();
    const fs::path target = folder() / "replies" / (id.text() + ".json");
    fs::create_directory(target);
    // With a file inside, the directory can't be removed as an empty one to make room.
    writeText(target / "keep", "old");

    const MailboxStatus status = mailbox().send(reply(id, "new"));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), MailboxError::io(target.string() + ": Is a directory"));
    EXPECT_EQ(readAll(target / "keep"), "old");
    EXPECT_EQ(names(folder() / "replies"), std::vector<std::string>{target.filename().string()});
}

TEST_F(MailboxTest, ARecordWithATimePastTheYear9999IsNotWritten) {
    ASSERT_TRUE(mailbox().prepare());
    Request far = request(0);
    // The first moment with a five-digit year, one second after 9999-12-31T23:59:59Z.
    far.endsAt = fromUnixSeconds(253402300800.0);  // 10000-01-01T00:00:00Z

    const MailboxStatus status = mailbox().send(far);
    ASSERT_FALSE(status);
    const std::string target = (folder() / "requests" / (far.id.text() + ".json")).string();
    // The error names the file the request would have had, not a temporary one.
    EXPECT_EQ(status.error(), MailboxError::unwritable(target));
    EXPECT_EQ(status.error().message(),
              "Couldn't write " + target + ": it holds a time past the year 9999.");
    EXPECT_TRUE(fs::is_empty(folder() / "requests"));
}

// The result is true just for the call that really deleted the file, so when two sides try to take
// the same request, each learns whether it was the one that got it.
TEST_F(MailboxTest, TakingAFileSaysWhetherItWasStillThere) {
    ASSERT_TRUE(mailbox().prepare());
    const Request taken = request(0);
    ASSERT_TRUE(mailbox().send(taken));
    EXPECT_TRUE(mailbox().removeRequest(taken.id));
    EXPECT_FALSE(mailbox().removeRequest(taken.id));

    ASSERT_TRUE(mailbox().send(request(0)));
    const auto pending = mailbox().pendingRequests();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(mailbox().remove(pending[0].file));
    EXPECT_FALSE(mailbox().remove(pending[0].file));
}

TEST_F(MailboxTest, ReplyFilesAreListedAndRemovedByName) {
    ASSERT_TRUE(mailbox().prepare());
    const Uuid id = Uuid::random();
    ASSERT_TRUE(mailbox().send(reply(id, "late")));
    writeText(folder() / "replies" / ".unfinished.tmp", "{");
    fs::create_directory(folder() / "replies" / "folder.json");
    ASSERT_TRUE(mailbox().write(AppState{}));

    std::vector<std::string> listed = mailbox().replyFileNames();
    std::sort(listed.begin(), listed.end());
    // Temporary files are listed along with replies so that leftovers can be cleared; the
    // directory is not, though its name ends in .json.
    EXPECT_EQ(listed, (std::vector<std::string>{".unfinished.tmp", id.text() + ".json"}));

    // Of these four names only the reply's may delete something. The state file exists, so
    // "../state.json" would have a real victim if the name were followed out of `replies`.
    for (const std::string& name : {id.text() + ".json", std::string("../state.json"),
                                    std::string(".."), std::string("folder.json")}) {
        mailbox().removeReplyFile(name);
    }
    EXPECT_EQ(names(folder() / "replies"),
              (std::vector<std::string>{".unfinished.tmp", "folder.json"}));
    EXPECT_TRUE(fs::exists(folder() / "state.json"));
}

// No folder, no file and damaged content all count as "no state", which is a successful result
// without a value and not an error. Only then can a caller tell an app that never ran from a
// folder it may not read.
TEST_F(MailboxTest, LoadStateReadsAMissingOrDamagedStateAsNone) {
    EXPECT_EQ(mailbox().loadState(), StateResult(std::optional<AppState>()));
    ASSERT_TRUE(mailbox().prepare());
    EXPECT_EQ(mailbox().loadState(), StateResult(std::optional<AppState>()));
    writeText(folder() / "state.json", "garbage {");
    EXPECT_EQ(mailbox().loadState(), StateResult(std::optional<AppState>()));
    const AppState state = AppState::make(std::nullopt, LidHint::safe, "Codex", 77, kNow);
    ASSERT_TRUE(mailbox().write(state));
    EXPECT_EQ(mailbox().loadState(), StateResult(std::optional<AppState>(state)));
}

TEST_F(MailboxTest, LoadStateReportsWhatThisProcessMayNotRead) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root";
    ASSERT_TRUE(mailbox().prepare());
    ASSERT_TRUE(mailbox().write(AppState{}));
    fs::permissions(folder() / "state.json", fs::perms::none);
    // The file is there but can't be opened, so this must be an error and not an empty state. The
    // path in it is the file's.
    EXPECT_EQ(mailbox().loadState(),
              StateResult(MailboxError::permissionDenied((folder() / "state.json").string())));
    fs::permissions(folder(), fs::perms::none);
    // Without access to the folder the file can't even be looked up, so the error now names the
    // folder.
    EXPECT_EQ(mailbox().loadState(),
              StateResult(MailboxError::permissionDenied(folder().string())));
    // TearDown couldn't empty the folder without these bits.
    fs::permissions(folder(), fs::perms::owner_all);
}

TEST_F(MailboxTest, OneProcessAtATimeServesAFolder) {
    EXPECT_FALSE(mailbox().isServed());
    EXPECT_FALSE(fs::exists(folder()));  // looking makes nothing
    {
        // The lock lasts as long as this object: the end of the block releases it, which the
        // checks after the block rely on.
        MailboxLockResult lock = mailbox().lockServing();
        ASSERT_TRUE(lock) << lock.error().message();
        EXPECT_EQ(lock->directory(), folder().string());
        // Current means that the file at the lock's path is still the one that is held.
        EXPECT_TRUE(lock->isCurrent());
        EXPECT_EQ(permissionBits(folder() / "requests"), 0700u);  // the folder is prepared
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder() / "app.lock")));
        EXPECT_EQ(permissionBits(folder() / "app.lock"), 0600u);
        EXPECT_TRUE(mailbox().isServed());

        // A flock belongs to one open of the file, so this process can play the second copy.
        const MailboxLockResult second = mailbox().lockServing();
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), MailboxError::alreadyServed(folder().string()));
        EXPECT_EQ(second.error().message(),
                  folder().string() + " is served by another copy of Nocturo");
        // The exclusive flock is what any other process finds, the flock tool for one.
        const UniqueFd other(::open((folder() / "app.lock").c_str(), O_RDONLY | O_CLOEXEC));
        // LOCK_NB makes flock fail at once with EWOULDBLOCK instead of waiting. Even a shared lock
        // is refused, which proves that the one held is exclusive.
        EXPECT_EQ(::flock(other.get(), LOCK_SH | LOCK_NB), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        // The two failed attempts above must not have released the lock.
        EXPECT_TRUE(mailbox().isServed());
    }
    EXPECT_FALSE(mailbox().isServed());
    // Also shows that the lock file left behind by the first lock is no obstacle; the lock counts,
    // not the file.
    EXPECT_TRUE(mailbox().lockServing());
}

// A flock belongs to the file that was opened, not to its path. Once the path is empty or leads to
// another file, the old lock keeps nobody out, and its holder has to notice that through
// `isCurrent`.
TEST_F(MailboxTest, ALockGuardsOnlyTheFileItHolds) {
    const struct {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"folder deleted and made again",
         [&] {
             fs::remove_all(folder());
             ASSERT_TRUE(mailbox().prepare());
         }},
        {"lock file deleted", [&] { fs::remove(folder() / "app.lock"); }},
        {"lock file replaced",
         [&] {
             writeText(folder() / "new.lock", "");
             // rename puts the new file in place in one step, so the path is never empty and only
             // the file's identity gives the change away.
             fs::rename(folder() / "new.lock", folder() / "app.lock");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        MailboxLockResult lock = mailbox().lockServing();
        ASSERT_TRUE(lock);
        c.damage();
        EXPECT_FALSE(lock->isCurrent());
        EXPECT_FALSE(mailbox().isServed());

        // The lock held guards nothing any more, so the new file can be locked.
        MailboxLockResult renewed = mailbox().lockServing();
        ASSERT_TRUE(renewed);
        EXPECT_TRUE(renewed->isCurrent());
        EXPECT_TRUE(mailbox().isServed());
    }
}

// Neither case may yield a lock, and each must name its reason: an unfit folder is refused as by
// `prepare`, and a directory at the lock's path is refused rather than replaced.
TEST_F(MailboxTest, LockServingRefusesAnUnsafeFolderOrLockFile) {
    const std::string lockPath = (folder() / "app.lock").string();
    const struct {
        const char* name;
        std::function<void()> make;
        MailboxError error;
    } cases[] = {
        {"open folder",
         [&] {
             fs::create_directory(folder());
             fs::permissions(folder(), fs::perms(0755));
         },
         MailboxError::unsafeFolder(folder().string() + " is open to other users")},
        {"folder",
         [&] {
             ASSERT_TRUE(mailbox().prepare());
             fs::create_directory(folder() / "app.lock");
         },
         MailboxError::unsafeFolder(lockPath + " is not a plain file")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        c.make();
        const MailboxLockResult lock = mailbox().lockServing();
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error(), c.error);
        EXPECT_FALSE(mailbox().isServed());
    }
}

// Unlike a directory, a link or a pipe is cleared away and a plain file made in its place, without
// touching what the link points to.
TEST_F(MailboxTest, ALinkOrPipeInPlaceOfTheLockFileIsReplacedByAPlainFile) {
    const fs::path lockPath = folder() / "app.lock";
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"link", [&] { fs::create_symlink(scratch() / "elsewhere", lockPath); }},
        {"pipe", [&] { ASSERT_EQ(::mkfifo(lockPath.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        // Written anew for each case, so the check at the end compares with a known text.
        writeText(scratch() / "elsewhere", "theirs");
        ASSERT_TRUE(mailbox().prepare());
        c.make();
        MailboxLockResult lock = mailbox().lockServing();
        ASSERT_TRUE(lock) << lock.error().message();
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lockPath)));
        EXPECT_TRUE(lock->isCurrent());
        EXPECT_TRUE(mailbox().isServed());
        EXPECT_EQ(readAll(scratch() / "elsewhere"), "theirs");  // never followed
    }
}

// A process of the given program (a copy of /bin/sleep under that name), ended with the test.
class Process final {
public:
    Process(const fs::path& program, bool exitAtOnce) {
        m_pid = ::fork();
        if (m_pid == 0) {
            // A sleep of 0 ends at once, and the child then stays a zombie until this object is
            // destroyed, as nothing else reaps it.
            const char* seconds = exitAtOnce ? "0" : "60";
            ::execl(program.c_str(), program.c_str(), seconds, static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Process() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // A copy would kill and reap the same child a second time.
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    [[nodiscard]] pid_t pid() const { return m_pid; }

    // Waits until the program runs (or, for one that exits at once, is a zombie).
    void settle(bool zombie) const {
        const std::string stat = "/proc/" + std::to_string(m_pid) + "/stat";
        // Up to 2000 looks with a pause of 1 ms, so a child that never gets there fails the test
        // after a few seconds instead of hanging it.
        for (int i = 0; i < 2000; ++i) {
            const std::string text = readAll(stat);
            // In /proc/<pid>/stat the program's name stands in parentheses and may itself contain
            // one, so the last closing one is taken. The state letter follows after a blank, Z for
            // a zombie.
            const auto close = text.rfind(')');
            const bool isZombie = close != std::string::npos && text.compare(close, 3, ") Z") == 0;
            char target[4096];
            const std::string link = "/proc/" + std::to_string(m_pid) + "/exe";
            // readlink adds no terminating zero, so the length it returns bounds the text.
            const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
            // Between fork and exec the child is still a copy of the test program. Only when its
            // executable lies under /prog/ has the new program taken over.
            const bool runsCopy =
                length > 0 &&
                std::string_view(target, static_cast<std::size_t>(length)).find("/prog/") !=
                    std::string_view::npos;
            if (zombie ? isZombie : runsCopy)
                return;
            ::usleep(1000);
        }
        // Marks the test as failed but lets it go on, so the children are still ended by their
        // destructors.
        ADD_FAILURE() << "the child did not settle";
    }

private:
    pid_t m_pid = -1;
};

// The state file holds the app's pid, which stands in for a lost lock file. The pid counts only if
// the process behind it is alive and is the app, because a pid can be reused by another program.
TEST_F(MailboxTest, ASecondCopyDoesNotStepInWhileTheStateNamesARunningApp) {
    fs::create_directory(scratch() / "prog");
    // The same binary under two names, so the name is what tells the app from the other program.
    fs::copy_file("/bin/sleep", scratch() / "prog" / "Nocturo");
    fs::copy_file("/bin/sleep", scratch() / "prog" / "other");
    const Process app(scratch() / "prog" / "Nocturo", false);
    // Without this wait the pid could still belong to a fork of the test program and be taken for
    // something other than the app.
    app.settle(false);
    const Process other(scratch() / "prog" / "other", false);
    other.settle(false);
    const Process zombie(scratch() / "prog" / "Nocturo", true);
    zombie.settle(true);

    const struct {
        const char* name;
        std::int32_t pid;
        bool running;
    } cases[] = {
        {"the app, running", app.pid(), true},
        {"another program", other.pid(), false},
        {"the app, exited but not reaped", zombie.pid(), false},
        {"this process", static_cast<std::int32_t>(::getpid()), false},
        {"no process", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        ASSERT_TRUE(mailbox().prepare());
        // The app's lock file is gone: only its state is left to tell.
        ASSERT_TRUE(mailbox().write(
            AppState::make(std::nullopt, LidHint::notLaptop, std::nullopt, c.pid, kNow)));
        // Nobody holds the lock in any case, so this stays false even when the app runs;
        // `isAppRunning` is the question that covers the gap.
        EXPECT_FALSE(mailbox().isServed());
        EXPECT_EQ(mailbox().isAppRunning(), c.running);
        MailboxFolderResult opened = mailbox().open();
        ASSERT_TRUE(opened);
        // The opened folder judges a state that the caller has loaded and must agree with the
        // mailbox, which reads the state itself.
        EXPECT_EQ(opened->isAppRunning(*opened->loadState()), c.running);

        const MailboxLockResult lock = mailbox().lockServing();
        // Taking the lock must fail exactly when the app runs: a stale pid must not keep a new
        // copy out for good.
        EXPECT_EQ(!lock, c.running);
        if (c.running) {
            EXPECT_EQ(lock.error(), MailboxError::alreadyServed(folder().string()));
            EXPECT_FALSE(fs::exists(folder() / "app.lock"));  // nothing touched
            // The copy that served the folder until now takes it back whatever the state says.
            EXPECT_TRUE(mailbox().lockServing(Mailbox::Claim::again));
        }
    }
}

TEST_F(MailboxTest, AReplyWakesTheHelperThatWaitsForItAlone) {
    ASSERT_TRUE(mailbox().prepare());
    MailboxFolderResult opened = mailbox().open();
    ASSERT_TRUE(opened);
    const Uuid mine = Uuid::random();
    const Uuid theirs = Uuid::random();
    // Makes the pipe that `send` looks for and opens its reading end, so it has to come before the
    // reply.
    const UniqueFd wake = opened->openWake(mine);
    ASSERT_TRUE(wake);
    const std::string wakeName = "." + mine.text() + ".wake";
    EXPECT_TRUE(fs::is_fifo(folder() / "replies" / wakeName));

    auto readable = [&] {
        // A timeout of 0 makes poll look once without waiting, so the helper gives the state of
        // the pipe at this moment.
        pollfd fds[1] = {{wake.get(), POLLIN, 0}};
        return ::poll(fds, 1, 0) == 1;
    };
    ASSERT_TRUE(mailbox().send(reply(theirs, "not yours")));
    // The pipe's name carries the id, so a reply to someone else wakes the wrong waiter neither by
    // name nor by content.
    EXPECT_FALSE(readable());
    ASSERT_TRUE(mailbox().send(reply(mine, "yours")));
    EXPECT_TRUE(readable());
    EXPECT_EQ(opened->reply(mine)->message, "yours");

    // A pipe nobody reads, or a plain file under a wake's name, holds nothing up.
    const Uuid gone = Uuid::random();
    // Opening a pipe for writing normally blocks until someone reads from it. The send below must
    // return although nobody does.
    ASSERT_EQ(::mkfifo((folder() / "replies" / ("." + gone.text() + ".wake")).c_str(), 0600), 0);
    ASSERT_TRUE(mailbox().send(reply(gone, "nobody waits")));
    const Uuid plain = Uuid::random();
    writeText(folder() / "replies" / ("." + plain.text() + ".wake"), "");
    ASSERT_TRUE(mailbox().send(reply(plain, "not a pipe")));
    // The file is still empty, so the wake-up was not written into something that isn't a pipe.
    EXPECT_EQ(readAll(folder() / "replies" / ("." + plain.text() + ".wake")), "");

    // Left behind by a helper that was killed, a pipe is listed for the app to clear.
    std::vector<std::string> listed = mailbox().replyFileNames();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "." + gone.text() + ".wake"), listed.end());
    opened->removeWake(mine);
    EXPECT_FALSE(fs::exists(folder() / "replies" / wakeName));
}

// The advice splits the text of an unsafe folder into path and reason and puts them into a
// sentence, "X belongs to another user" becoming "can't use X because it belongs to another user".
// An io error keeps its text, since another folder may not help there.
TEST(MailboxErrorTest, AnUnsafeFolderIsExplainedInOneSentenceWithTheWayOut) {
    const std::string tail =
        "; set NOCTURO_MAILBOX to a private folder of your own for Nocturo and noxa alike.";
    const struct {
        MailboxError error;
        std::string advice;
    } cases[] = {
        {MailboxError::unsafeFolder("/tmp/nocturo-501 belongs to another user"),
         "Nocturo can't use /tmp/nocturo-501 because it belongs to another user" + tail},
        {MailboxError::unsafeFolder("/tmp/nocturo-501/requests is open to other users"),
         "Nocturo can't use /tmp/nocturo-501/requests because it is open to other users" + tail},
        {MailboxError::unsafeFolder("/tmp/nocturo-501 is not a plain directory"),
         "Nocturo can't use /tmp/nocturo-501 because it is not a plain directory" + tail},
        {MailboxError::io("/tmp/x: Input/output error"), "/tmp/x: Input/output error"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.advice(), c.advice);
}

TEST_F(MailboxTest, AnOpenedFolderCarriesAWholeExchange) {
    // Unlike `prepare`, opening reports a missing folder as an error.
    EXPECT_EQ(mailbox().open().error(),
              MailboxError::io(folder().string() + ": No such file or directory"));
    EXPECT_FALSE(fs::exists(folder()));  // opening makes nothing
    fs::create_directory(folder());
    fs::permissions(folder(), fs::perms::owner_all);

    MailboxFolderResult opened = mailbox().open();
    ASSERT_TRUE(opened) << opened.error().message();
    MailboxFolder& box = *opened;
    EXPECT_EQ(box.loadState(), StateResult(std::optional<AppState>()));
    EXPECT_FALSE(box.isServed());
    // Opening succeeded with an empty folder; the subfolders are made here, before the first
    // record is sent.
    ASSERT_TRUE(box.prepare());
    for (const fs::path& path : {folder() / "requests", folder() / "replies"}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(permissionBits(path), 0700u);
    }

    const Request sent = request(1);
    ASSERT_TRUE(box.send(sent));
    // What the opened folder writes is read through the path, and further down the other way round
    // for the reply, so both ways must agree on names and encoding.
    const auto pending = mailbox().pendingRequests();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].file, (folder() / "requests" / (sent.id.text() + ".json")).string());
    EXPECT_EQ(pending[0].request, sent);
    EXPECT_TRUE(box.removeRequest(sent.id));
    EXPECT_FALSE(box.removeRequest(sent.id));  // gone already

    EXPECT_EQ(box.reply(sent.id), std::nullopt);
    ASSERT_TRUE(mailbox().send(reply(sent.id, "answer")));
    EXPECT_EQ(box.reply(sent.id), reply(sent.id, "answer"));
    box.removeReply(sent.id);
    EXPECT_TRUE(fs::is_empty(folder() / "replies"));

    const AppState state = AppState::make(std::nullopt, LidHint::safe, "Codex", 77, kNow);
    ASSERT_TRUE(mailbox().write(state));
    EXPECT_EQ(box.loadState(), StateResult(std::optional<AppState>(state)));
    // Taken through the path and seen through the opened folder, which had found no lock before.
    MailboxLockResult lock = mailbox().lockServing();
    ASSERT_TRUE(lock);
    EXPECT_TRUE(box.isServed());
}

// The opened folder stays tied to the directory that was checked, not to its path. Otherwise
// someone who swaps the path after the check could have requests written into a folder of their
// own.
TEST_F(MailboxTest, AnOpenedFolderIsTheOneItJudgedWhateverThePathBecomes) {
    ASSERT_TRUE(mailbox().prepare());
    MailboxFolderResult box = mailbox().open();
    ASSERT_TRUE(box);
    ASSERT_TRUE(box->prepare());
    // The folder is moved away and a link to someone's folder put at its path.
    const fs::path moved = scratch() / "moved";
    const fs::path other = scratch() / "other";
    fs::rename(folder(), moved);
    // The foreign folder has a `requests` of its own, so a write that followed the path would
    // succeed and show up there.
    fs::create_directories(other / "requests");
    fs::create_directory_symlink(other, folder());

    const Request sent = request(1);
    ASSERT_TRUE(box->send(sent));
    // The record arrives in the moved folder under the usual name, although the path no longer
    // leads there.
    EXPECT_EQ(names(moved / "requests"), std::vector<std::string>{sent.id.text() + ".json"});
    EXPECT_TRUE(fs::is_empty(other / "requests"));
}

TEST_F(MailboxTest, AnOpenedFolderRefusesWhatPrepareRefuses) {
    // The folder itself.
    fs::create_directory(folder());
    fs::permissions(folder(), fs::perms(0755));
    EXPECT_EQ(mailbox().open().error(),
              MailboxError::unsafeFolder(folder().string() + " is open to other users"));
    // This remove and the next delete an empty directory and then the link itself, so each check
    // starts with a free path.
    fs::remove(folder());
    fs::create_directory_symlink(scratch(), folder());
    EXPECT_EQ(mailbox().open().error(),
              MailboxError::unsafeFolder(folder().string() + " is not a plain directory"));
    fs::remove(folder());

    // Its subfolders, in the order `prepare` takes them, and writing into one.
    fs::create_directory(folder());
    fs::permissions(folder(), fs::perms::owner_all);
    fs::create_directory(folder() / "requests");
    fs::permissions(folder() / "requests", fs::perms(0750));
    MailboxFolderResult box = mailbox().open();
    // The folder itself is private, so opening works; its subfolders are judged only when they are
    // used.
    ASSERT_TRUE(box);
    const std::string open = (folder() / "requests").string() + " is open to other users";
    EXPECT_EQ(box->prepare(), MailboxStatus(MailboxError::unsafeFolder(open)));
    EXPECT_FALSE(fs::exists(folder() / "replies"));
    EXPECT_EQ(box->send(request(0)), MailboxStatus(MailboxError::unsafeFolder(open)));
    EXPECT_TRUE(fs::is_empty(folder() / "requests"));
    // Taking and reading report an unfit or missing subfolder as nothing found, not as an error.
    EXPECT_FALSE(box->removeRequest(Uuid::random()));
    EXPECT_EQ(box->reply(Uuid::random()), std::nullopt);
}

// Both ends count as fresh: exactly 15 seconds old and exactly 60 seconds ahead pass, while half a
// second more on either side fails. A negative secondsAgo means issued in the future, as when two
// clocks differ.
TEST(MailboxFreshnessTest, FreshFromSixtySecondsAheadToFifteenSecondsOld) {
    const struct {
        double secondsAgo;
        bool fresh;
    } cases[] = {
        {0, true},   {15, true},   {15.5, false},  {16, false},   {-59, true},
        {-60, true}, {-61, false}, {-60.5, false}, {3600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondsAgo);
        EXPECT_EQ(Mailbox::isFresh(request(c.secondsAgo), kNow, Timings::standard().freshness),
                  c.fresh);
    }
}

// The freshness passed in moves just the limit for old requests, here from 15 to 2 seconds; -60
// still passes and -61 still fails.
TEST(MailboxFreshnessTest, AShorterFreshnessEndsSoonerAndKeepsTheSixtySecondsAhead) {
    const struct {
        double secondsAgo;
        bool fresh;
    } cases[] = {
        {0, true}, {2, true}, {2.5, false}, {15, false}, {-60, true}, {-61, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondsAgo);
        EXPECT_EQ(Mailbox::isFresh(request(c.secondsAgo), kNow, Seconds(2)), c.fresh);
    }
}

// The three numbers are folded into one kind of error, so a caller needs a single check for "not
// allowed here". Any other number, such as ENOSPC, becomes an io error with the system's own text.
TEST(MailboxErrorTest, ErrorNumbersOfASandboxMeanPermissionDenied) {
    for (int number : {EPERM, EACCES, EROFS}) {
        SCOPED_TRACE(number);
        const MailboxError error = MailboxError::fromErrorNumber(number, "/tmp/box/state.json");
        EXPECT_EQ(error, MailboxError::permissionDenied("/tmp/box/state.json"));
        EXPECT_EQ(error.message(), "Couldn't write /tmp/box/state.json: permission denied.");
    }
    const MailboxError full = MailboxError::fromErrorNumber(ENOSPC, "/tmp/box/state.json");
    EXPECT_EQ(full, MailboxError::io("/tmp/box/state.json: No space left on device"));
    EXPECT_EQ(full.message(), "/tmp/box/state.json: No space left on device");
}

TEST(MailboxLiveTest, FolderComesFromTheEnvironmentElseTheUserId) {
    const char* saved = std::getenv("NOCTURO_MAILBOX");
    // Copied before the first setenv, because changing the variable may invalidate the pointer
    // getenv gave.
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>(saved) : std::nullopt;

    ::setenv("NOCTURO_MAILBOX", "/somewhere/else", 1);
    EXPECT_EQ(Mailbox::live().directory(), "/somewhere/else");
    EXPECT_EQ(Mailbox::live().statePath(), "/somewhere/else/state.json");
    ::setenv("NOCTURO_MAILBOX", "/somewhere/else//", 1);
    // Slashes at the end are dropped, so one folder written in two ways gives the same paths and
    // messages.
    EXPECT_EQ(Mailbox::live().directory(), "/somewhere/else");
    ::unsetenv("NOCTURO_MAILBOX");
    EXPECT_EQ(Mailbox::live().directory(), "/tmp/nocturo-" + std::to_string(::getuid()));

    // Puts back the caller's value; if there was none, the variable stays unset as it was.
    if (previous)
        ::setenv("NOCTURO_MAILBOX", previous->c_str(), 1);
}

}  // namespace
}  // namespace noxa
