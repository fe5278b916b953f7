// Another program writing a settings file while we edit it: its write must survive. The
// connector's replace hook plays that program at the worst moment, after our new content is
// on disk and just before it would go in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/AgentConnector.h"
#include "core/SettingsFiles.h"
#include "tests/core/AgentTestHome.h"

namespace noxa {
namespace {

using nlohmann::json;
using testing::AgentTestHome;

const std::string helper = "/Applications/Nocturo.app/Contents/Helpers/noxa";

// How the other program writes: a new file renamed over the old, or in place.
void replaceFile(const std::string& path, const std::string& bytes) {
    // The temporary file sits beside the target, so the rename stays within one file system and
    // swaps the file in one step. The path then leads to a new file, not to the old one with new
    // bytes.
    const std::string temporary = path + ".theirs";
    AgentTestHome::writeFile(temporary, bytes);
    // A failed ASSERT leaves just this function, not the test that called it. It also needs a
    // function returning void, which is why the helpers that write return nothing.
    ASSERT_EQ(::rename(temporary.c_str(), path.c_str()), 0);
}

// Changes the existing file itself, so a check that looked just at the file's identity would miss
// it. Without O_CREAT the file must already exist.
void appendToFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// A missing file reads as empty text, so a comparison fails with a readable difference.
std::string contentsOf(const std::string& path) {
    return AgentTestHome::readFile(path).value_or("");
}

// The hook makes the other program's write on the first try. The connector must notice, throw away
// the content it prepared, read the file again and repeat the edit on top of their write, whether
// it is connecting or disconnecting.
TEST(ConcurrentEditsTest, AWriteJustBeforeOursIsKept) {
    struct Case {
        const char* name;
        Agent agent;
        bool connecting;
        std::string file;
        std::optional<std::string> before;  // nothing: no file
        std::function<void(const std::string& path)> theirWrite;
        std::function<void(const std::string& after)> check;
    };
    // Builds on what is in the file at that moment: {"a": 1} becomes {"a":1,"theirs":1}, and a
    // missing file becomes {"theirs":1}. Our entry is not in it yet, since our content has not
    // been put in place.
    const auto addsTheirKey = [](const std::string& path) {
        json object = json::object();
        if (const std::optional<std::string> now = AgentTestHome::readFile(path))
            object = json::parse(*now);
        object["theirs"] = 1;
        replaceFile(path, object.dump());
    };
    // `ours` tells whether our entry should be there at the end. It is captured by value because
    // the returned check runs long after this call is over.
    const auto hasBoth = [](bool ours) {
        return [ours](const std::string& after) {
            const json object = json::parse(after);
            EXPECT_EQ(object.value("theirs", 0), 1);
            EXPECT_EQ(object["mcpServers"].contains("nocturo"), ours);
        };
    };
    // The text may stand anywhere in the result but must be in one piece. That shows their
    // addition directly follows the user's lines, with no section of ours in between. The marker
    // must be there after connect and gone after disconnect.
    const auto endsWith = [](const std::string& text, bool connecting) {
        return [text, connecting](const std::string& after) {
            EXPECT_NE(after.find(text), std::string::npos) << after;
            EXPECT_EQ(after.find("nocturo:start") != std::string::npos, connecting) << after;
        };
    };
    // The command is not our helper's path, and disconnect is still expected to take the entry
    // out.
    const std::string connected = R"({"mcpServers": {"nocturo": {"command": "x"}}})";
    // The cases without a file matter as well: "there was no file" is a state that can change
    // under us, and the file the other program created must not be overwritten.
    const std::vector<Case> cases = {
        {"mcp.json replaced", Agent::cursor, true, ".cursor/mcp.json", R"({"a": 1})", addsTheirKey,
         hasBoth(true)},
        {"mcp.json created", Agent::cursor, true, ".cursor/mcp.json", std::nullopt, addsTheirKey,
         hasBoth(true)},
        {"mcp.json on disconnect", Agent::cursor, false, ".cursor/mcp.json", connected,
         addsTheirKey, hasBoth(false)},
        {"config.toml appended to", Agent::codex, true, ".codex/config.toml", "model = \"m\"\n",
         [](const std::string& path) { appendToFile(path, "extra = 1\n"); },
         endsWith("model = \"m\"\nextra = 1\n", true)},
        {"AGENTS.md appended to", Agent::codex, true, ".codex/AGENTS.md", "rules\n",
         [](const std::string& path) { appendToFile(path, "more rules\n"); },
         endsWith("rules\nmore rules\n", true)},
        {"config.toml created", Agent::codex, true, ".codex/config.toml", std::nullopt,
         [](const std::string& path) { replaceFile(path, "model = \"m\"\n"); },
         endsWith("model = \"m\"\n", true)},
        {"config.toml on disconnect", Agent::codex, false, ".codex/config.toml",
         "model = \"m\"\n\n" + AgentConnector::tomlSection(helper),
         [](const std::string& path) { appendToFile(path, "extra = 1\n"); },
         // Their line came after our section, which goes: the line stays.
         endsWith("model = \"m\"\nextra = 1\n", false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentTestHome home;
        home.makeFolder(".cursor");
        home.makeFolder(".codex");
        if (c.before)
            home.write(c.file, *c.before);
        const std::string path = home / c.file;
        int calls = 0;
        const AgentConnector connector =
            home.connector(helper).withReplaceHook([&](const std::string& file) {
                // Connecting Codex replaces more than one file, so calls for the others are left
                // out. `calls++` runs just when the path matches, and their write happens on the
                // first of those calls alone.
                if (file == path && calls++ == 0)
                    c.theirWrite(path);
            });
        const ConnectStatus done =
            c.connecting ? connector.connect(c.agent) : connector.disconnect(c.agent);
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(calls, 2);  // the first try found their write and made the edit again
        c.check(contentsOf(path));
    }
}

TEST(ConcurrentEditsTest, ARewriteThatKeepsSizeAndTimesIsSeenToo) {
    // File times move in clock ticks: a rewrite of the same length within one keeps them.
    AgentTestHome home;
    // {"a": 1} and the {"b": 2} written over it are both 8 bytes long, so the size gives nothing
    // away.
    home.write(".cursor/mcp.json", R"({"a": 1})");
    const std::string path = home / ".cursor/mcp.json";
    int calls = 0;
    // The hook does not look at the file name, so the count of 2 below also shows that connecting
    // Cursor replaces a single file, in two tries.
    const AgentConnector connector =
        home.connector(helper).withReplaceHook([&](const std::string&) {
            if (calls++ != 0)
                return;
            struct stat before {};
            ASSERT_EQ(::stat(path.c_str(), &before), 0);
            // Opened without O_TRUNC and overwritten from offset 0: the same file, and the same
            // length throughout.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, R"({"b": 2})", 8, 0), 8);
            // Puts back the access and modification times taken before the write. With size and
            // times equal, it takes a look at the contents to see the change.
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::futimens(fd, times), 0);
            ::close(fd);
        });
    ASSERT_TRUE(connector.connect(Agent::cursor));
    EXPECT_EQ(calls, 2);
    const json after = json::parse(contentsOf(path));
    // The second try starts from their text. "a" was in our first reading and must not come back
    // through it.
    EXPECT_FALSE(after.contains("a"));
    EXPECT_EQ(after.value("b", 0), 2);
    EXPECT_TRUE(after["mcpServers"].contains("nocturo"));
}

// Every try at AGENTS.md meets a new line, so the connector has to give up at some point and leave
// the file as the other program wrote it. config.toml is not disturbed and does get written,
// although connect as a whole fails.
TEST(ConcurrentEditsTest, AFileThatNeverHoldsStillIsLeftToTheOtherProgram) {
    AgentTestHome home;
    home.write(".codex/AGENTS.md", "rules\n");
    const std::string path = home / ".codex/AGENTS.md";
    int calls = 0;
    const AgentConnector connector =
        home.connector(helper).withReplaceHook([&](const std::string& file) {
            if (file == path)
                appendToFile(path, "line " + std::to_string(++calls) + "\n");
        });
    const ConnectStatus done = connector.connect(Agent::codex);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), ConnectError::writeFailed(path));
    EXPECT_EQ(done.error().reason(),
              "another program changed it during each of 5 attempts to edit it");
    EXPECT_EQ(calls, AgentConnector::editAttempts);
    // One line for each try, with none lost: the counter goes up before the text is made, so the
    // lines run from 1 to 5.
    EXPECT_EQ(contentsOf(path), "rules\nline 1\nline 2\nline 3\nline 4\nline 5\n");
    // Nothing of ours was left behind on the way.
    EXPECT_EQ(home.snapshot().size(), 3u) << "only .codex, config.toml and AGENTS.md";
}

// Calls SettingsFiles directly, because the connector's hook fires before the check and this
// moment comes after it. The change is then found once our file is being placed, and theirs has to
// end up at the path again.
TEST(ConcurrentEditsTest, AWriteBetweenTheCheckAndTheRenameIsPutBack) {
    // The last microseconds: the check found the file as read, and then it changed.
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> theirWrite;
        std::string theirs;
    };
    // The rename puts a different file at the path, while the append changes the one that was
    // read. Both must be noticed.
    const std::vector<Case> cases = {
        {"a new file renamed over it", [](const std::string& path) { replaceFile(path, "b\n"); },
         "b\n"},
        {"an append in place", [](const std::string& path) { appendToFile(path, "b\n"); },
         "a\nb\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentTestHome home;
        home.write("settings", "a\n");
        const std::string path = home / "settings";
        // What was read here is what replaceIfUnchanged compares against. It has to be taken
        // before their write.
        const SettingsFiles::Contents read = SettingsFiles::read(path);
        const auto outcome = SettingsFiles::replaceIfUnchanged(
            path, "ours\n", read, SettingsFiles::Sync::beforeRename,
            [&](SettingsFiles::Moment moment) {
                // The hook is told which moment it is called for. Writing at another one could let
                // the ordinary check catch the change.
                if (moment == SettingsFiles::Moment::beforePlacing)
                    c.theirWrite(path);
            });
        EXPECT_EQ(outcome, SettingsFiles::Replaced::changed);
        EXPECT_EQ(contentsOf(path), c.theirs);
        EXPECT_EQ(home.snapshot().size(), 1u) << "no temporary file is left";
    }
}

}  // namespace
}  // namespace noxa
