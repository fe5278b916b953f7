/*
 * Checks the exit status and exact wording of the commands that list, connect and disconnect
 * agents. Each test sets up settings files in an AgentTestHome, makes an AgentConnector over that
 * home, and runs the command through captured, which hands it a temporary stream and reads back
 * what was printed. Outcomes depend on what the connector finds on disk, so files have to be
 * written before the command that should meet them. Output is compared whole, so a changed word,
 * order or line break fails a test.
 */
#include "noxa/AgentCommands.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/core/AgentTestHome.h"

namespace noxa {
namespace {

using testing::AgentTestHome;

// The path an up-to-date connection holds. An entry naming another helper, such as /old/noxa
// below, is listed as needing reconnecting.
const std::string helper = "/Applications/Nocturo.app/Contents/Helpers/noxa";

// Runs one command and gives its exit status and everything it printed.
template <typename Command>
std::pair<int, std::string> captured(Command command) {
    std::FILE* out = std::tmpfile();
    const int status = command(out);
    std::string text;
    // Besides going back to the start, this is the repositioning C requires between writing to a
    // stream and reading from it.
    std::rewind(out);
    // An int keeps EOF apart from a byte of value 0xFF, which a char could confuse with it.
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text += static_cast<char>(c);
    std::fclose(out);
    return {status, text};
}

TEST(AgentCommandsTest, AgentsListsEveryStatus) {
    AgentTestHome home;
    // An empty folder is enough for Codex to count as installed. Claude Code gets nothing here and
    // is therefore listed as not installed.
    home.makeFolder(".codex");
    home.write(".cursor/mcp.json", R"({"mcpServers": {"nocturo": {"command": "/old/noxa"}}})");
    const AgentConnector connector = home.connector(helper);
    ASSERT_TRUE(connector.connect(Agent::claudeApp));

    const auto [status, text] = captured([&](std::FILE* out) { return runAgents(connector, out); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text,
              "Claude Code: not installed\n"
              "Codex: not connected\n"
              "Cursor: needs reconnecting\n"
              "Claude app: connected\n");
}

TEST(AgentCommandsTest, ConnectWithoutNamesConnectsTheInstalledAgents) {
    AgentTestHome home;
    const AgentConnector connector = home.connector(helper);
    auto [status, text] = captured([&](std::FILE* out) { return runConnect(connector, {}, out); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text,
              "No agents found. Install Claude Code, Codex, Cursor or the Claude app, then try "
              "again.\n");
    // Finding no agents is a success, but it must not create any settings.
    EXPECT_TRUE(home.snapshot().empty());

    home.makeFolder(".codex");
    home.makeFolder(".cursor");
    // Assigns both values anew. This run has its own stream, so text holds nothing of the first
    // run.
    std::tie(status, text) =
        captured([&](std::FILE* out) { return runConnect(connector, {}, out); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "Connected Codex. Start a new session.\nConnected Cursor. Open a new chat.\n");
    // Claude Code is still not installed, so connecting without names must not create its
    // settings.
    EXPECT_FALSE(home.exists(".claude.json"));
}

TEST(AgentCommandsTest, ConnectReportsEachAgent) {
    AgentTestHome home;
    // Valid JSON, but an array where the settings need an object, so it is reported as unreadable.
    home.write(".cursor/mcp.json", "[]");
    home.write(".codex/config.toml", "[mcp_servers.nocturo]\ncommand = \"/mine\"\n");
    const AgentConnector connector = home.connector(helper);
    const auto [status, text] = captured([&](std::FILE* out) {
        // The lines follow the order asked for, not the order of the agents list, and a failure
        // does not stop the agents after it. One success among them does not make the status 0.
        return runConnect(connector, {Agent::claudeApp, Agent::cursor, Agent::codex}, out);
    });
    EXPECT_EQ(status, 2);
    EXPECT_EQ(text,
              "Connected Claude app. Quit and reopen the Claude app.\n"
              "Couldn't read " +
                  (home / ".cursor/mcp.json") +
                  ". Fix or remove it, then try again.\n"
                  "Codex keeps a \"nocturo\" server of its own in its settings; left it as "
                  "it is.\n");
}

TEST(AgentCommandsTest, TheReasonBehindAFailureGoesToTheDetails) {
    AgentTestHome home;
    // Valid TOML by itself, so reading succeeds. It fails once a table is added beneath
    // mcp_servers, because a number cannot hold one.
    home.write(".codex/config.toml", "mcp_servers = 5\n");
    home.write(".cursor/mcp.json", "[]");
    const AgentConnector connector = home.connector(helper);
    std::string details;
    const auto [status, text] = captured([&](std::FILE* out) {
        std::FILE* log = std::tmpfile();
        const int result = runConnect(connector, {Agent::codex, Agent::cursor}, out, log);
        std::rewind(log);
        for (int c = std::fgetc(log); c != EOF; c = std::fgetc(log))
            details += static_cast<char>(c);
        std::fclose(log);
        return result;
    });
    EXPECT_EQ(status, 2);
    EXPECT_EQ(text, "Couldn't write " + (home / ".codex/config.toml") + ".\nCouldn't read " +
                        (home / ".cursor/mcp.json") + ". Fix or remove it, then try again.\n");
    // Only the failure that has more to say than its sentence adds a line.
    EXPECT_EQ(details.rfind("noxa: " + (home / ".codex/config.toml") +
                                ": with Nocturo's table it would not be valid TOML: line ",
                            0),
              0u)
        << details;
    EXPECT_EQ(std::count(details.begin(), details.end(), '\n'), 1);
}

TEST(AgentCommandsTest, ConnectRefusesAnUnsafeHelperPath) {
    AgentTestHome home;
    const AgentConnector connector = home.connector("/Apps/`x`/noxa");
    const auto [status, text] =
        captured([&](std::FILE* out) { return runConnect(connector, {Agent::cursor}, out); });
    EXPECT_EQ(status, 2);
    EXPECT_EQ(text,
              "Nocturo's folder name has unusual characters (/Apps/`x`/noxa). Move Nocturo to a "
              "folder without them, then try again.\n");
    // The refusal has to come before any settings are touched.
    EXPECT_TRUE(home.snapshot().empty());
}

TEST(AgentCommandsTest, DisconnectWithoutNamesDisconnectsAll) {
    AgentTestHome home;
    const AgentConnector connector = home.connector(helper);
    // Only Cursor is connected, yet all four are reported below: disconnecting an agent that has
    // no connection succeeds too.
    ASSERT_TRUE(connector.connect(Agent::cursor));
    auto [status, text] =
        captured([&](std::FILE* out) { return runDisconnect(connector, {}, out); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text,
              "Disconnected Claude Code.\nDisconnected Codex.\nDisconnected Cursor.\n"
              "Disconnected Claude app.\n");
    EXPECT_EQ(connector.status(Agent::cursor), AgentStatus::notConnected);

    // Broken JSON makes Cursor fail, while Codex after it must still be handled.
    home.write(".cursor/mcp.json", "{oops");
    std::tie(status, text) = captured([&](std::FILE* out) {
        return runDisconnect(connector, {Agent::cursor, Agent::codex}, out);
    });
    EXPECT_EQ(status, 2);
    EXPECT_EQ(text, "Couldn't read " + (home / ".cursor/mcp.json") +
                        ". Fix or remove it, then try again.\nDisconnected Codex.\n");
}

}  // namespace
}  // namespace noxa
