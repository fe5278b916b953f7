// JournalLog's choice of the journal and its standard-error fallback. Nothing here writes to the
// machine's journal.
#include "platform/linux/JournalLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/TempFolder.h"

namespace nocturo {
namespace {

// Gives each test a file in place of standard error, so that what the fallback writes can be read
// back and compared.
class JournalLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.path().empty());
        m_outputPath = m_temp.path() + "/stderr";
        // With O_APPEND each write lands at the end of the file as it then is, so lines from
        // several threads cannot overwrite one another.
        m_output = ::open(m_outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(m_output, 0);
    }
    void TearDown() override { ::close(m_output); }

    std::string path(const char* name) const { return m_temp.path() + "/" + name; }

    // Opens the file by its path and reads from the start, leaving the descriptor that the log
    // writes to untouched.
    [[nodiscard]] std::string output() const {
        std::ifstream file(m_outputPath);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    TempFolder m_temp;
    std::string m_outputPath;
    // Stays -1 if SetUp stops early. TearDown runs even then, and closing -1 merely fails.
    int m_output = -1;
};

// A path that does not exist and a file that is no socket must both lead to the fallback.
TEST_F(JournalLogTest, WithoutAJournalSocketLinesGoToTheFallback) {
    std::ofstream(path("regular-file")) << "not a socket";
    for (const std::string& socket : {path("missing"), path("regular-file")}) {
        SCOPED_TRACE(socket);
        JournalLog log("app.nocturo.Nocturo", socket, m_output);
        EXPECT_FALSE(log.usesJournal());
    }

    JournalLog log("app.nocturo.Nocturo", path("missing"), m_output);
    log.write("power", LogLevel::error, "Could not create PreventUserIdleSystemSleep assertion: 5");
    log.write("notify", LogLevel::info, "Notifications declined");
    const std::string pid = std::to_string(::getpid());
    // Compares the whole output, which fixes the line format: the last part of the application id,
    // the process id in brackets, the category, the level and the text, with one newline per call.
    EXPECT_EQ(output(), "Nocturo[" + pid +
                            "] power error: Could not create PreventUserIdleSystemSleep "
                            "assertion: 5\n"
                            "Nocturo[" +
                            pid + "] notify info: Notifications declined\n");
}

TEST_F(JournalLogTest, AListeningSocketMeansTheJournal) {
    const std::string socketPath = path("journal.socket");
    // A datagram socket takes messages as soon as it is bound, so there is no call to listen or
    // accept.
    const int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because the copy below takes one byte more than the path's length for the
    // terminating zero.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Binding also creates the socket file at the path, so it has to come before the log that
    // looks for it.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const JournalLog log("app.nocturo.Nocturo", socketPath, m_output);
    EXPECT_TRUE(log.usesJournal());
    ::close(listener);
}

TEST_F(JournalLogTest, LinesFromManyThreadsStayWhole) {
    JournalLog log("app.nocturo.Nocturo", path("missing"), m_output);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // Takes t by value, since the loop goes on changing it while the thread runs; the log is
        // shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i)
                log.write("mailbox", LogLevel::debug,
                          "thread " + std::to_string(t) + " line " + std::to_string(i) +
                              std::string(300, '.'));
        });
    }
    // All threads must have ended before the file is read, or lines could still be missing from
    // it.
    for (std::thread& thread : threads) thread.join();

    const std::string prefix = "Nocturo[" + std::to_string(::getpid()) + "] mailbox debug: ";
    std::set<std::string> seen;
    const std::string text = output();
    std::size_t start = 0;
    while (start < text.size()) {
        // A last line without its newline would mean a write that was cut short.
        const auto end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        // Counts the dots at the end of the line: for "ab..." the size is 5 and the last other
        // character is at 1, so 5 - 1 - 1 = 3. Anything but 300 shows a line that was cut or mixed
        // with another.
        ASSERT_EQ(line.size() - line.find_last_not_of('.') - 1, 300u) << line;
        seen.insert(line);
        start = end + 1;
    }
    // Each text names its thread and line number, so all 8 * 200 = 1600 lines differ and a lost
    // one makes the set smaller.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace nocturo
