/*
 * Checks that an agent is recognised by its process name and found among the helper's parent
 * processes. The name matching is tested directly with a table. For the search, the test process
 * takes an agent's name, forks a child that runs detect(), and reads the child's answer through a
 * pipe.
 */
#include "noxa/Requester.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace noxa {
namespace {

TEST(RequesterTest, AnAgentIsKnownByTheBeginningOfItsNameInAnyCase) {
    const struct {
        const char* name;
        std::optional<std::string_view> agent;
    } cases[] = {
        {"claude", "claude"},        {"Claude", "claude"},   {"cursor-agent", "cursor"},
        {"CODEX-cli", "codex"},      {"gemini", "gemini"},   {"opencode", "opencode"},
        {"aider", "aider"},          {"goose", "goose"},     {"bash", std::nullopt},
        {"my-claude", std::nullopt}, {"clau", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Requester::agentIn(c.name), c.agent);
    }
}

// What `detect` says in a child of this process, named `name` meanwhile.
std::string detectedUnder(const char* name) {
    // PR_GET_NAME fills at most 16 bytes including the ending null, so this holds the whole name
    // for putting it back at the end.
    std::array<char, 17> own{};
    EXPECT_EQ(::prctl(PR_GET_NAME, own.data(), 0, 0, 0), 0);
    EXPECT_EQ(::prctl(PR_SET_NAME, name, 0, 0, 0), 0);
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string found = Requester::detect();
        // The child leaves through _exit, so it neither runs the parent's exit handlers nor goes
        // on with the tests.
        const bool written =
            ::write(fds[1], found.data(), found.size()) == static_cast<ssize_t>(found.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    std::string found;
    char buffer[64];
    // read returns 0 once the child has exited, because the parent closed its own write end above;
    // with that still open the loop would never end.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        found.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    ::prctl(PR_SET_NAME, own.data(), 0, 0, 0);
    return found;
}

TEST(RequesterTest, TheNearestAgentAmongTheParentsRunsTheHelper) {
    EXPECT_EQ(detectedUnder("Gemini"), "gemini");
    EXPECT_EQ(detectedUnder("cursor-agent"), "cursor");
}

}  // namespace
}  // namespace noxa
