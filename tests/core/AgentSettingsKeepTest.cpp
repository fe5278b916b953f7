// What connecting and disconnecting must never do to the user's files, whatever they hold:
// lose bytes outside our own section, change a number, hand a file to another owner, replace
// a link, crash on deep nesting, or wait for ever on Claude Code's tool. Each round trip is
// compared byte for byte.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/AgentConnector.h"
#include "core/AgentTexts.h"
#include "core/Timings.h"
#include "tests/core/AgentTestHome.h"
#include "tests/core/ScopedEnv.h"

namespace noxa {
namespace {

using testing::AgentTestHome;

// This path holds no character that JSON, TOML or Markdown would escape or quote differently, so
// the tests can search any written file for it as plain text. The tests only look for it in files
// and never start it.
const std::string helper = "/Applications/Nocturo.app/Contents/Helpers/noxa";
const std::string claudeAppFile = ".config/Claude/claude_desktop_config.json";

// Each case goes through connect, status and disconnect in a home of its own, since two cases use
// the same file. The files hold bytes that are not valid UTF-8, so code that decodes and
// re-encodes the text on the way would replace or drop some of them.
TEST(AgentSettingsKeepTest, BytesOutsideOurSectionComeBackExactly) {
    struct Case {
        const char* name;
        Agent agent;
        std::string file;
        std::string before;
        // Connect adds one line feed before the block whether or not the file ended with one:
        // "rules" without a final line feed gets it to end the line, "gles\n..." with one gets a
        // blank line. Disconnect must take out exactly that one byte again.
        std::string afterConnect;  // before our block or section
        std::string afterDisconnect;
    };
    // An earlier block with other contents, set in the middle of a file. Connect must take it out
    // and put the new block at the end, not leave two blocks or update the old one in place.
    const std::string block = std::string(AgentConnector::blockStart) + "\nold\n" +
                              std::string(AgentConnector::blockEnd) + "\n";
    // \xFF never occurs in UTF-8, \xC3 before "(" lacks its second byte, \xED\xA0\x80 encodes a
    // surrogate, and \xE2\x82 is a three-byte sequence cut short by the end of the file. In the
    // second case the old block goes together with the line feed after it, so one blank line is
    // left between top and bottom, and disconnect returns the file without the old block.
    const std::vector<Case> cases = {
        {"invalid UTF-8 in CLAUDE.md", Agent::claudeCode, ".claude/CLAUDE.md",
         "# r\xFF"
         "gles\n\xC3(caf\xE9\n",
         "# r\xFF"
         "gles\n\xC3(caf\xE9\n\n",
         "# r\xFF"
         "gles\n\xC3(caf\xE9\n"},
        {"invalid UTF-8 on both sides of an old block", Agent::codex, ".codex/AGENTS.md",
         "top \xFF\xFE\n\n" + block + "\nbottom \xED\xA0\x80\n",
         "top \xFF\xFE\n\nbottom \xED\xA0\x80\n\n", "top \xFF\xFE\n\nbottom \xED\xA0\x80\n"},
        {"a truncated sequence at the very end", Agent::codex, ".codex/AGENTS.md", "rules \xE2\x82",
         "rules \xE2\x82\n", "rules \xE2\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentTestHome home;
        home.write(c.file, c.before);
        const AgentConnector connector = home.connector(helper);
        ASSERT_TRUE(connector.connect(c.agent));
        const std::string ours = c.file == ".codex/config.toml"
                                     ? AgentConnector::tomlSection(helper)
                                     : AgentTexts::instructions(helper);
        // contents() gives an optional, so a file that was never written compares unequal here and
        // fails the check without being dereferenced.
        EXPECT_EQ(home.contents(c.file), c.afterConnect + ours);
        EXPECT_EQ(connector.status(c.agent), AgentStatus::connected);
        ASSERT_TRUE(connector.disconnect(c.agent));
        EXPECT_EQ(home.contents(c.file), c.afterDisconnect);
        if (c.file == ".codex/config.toml") {
            EXPECT_EQ(home.contents(c.file + ".before-nocturo"), c.before);
        }
    }
}

// Connect parses and rewrites the whole JSON file, so keys are sorted and lines indented anew, but
// each number must come out with the characters it went in with.
TEST(AgentSettingsKeepTest, NumbersInJSONSettingsKeepTheirText) {
    // Numbers that a trip through a 64-bit integer or a double would alter: "big" fits neither
    // exactly, "neg" is one below the smallest 64-bit integer, -0 loses its sign as an integer,
    // 0.10 would become 0.1 and 1E3 would become 1000. The "plain" ones are there to show that
    // ordinary values pass too.
    const std::string numbers =
        R"("big": 123456789012345678901234567890, "neg": -9223372036854775809, "zero": -0,
           "tenth": 0.10, "exp": 1E3, "plain": [42, 1.5, -7])";
    // The same members as the writer lays them out, sorted by key and without the opening brace,
    // so that the checks below can put "mcpServers" in at its sorted place. There is no line feed
    // after the last brace.
    const std::string kept = R"(  "big" : 123456789012345678901234567890,
  "exp" : 1E3,
  "neg" : -9223372036854775809,
  "plain" : [
    42,
    1.5,
    -7
  ],
  "tenth" : 0.10,
  "zero" : -0
})";
    struct Case {
        Agent agent;
        std::string file;
        std::string entry;  // the "nocturo" entry, as written
    };
    const std::string plainEntry = R"(    "nocturo" : {
      "args" : [
        "mcp"
      ],
      "command" : "/Applications/Nocturo.app/Contents/Helpers/noxa"
    })";
    // Cursor and the Claude app get the same entry; Claude Code's also carries an empty "env" and
    // a "type".
    const std::vector<Case> cases = {
        {Agent::cursor, ".cursor/mcp.json", plainEntry},
        {Agent::claudeApp, claudeAppFile, plainEntry},
        {Agent::claudeCode, ".claude.json", R"(    "nocturo" : {
      "args" : [
        "mcp"
      ],
      "command" : "/Applications/Nocturo.app/Contents/Helpers/noxa",
      "env" : {},
      "type" : "stdio"
    })"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        AgentTestHome home;
        const std::string before = "{\"mcpServers\": {\"t\": {\"timeout\": 3E4}}, " + numbers + "}";
        home.write(c.file, before);
        // No runner is passed, so the home's default one fails the test if connect tries to start
        // a program.
        const AgentConnector connector = home.connector(helper);
        ASSERT_TRUE(connector.connect(c.agent));
        // Cutting at "neg" leaves "big" and "exp" in front, and "mcpServers" sorts right between
        // "exp" and "neg". Inside it "nocturo" comes before the user's own "t", whose 3E4 shows
        // that nested numbers are kept as well.
        EXPECT_EQ(home.contents(c.file),
                  "{\n" + kept.substr(0, kept.find("  \"neg\"")) + "  \"mcpServers\" : {\n" +
                      c.entry + ",\n    \"t\" : {\n      \"timeout\" : 3E4\n    }\n  },\n" +
                      kept.substr(kept.find("  \"neg\"")));
        // The backup must be the original one-line text, not the newly laid out form.
        EXPECT_EQ(home.contents(c.file + ".before-nocturo"), before);
        ASSERT_TRUE(connector.disconnect(c.agent));
        // Disconnect removes only our entry. The user's "t" stays and so does the new layout,
        // which is why this is not compared with the original text.
        EXPECT_EQ(
            home.contents(c.file),
            "{\n" + kept.substr(0, kept.find("  \"neg\"")) +
                "  \"mcpServers\" : {\n    \"t\" : {\n      \"timeout\" : 3E4\n    }\n  },\n" +
                kept.substr(kept.find("  \"neg\"")));
    }
}

// A parser that calls itself once per bracket could run out of stack on this input. The file must
// be refused with an error, and nothing in the home may change.
TEST(AgentSettingsKeepTest, DeeplyNestedSettingsAreRefusedUntouched) {
    // 40 KB, nested 20,000 deep.
    const std::string deep =
        R"({"mcpServers": {}, "x": )" + std::string(20000, '[') + std::string(20000, ']') + "}";
    struct Case {
        Agent agent;
        std::string file;
        bool disconnectRefuses;  // Claude Code's disconnect finds no entry and leaves the file
    };
    const std::vector<Case> cases = {
        {Agent::cursor, ".cursor/mcp.json", true},
        {Agent::claudeApp, claudeAppFile, true},
        {Agent::claudeCode, ".claude.json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        AgentTestHome home;
        home.makeFolder(".claude");
        home.write(c.file, deep);
        // The snapshot covers the whole home, so a backup, a skill folder or a temporary file left
        // behind by a refused call fails the test just as a changed settings file does.
        const auto before = home.snapshot();
        const AgentConnector connector = home.connector(helper);
        // status has no error to give here: settings it can't read count as not connected.
        EXPECT_EQ(connector.status(c.agent), AgentStatus::notConnected);
        const ConnectStatus connected = connector.connect(c.agent);
        ASSERT_FALSE(connected);
        EXPECT_EQ(connected.error(), ConnectError::unreadableSettings(home / c.file));
        const ConnectStatus disconnected = connector.disconnect(c.agent);
        if (c.disconnectRefuses) {
            ASSERT_FALSE(disconnected);
            EXPECT_EQ(disconnected.error(), ConnectError::unreadableSettings(home / c.file));
        } else {
            EXPECT_TRUE(disconnected);
        }
        EXPECT_EQ(home.snapshot(), before);
    }
}

// Gives everything under the home, the home included, to another user and group.
void giveAway(const AgentTestHome& home, uid_t user, gid_t group) {
    // lchown changes a link itself and not what it points to, so nothing outside the home can be
    // touched. The walk below does not yield its own starting folder, so the home is done here.
    ASSERT_EQ(::lchown(home.path().c_str(), user, group), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
        ASSERT_EQ(::lchown(entry.path().c_str(), user, group), 0) << entry.path();
    }
}

// Compared as a whole, so one check covers user, group and permission bits.
struct Owner {
    uid_t user = 0;
    gid_t group = 0;
    mode_t mode = 0;
    bool operator==(const Owner&) const = default;
};

Owner ownerOf(const std::string& path) {
    struct stat info {};
    // A missing file gives all zeros. No test expects user 0 or mode 0, so it fails the comparison
    // that follows.
    if (::lstat(path.c_str(), &info) != 0)
        return {};
    // The mask drops the file type and keeps the permission bits: 0100600 for a regular file
    // becomes 0600.
    return {info.st_uid, info.st_gid, static_cast<mode_t>(info.st_mode & 07777)};
}

// A file that root creates belongs to root. If connect replaced a settings file with a new one and
// did not hand it back, the user could no longer open a 0600 file of their own.
TEST(AgentSettingsKeepTest, EditsByRootKeepTheUsersOwnerAndGroup) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can edit another user's files";
    // Ownership is stored as plain numbers, so no account with these ids has to exist.
    const uid_t user = 4242;
    const gid_t group = 4343;
    AgentTestHome home;
    // The modes differ on purpose: code that gave every file 0600 would fail on the 0640 and 0644
    // ones.
    const std::vector<std::pair<std::string, mode_t>> files = {
        {".claude.json", 0600},     {".claude/CLAUDE.md", 0640}, {".codex/config.toml", 0600},
        {".cursor/mcp.json", 0600}, {claudeAppFile, 0644},
    };
    for (const auto& [file, mode] : files) {
        const char* mine = file.ends_with(".json")   ? R"({"mcpServers": {}, "n": 1})"
                           : file.ends_with(".toml") ? "mine = 1\n"
                                                     : "mine\n";
        home.write(file, mine, mode);
    }
    // This has to come after the last write, since the files above are created by root.
    giveAway(home, user, group);
    const auto before = home.snapshot();
    const AgentConnector connector = home.connector(helper);
    for (Agent agent : allAgents) ASSERT_TRUE(connector.connect(agent));

    for (const auto& [file, mode] : files) {
        SCOPED_TRACE(file);
        EXPECT_EQ(ownerOf(home / file), (Owner{user, group, mode}));
        // A backup holds the same contents as its settings file, so it needs the same owner and
        // must not be readable by more users.
        if (file != ".claude/CLAUDE.md") {
            EXPECT_EQ(ownerOf(home / (file + ".before-nocturo")), (Owner{user, group, mode}));
        }
    }
    // What connect made in the user's folders is theirs as well.
    for (const std::string made : {".claude/skills", ".claude/skills/nocturo",
                                   ".claude/skills/nocturo/SKILL.md", ".codex/AGENTS.md"}) {
        SCOPED_TRACE(made);
        const Owner owner = ownerOf(home / made);
        EXPECT_EQ(owner.user, user);
        EXPECT_EQ(owner.group, group);
    }

    // Disconnect writes the files once more, so the owner could be lost here even if connect kept
    // it.
    for (Agent agent : allAgents) ASSERT_TRUE(connector.disconnect(agent));
    for (const auto& [file, mode] : files) {
        SCOPED_TRACE(file);
        EXPECT_EQ(ownerOf(home / file), (Owner{user, group, mode}));
    }
    // Only the Markdown and TOML files are compared byte for byte, because connect lays JSON out
    // anew and disconnect does not undo that.
    EXPECT_EQ(home.contents(".claude/CLAUDE.md"), before.at(".claude/CLAUDE.md"));
    EXPECT_EQ(home.contents(".codex/config.toml"), before.at(".codex/config.toml"));
}

// The home belongs to another user, so its `claude` is that user's program and would run with
// root's rights. Connect and disconnect must edit the settings file themselves instead.
TEST(AgentSettingsKeepTest, RootStartsNoneOfTheUsersPrograms) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can edit another user's files";
    AgentTestHome home;
    home.write(".local/bin/claude", "#!/bin/sh\ntouch '" + (home / "ran") + "'\n", 0755);
    home.write(".claude.json", R"({"n": 1})", 0600);
    giveAway(home, 4242, 4343);
    const char* saved = std::getenv("HOME");
    // Copied at once, because a later setenv may invalidate the pointer that getenv returned.
    const std::string previous = saved ? saved : "";
    ::setenv("HOME", home.path().c_str(), 1);
    // HOME points at the test home only around this call, so the connector must take the folder
    // from it now and keep it: connect and disconnect run after the old value is back.
    const AgentConnector connector = AgentConnector::live(helper);
    ::setenv("HOME", previous.c_str(), 1);

    ASSERT_TRUE(connector.connect(Agent::claudeCode));
    EXPECT_FALSE(home.exists("ran"));
    EXPECT_EQ(AgentConnector::jsonServerCommand(home / ".claude.json"), helper);
    EXPECT_EQ(ownerOf(home / ".claude.json"), (Owner{4242, 4343, 0600}));
    ASSERT_TRUE(connector.disconnect(Agent::claudeCode));
    EXPECT_FALSE(home.exists("ran"));
}

// Users often keep settings in another folder and link to them. When the target doesn't exist yet,
// connect must create it there and leave the link in place.
TEST(AgentSettingsKeepTest, DanglingLinksAreWrittenThrough) {
    struct Case {
        const char* name;
        Agent agent;
        std::string link;
        // A target that starts with "@" is absolute, with "@" standing for the home's path, which
        // is known only once the folder has been made.
        std::vector<std::pair<std::string, std::string>> chain;  // link -> target, in order
        std::string target;
    };
    const std::vector<Case> cases = {
        {"relative, into a folder that is there",
         Agent::cursor,
         ".cursor/mcp.json",
         {{".cursor/mcp.json", "../dotfiles/cursor-mcp.json"}},
         "dotfiles/cursor-mcp.json"},
        {"absolute, into a folder that is not there yet",
         Agent::codex,
         ".codex/config.toml",
         {{".codex/config.toml", "@/dotfiles/codex/config.toml"}},
         "dotfiles/codex/config.toml"},
        {"a chain of two links",
         Agent::claudeApp,
         claudeAppFile,
         {{claudeAppFile, "../../dotfiles/first.json"}, {"dotfiles/first.json", "second.json"}},
         "dotfiles/second.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentTestHome home;
        // Only the top folder is made, so in the second case connect has to create dotfiles/codex
        // as well.
        home.makeFolder("dotfiles");
        for (const auto& [link, target] : c.chain) {
            home.makeFolder(std::filesystem::path(link).parent_path().string());
            // A link can be made before its target exists. A relative target counts from the
            // link's own folder: "../../dotfiles/first.json" in .config/Claude leads to
            // dotfiles/first.json, and "second.json" there to dotfiles/second.json.
            std::filesystem::create_symlink(
                target.front() == '@' ? home.path() + target.substr(1) : target, home / link);
        }
        const AgentConnector connector = home.connector(helper);
        ASSERT_TRUE(connector.connect(c.agent));
        // Every link of the chain is checked, since a file moved over the first or the middle one
        // would end the chain early.
        for (const auto& [link, target] : c.chain) {
            EXPECT_TRUE(std::filesystem::is_symlink(home / link)) << link;
        }
        EXPECT_EQ(connector.status(c.agent), AgentStatus::connected);
        const std::optional<std::string> written = home.contents(c.target);
        ASSERT_TRUE(written.has_value());
        EXPECT_NE(written->find(helper), std::string::npos);
        // There was no file before, so there is nothing to back up.
        EXPECT_FALSE(home.exists(c.link + ".before-nocturo"));

        ASSERT_TRUE(connector.disconnect(c.agent));
        for (const auto& [link, target] : c.chain) {
            EXPECT_TRUE(std::filesystem::is_symlink(home / link)) << link;
        }
        EXPECT_EQ(home.contents(c.target)->find(helper), std::string::npos);
    }
}

// Two links that point at each other have no file at the end, so following them must stop with an
// error. The error names the settings file the user knows, not the other link.
TEST(AgentSettingsKeepTest, LinksThatLoopAreRefused) {
    AgentTestHome home;
    home.makeFolder(".cursor");
    std::filesystem::create_symlink("b.json", home / ".cursor/mcp.json");
    std::filesystem::create_symlink("mcp.json", home / ".cursor/b.json");
    const AgentConnector connector = home.connector(helper);
    const ConnectStatus done = connector.connect(Agent::cursor);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), ConnectError::unreadableSettings(home / ".cursor/mcp.json"));
    // The links are read without being followed, and sorted because a folder lists its entries in
    // no fixed order. An extra file, or a link replaced by a file, makes this fail.
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(home / ".cursor")) {
        entries.push_back(entry.path().filename().string() + " -> " +
                          std::filesystem::read_symlink(entry.path()).string());
    }
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"b.json -> mcp.json", "mcp.json -> b.json"}));
}

TEST(AgentSettingsKeepTest, RunStopsAProgramThatHangs) {
    using namespace std::chrono_literals;
    const auto start = std::chrono::steady_clock::now();
    // `exec` puts sleep in the shell's place, so there is one process to stop and no child that
    // outlives it.
    EXPECT_EQ(AgentConnector::runProgramWithin("/bin/sh", {"-c", "exec sleep 30"}, 200ms),
              AgentConnector::timedOut);
    // Well above the 200 ms limit to allow for a slow machine, and well below the 30 s the program
    // would take by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // A program that ends in time gives its own exit code, here after still running for a moment.
    EXPECT_EQ(AgentConnector::runProgramWithin("/bin/sh", {"-c", "sleep 0.05; exit 4"}, 10s), 4);
    EXPECT_EQ(AgentConnector::programTimeLimit, 30s);
}

// The tool is only the first choice. When it doesn't answer, connect must still succeed by writing
// .claude.json itself.
TEST(AgentSettingsKeepTest, AHangingClaudeToolIsStoppedAndTheFileEditedInstead) {
    using namespace std::chrono_literals;
    AgentTestHome home;
    home.write(".local/bin/claude",
               "#!/bin/sh\necho \"$*\" >> '" + (home / "calls.log") + "'\nexec sleep 30\n", 0755);
    home.write(".claude.json", R"({"n": 1})", 0600);
    // A runner with a limit of 300 ms takes the place of the standard 30 s, so the test doesn't
    // wait that long at each call.
    const AgentConnector connector = home.connector(
        helper, [](const std::string& path, const std::vector<std::string>& arguments) {
            return AgentConnector::runProgramWithin(path, arguments, 300ms);
        });
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(connector.connect(Agent::claudeCode));
    // Asked once: a tool that hangs on `remove` is not asked to `add`.
    EXPECT_EQ(home.contents("calls.log"), "mcp remove --scope user nocturo\n");
    EXPECT_EQ(AgentConnector::jsonServerCommand(home / ".claude.json"), helper);
    EXPECT_EQ(connector.status(Agent::claudeCode), AgentStatus::connected);

    ASSERT_TRUE(connector.disconnect(Agent::claudeCode));
    EXPECT_EQ(AgentConnector::jsonServerCommand(home / ".claude.json"), std::nullopt);
    EXPECT_EQ(connector.status(Agent::claudeCode), AgentStatus::notConnected);
    // This covers connect and disconnect together: one call left to sleep its full 30 s would
    // already exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(AgentSettingsKeepTest, TheLiveConnectorStopsAHangingToolAtTheProgramLimitItIsGiven) {
    AgentTestHome home;
    home.write(".local/bin/claude",
               "#!/bin/sh\necho \"$*\" >> '" + (home / "calls.log") + "'\nexec sleep 30\n", 0755);
    home.write(".claude.json", R"({"n": 1})", 0600);
    const ScopedEnv env{{"HOME", home.path().c_str()}};
    // The limit comes from the timings given to live() and not from a runner made by the test, so
    // this also checks that live() passes it on to the runner it sets up.
    const AgentConnector connector =
        AgentConnector::live(helper, Timings::parse("programLimit=0.3"));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(connector.connect(Agent::claudeCode));
    // Stopped long before the standard 30 s, and long before it would have ended by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(home.contents("calls.log"), "mcp remove --scope user nocturo\n");
    EXPECT_EQ(AgentConnector::jsonServerCommand(home / ".claude.json"), helper);
    // The backup is made on this path too, when the file is edited after the tool has been
    // stopped.
    EXPECT_EQ(home.contents(".claude.json.before-nocturo"), R"({"n": 1})");
}

}  // namespace
}  // namespace noxa
