/*
 * Runs real programs through QtProcesses and checks what comes back: run gives the exit status, or
 * -1 when there is none to give, while startDetached only tells whether the start succeeded.
 */
#include "platform/qt/QtProcesses.h"

#include <gtest/gtest.h>

namespace nocturo {
namespace {

TEST(QtProcessesTest, RunGivesTheExitStatusOrMinusOne) {
    struct Case {
        const char* label;
        const char* path;
        std::vector<std::string> arguments;
        int status;
    };
    // The shell takes the word after the -c text as $0, so the third row exits 0 only if `a b;c`
    // arrives as one unsplit argument.
    const Case cases[] = {
        {"success", "/bin/true", {}, 0},
        {"exit status", "/bin/sh", {"-c", "exit 3"}, 3},
        {"arguments pass unchanged", "/bin/sh", {"-c", "test \"$0\" = 'a b;c'", "a b;c"}, 0},
        {"missing program", "/nonexistent/program", {}, -1},
        {"killed by a signal", "/bin/sh", {"-c", "kill -9 $$"}, -1},
    };
    QtProcesses processes;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(processes.run(row.path, row.arguments), row.status);
    }
}

TEST(QtProcessesTest, StartDetachedTellsWhetherTheProgramStarted) {
    QtProcesses processes;
    EXPECT_TRUE(processes.startDetached("/bin/true", {}));
    EXPECT_FALSE(processes.startDetached("/nonexistent/program", {}));
}

}  // namespace
}  // namespace nocturo
