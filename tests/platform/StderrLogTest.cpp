/*
 * Runs the log against a real file in place of stderr. The fixture opens a fresh file, the logs
 * under test write to its descriptor, and written() reads the text back by name. One test pins
 * down the line format and the level filter, the other has eight threads share one log to show
 * that lines don't mix.
 */
#include "platform/qt/StderrLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/TempFolder.h"

namespace nocturo {
namespace {

class StderrLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.path().empty());
        m_file = m_temp.path() + "/log";
        // O_APPEND moves to the file's end and writes there in one step.
        m_fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(m_fd, 0);
    }
    void TearDown() override { ::close(m_fd); }

    [[nodiscard]] std::string written() const {
        std::ifstream in(m_file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempFolder m_temp;
    std::string m_file;
    int m_fd = -1;
};

TEST_F(StderrLogTest, WritesCategoryAndMessageLinesFromTheMinimumLevel) {
    StderrLog log(m_fd);
    log.write("power", LogLevel::error, "Could not create PreventUserIdleSystemSleep assertion: 3");
    log.write("session", LogLevel::debug, "hidden");
    log.write("mailbox", LogLevel::info, "Skipped stale request 0F6A52C4");
    EXPECT_EQ(written(),
              "power: Could not create PreventUserIdleSystemSleep assertion: 3\n"
              "mailbox: Skipped stale request 0F6A52C4\n");

    // With debug as its minimum, this log passes the level that was dropped above. The earlier
    // lines are still in the file, hence a search and not an exact match.
    StderrLog verbose(m_fd, LogLevel::debug);
    verbose.write("power", LogLevel::debug, "Released hold 1");
    EXPECT_NE(written().find("power: Released hold 1\n"), std::string::npos);
}

TEST_F(StderrLogTest, LinesFromManyThreadsStayWhole) {
    StderrLog log(m_fd);
    constexpr int threads = 8;
    constexpr int perThread = 200;
    std::vector<std::thread> writers;
    writers.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&log, t] {
            for (int i = 0; i < perThread; ++i) {
                log.write("t" + std::to_string(t), LogLevel::info, "line " + std::to_string(i));
            }
        });
    }
    for (std::thread& writer : writers) writer.join();

    std::istringstream lines(written());
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) seen.insert(line);
    // 8 * 200 = 1600 different lines were sent. Torn or merged lines would leave expected ones out
    // of the set.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(threads * perThread));
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            EXPECT_TRUE(seen.count("t" + std::to_string(t) + ": line " + std::to_string(i)));
        }
    }
}

}  // namespace
}  // namespace nocturo
