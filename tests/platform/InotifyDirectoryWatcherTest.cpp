/*
 * Exercises the directory watcher on real folders below a temporary one. Each test starts a watch,
 * changes the folder with plain system calls and then runs the event loop, because the callback is
 * delivered from there and not from the call that made the change. The order matters: what happens
 * before the watch starts is not reported, and what happens before the loop runs waits in the
 * queue. Besides the callbacks, the tests check whether a watch still counts as live once its
 * folder has been deleted, moved or replaced.
 */
#include "platform/qt/InotifyDirectoryWatcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/platform/EventLoop.h"
#include "tests/platform/TempFolder.h"

namespace nocturo {
namespace {

// Creates the file or, if it exists, empties and rewrites it in place. An assertion that fails
// here ends only the helper; the calling test goes on.
void writeFile(const std::string& path, const std::string& content = "{}") {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

// Gives 0 when the path cannot be examined, so that a comparison with a real folder's number then
// fails.
std::uint64_t inodeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_ino;
}

class InotifyDirectoryWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.path().empty());
        m_folder = m_temp.path() + "/requests";
        m_outside = m_temp.path() + "/outside";
        ASSERT_EQ(::mkdir(m_folder.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(m_outside.c_str(), 0700), 0);
    }

    // Members are destroyed in reverse order, so the watcher goes before the temporary folder it
    // watched in.
    TempFolder m_temp;
    std::string m_folder;
    std::string m_outside;
    InotifyDirectoryWatcher m_watcher;
};

TEST_F(InotifyDirectoryWatcherTest, EveryKindOfChangeIsDelivered) {
    struct Case {
        const char* label;
        // Runs before the watch starts, so the files it makes are not counted as changes; only
        // `change` happens under the watch.
        std::function<void(const std::string& folder, const std::string& outside)> before;
        std::function<void(const std::string& folder, const std::string& outside)> change;
        // False where the watched folder itself goes away from its path; changes to its entries
        // leave the watch live.
        bool staysLive;
    };
    const auto nothing = [](const std::string&, const std::string&) {};
    const auto existing = [](const std::string& folder, const std::string&) {
        writeFile(folder + "/a.json");
    };
    const Case cases[] = {
        {"file created", nothing,
         [](const std::string& folder, const std::string&) { writeFile(folder + "/a.json"); },
         true},
        {"file rewritten", existing,
         [](const std::string& folder, const std::string&) {
             // The file keeps its name and inode, so no event of creating or deleting an entry
             // occurs; the watcher has to listen for writes as well.
             writeFile(folder + "/a.json", "{ }");
         },
         true},
        {"file deleted", existing,
         [](const std::string& folder, const std::string&) {
             ::unlink((folder + "/a.json").c_str());
         },
         true},
        {"file moved in",
         [](const std::string&, const std::string& outside) { writeFile(outside + "/b.json"); },
         [](const std::string& folder, const std::string& outside) {
             std::rename((outside + "/b.json").c_str(), (folder + "/b.json").c_str());
         },
         true},
        {"file moved out", existing,
         [](const std::string& folder, const std::string& outside) {
             std::rename((folder + "/a.json").c_str(), (outside + "/a.json").c_str());
         },
         true},
        {"folder deleted", nothing,
         [](const std::string& folder, const std::string&) { ::rmdir(folder.c_str()); }, false},
        {"folder moved", nothing,
         [](const std::string& folder, const std::string& outside) {
             // inotify follows the folder's inode and not its path, so the kernel would go on
             // reporting from the new place. The watch must nevertheless stop being live, since
             // the path no longer leads to it.
             std::rename(folder.c_str(), (outside + "/moved").c_str());
         },
         false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        // An earlier row may have deleted the folder, moved it to outside/moved or left files
        // behind. Both folders are made anew so that mkdir succeeds and each row starts empty.
        std::filesystem::remove_all(m_folder);
        std::filesystem::remove_all(m_outside);
        ASSERT_EQ(::mkdir(m_folder.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(m_outside.c_str(), 0700), 0);
        row.before(m_folder, m_outside);

        int changes = 0;
        auto watch = m_watcher.watch(m_folder, [&] { ++changes; });
        ASSERT_TRUE(watch);
        row.change(m_folder, m_outside);
        // Asks for more than zero and not for exactly one, because a single change can cause
        // several events, such as create, write and close for a new file.
        EXPECT_TRUE(runUntil([&] { return changes > 0; }));
        EXPECT_EQ(watch->isLive(), row.staysLive);
    }
}

TEST_F(InotifyDirectoryWatcherTest, BurstReadAtOnceGivesOneCall) {
    int changes = 0;
    auto watch = m_watcher.watch(m_folder, [&] { ++changes; });
    ASSERT_TRUE(watch);
    // The event loop does not run between these writes, so the events of all 50 files pile up
    // unread.
    for (int i = 0; i < 50; ++i) writeFile(m_folder + "/" + std::to_string(i) + ".json");
    ASSERT_TRUE(runUntil([&] { return changes > 0; }));
    // Every event was queued before the first delivery, so they were all read in it.
    EXPECT_EQ(changes, 1);
}

TEST_F(InotifyDirectoryWatcherTest, ReplacedFolderIsToldApartEvenWithTheSameInode) {
    int changes = 0;
    auto watch = m_watcher.watch(m_folder, [&] { ++changes; });
    ASSERT_TRUE(watch);
    // The number belongs to the folder as it was when the watch began, so a caller can compare it
    // with what the path leads to later.
    EXPECT_EQ(watch->inode(), inodeOf(m_folder));

    // The new folder may get the old number; the dropped watch says so either way.
    ASSERT_EQ(::rmdir(m_folder.c_str()), 0);
    // A file system may hand the freed inode number to the new folder at once. Comparing numbers
    // could then miss the replacement, which is why the test relies on isLive.
    ASSERT_EQ(::mkdir(m_folder.c_str(), 0700), 0);
    ASSERT_TRUE(runUntil([&] { return !watch->isLive(); }));
    EXPECT_GT(changes, 0);
}

// Neither a missing path nor a plain file can be watched as a directory; both must give an empty
// result at the call and not a watch that stays silent.
TEST_F(InotifyDirectoryWatcherTest, NothingToWatchGivesNoWatch) {
    writeFile(m_temp.path() + "/plain");
    const std::string paths[] = {m_temp.path() + "/missing", m_temp.path() + "/plain"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(m_watcher.watch(path, [] {}));
    }
}

TEST_F(InotifyDirectoryWatcherTest, WatchMayBeDestroyedByItsOwnCallback) {
    std::unique_ptr<DirectoryWatch> watch;
    int changes = 0;
    // Counts before the reset, since destroying the watch may destroy this very closure and its
    // captures with it.
    watch = m_watcher.watch(m_folder, [&] {
        ++changes;
        watch.reset();
    });
    ASSERT_TRUE(watch);
    writeFile(m_folder + "/a.json");
    ASSERT_TRUE(runUntil([&] { return !watch; }));
    // Writing one new file causes several events, yet no second call may come once the watch is
    // gone.
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace nocturo
