/*
 * Checks the connector that registers the helper as an MCP server in the agents' settings files
 * and takes it out again. The functions that only read or edit text run through tables of input
 * and expected output. The other tests put files into an AgentTestHome, call connect, status or
 * disconnect, and compare bytes, file modes and the calls made to the agent's own tool. A Python
 * script can take the place of the `claude` tool; it edits the same .claude.json that the
 * connector reads back. Steps inside a test build on each other, since each starts from the files
 * the one before left.
 */
#include "core/AgentConnector.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/AgentTexts.h"
#include "tests/core/AgentTestHome.h"

namespace noxa {
namespace {

using nlohmann::json;
using testing::AgentTestHome;

// No test creates a program at this path. It is text that connect writes and status compares, so
// any absolute path would serve.
const std::string helper = "/Applications/Nocturo.app/Contents/Helpers/noxa";

// The text with "\r\n" line ends in place of "\n".
std::string withCRLF(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Expects bare line feeds: "a\nb" becomes "a\r\nb", while text that already has "\r\n"
        // would end up with two carriage returns.
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}
// The same helper with the app in another folder. Registering one path and asking for the status
// with the other is how the tests show an app that was moved.
const std::string movedHelper = "/Users/jo/Downloads/Nocturo.app/Contents/Helpers/noxa";
// Where the Claude app keeps its settings on Linux, under the home.
const std::string claudeAppFile = ".config/Claude/claude_desktop_config.json";

// In nlohmann's lists, pairs that start with a string become an object and {"mcp"} becomes an
// array. dump() puts everything on one line, so the status cases built from this also show that
// reading does not depend on the layout connect writes.
std::string jsonRegistration(const std::string& command) {
    return json{{"mcpServers", {{"nocturo", {{"command", command}, {"args", {"mcp"}}}}}}}.dump();
}

// Parsing here never throws: text that isn't JSON gives a discarded value and a missing file gives
// null. Neither equals an expected object, so the comparison in the test fails with a message
// instead of ending the test by an exception.
json parsed(const std::optional<std::string>& bytes) {
    return bytes ? json::parse(*bytes, nullptr, false) : json();
}

// Claude Code's `claude` tool as far as the connector relies on it: `mcp add --scope user`
// writes a stdio entry under the top-level "mcpServers" and refuses one that exists,
// `mcp remove --scope user` fails when there is none. Every call is logged as a JSON line.
// Modes: "ok", "fail" (every call exits 1), "elsewhere" (exits 0, writes nothing).
void installFakeClaude(const AgentTestHome& home, const std::string& mode) {
    // The two placeholders are filled in below. The script logs its arguments before it looks at
    // the mode, so calls are on record even in the modes that change nothing. It exits with 1 when
    // it refuses an add or a remove, and with 2 for a command line of another shape, which would
    // show up as a connector that stopped using the tool as agreed.
    std::string script = R"py(#!/usr/bin/python3
import json, sys
CONFIG = @HOME@ + "/.claude.json"
MODE = @MODE@
args = sys.argv[1:]
with open(@HOME@ + "/claude-calls.log", "a") as log:
    log.write(json.dumps(args) + "\n")
if MODE == "fail":
    sys.exit(1)
if MODE == "elsewhere":
    sys.exit(0)
try:
    with open(CONFIG) as f:
        settings = json.load(f)
except FileNotFoundError:
    settings = {}
servers = settings.setdefault("mcpServers", {})
if args[:4] == ["mcp", "add", "--scope", "user"] and len(args) >= 7 and args[5] == "--":
    if args[4] in servers:
        print("MCP server " + args[4] + " already exists in user config", file=sys.stderr)
        sys.exit(1)
    servers[args[4]] = {"type": "stdio", "command": args[6], "args": args[7:], "env": {}}
elif args[:4] == ["mcp", "remove", "--scope", "user"] and len(args) == 5:
    if args[4] not in servers:
        print("No user-scoped MCP server found with name: " + args[4], file=sys.stderr)
        sys.exit(1)
    del servers[args[4]]
else:
    sys.exit(2)
with open(CONFIG, "w") as f:
    json.dump(settings, f, indent=2)
)py";
    // Each round searches again from the start, as @HOME@ occurs twice. The loop ends only because
    // the new text doesn't contain the placeholder; a value that did would be replaced for ever.
    const auto replace = [&script](const std::string& from, const std::string& to) {
        for (auto at = script.find(from); at != std::string::npos; at = script.find(from)) {
            script.replace(at, from.size(), to);
        }
    };
    // dump() adds the quotes and escapes, so the value lands in the script as a string literal:
    // @HOME@ + "/.claude.json" turns into "/some/home" + "/.claude.json".
    replace("@HOME@", json(home.path()).dump());
    replace("@MODE@", json(mode).dump());
    // The place and the mode both matter. This is the candidate that wins over
    // .claude/local/claude, and without the executable bits the connector would pass over it and
    // edit the settings itself.
    home.write(".local/bin/claude", script, 0755);
}

std::vector<std::vector<std::string>> claudeCalls(const AgentTestHome& home) {
    std::vector<std::vector<std::string>> calls;
    // With no log the text is empty and the loop doesn't run, so a tool that was never called
    // gives an empty list. The script ends each entry with a line feed, and getline therefore
    // yields no empty last line that would fail to parse.
    std::istringstream lines(home.contents("claude-calls.log").value_or(""));
    for (std::string line; std::getline(lines, line);) {
        calls.push_back(json::parse(line).get<std::vector<std::string>>());
    }
    return calls;
}

// Connect is expected to send this before the add, because the tool refuses to add a name that
// exists. Disconnect sends it alone.
const std::vector<std::string> removeArguments = {"mcp", "remove", "--scope", "user", "nocturo"};
// What follows "--" is the server's command line and not options of the tool. In the script the
// name is args[4], the path args[6], and args[7:] is the list holding "mcp".
std::vector<std::string> addArguments(const std::string& path) {
    return {"mcp", "add", "--scope", "user", "nocturo", "--", path, "mcp"};
}

// The script's first line names exactly this interpreter. Without it the fake couldn't start, the
// connector would fall back to its own edit, and the tests of the tool would fail for a reason
// that has nothing to do with the connector.
bool hasPython() {
    return ::access("/usr/bin/python3", X_OK) == 0;
}

// ---------------------------------------------------------------------------------------------

TEST(ConnectErrorTest, Sentences) {
    // The sentence takes its subject as given, whether that is a path, an agent's name or a
    // command. The kind of error decides the words around it and whether they tell the person what
    // to do next.
    EXPECT_EQ(ConnectError::unreadableSettings("/home/jo/.cursor/mcp.json").message(),
              "Couldn't read /home/jo/.cursor/mcp.json. Fix or remove it, then try again.");
    EXPECT_EQ(ConnectError::writeFailed("/home/jo/.codex/config.toml").message(),
              "Couldn't write /home/jo/.codex/config.toml.");
    EXPECT_EQ(ConnectError::writeFailed("Claude Code").message(), "Couldn't write Claude Code.");
    EXPECT_EQ(ConnectError::commandFailed("claude").message(), "claude didn't finish. Try again.");
    EXPECT_EQ(ConnectError::unsafePath("/A`b/noxa").message(),
              "Nocturo's folder name has unusual characters (/A`b/noxa). Move Nocturo to a folder "
              "without them, then try again.");
    // Only the advice depends on the platform's words: the first half of the sentence is the same
    // as above, and "Applications" takes the place of "a folder without them".
    EXPECT_EQ(ConnectError::unsafePath("/A`b/noxa").message(PlatformWords::macOS()),
              "Nocturo's folder name has unusual characters (/A`b/noxa). Move the app to "
              "Applications, then try again.");
    // Two errors are equal when both kind and subject match. The tests below lean on this when
    // they compare a whole error with the expected one.
    EXPECT_EQ(ConnectError::writeFailed("x"), ConnectError::writeFailed("x"));
    EXPECT_NE(ConnectError::writeFailed("x"), ConnectError::unreadableSettings("x"));
    EXPECT_NE(ConnectError::writeFailed("x"), ConnectError::writeFailed("y"));
    // The reason goes to the log; the sentence and the comparison leave it out.
    const ConnectError detailed = ConnectError::writeFailed("x").because("line 2, column 1: oops");
    EXPECT_EQ(detailed.reason(), "line 2, column 1: oops");
    EXPECT_EQ(detailed.message(), "Couldn't write x.");
    EXPECT_EQ(detailed, ConnectError::writeFailed("x"));
    EXPECT_EQ(ConnectError::writeFailed("x").reason(), "");
}

// Sets environment variables (a value of nothing unsets one) and puts back what was there.
class ScopedEnvironment final {
public:
    // Takes a map, so each name is saved once and the order in which values are put back can't
    // matter. The change is to the whole process, so no other thread may be reading the
    // environment meanwhile.
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // The old value is copied into a string before the variable is set, because setenv may
            // make the pointer from getenv invalid.
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            set(name, value);
        }
    }
    // A copy would put the old values back a second time, possibly in the middle of a later scope.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : m_saved) set(name, value);
    }

private:
    static void set(const std::string& name, const std::optional<std::string>& value) {
        // Unset and set to "" are different states for a program that reads the variable, so a
        // missing value removes the name instead of emptying it. The last argument of setenv lets
        // it replace a value that is there.
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    // The value as it was before, where nothing means that the variable didn't exist and is to be
    // unset again.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Builds the connector with live(), which works out its locations from the environment, where most
// other tests get one already pointed at their home. Each case gives the variables and files, then
// the paths and apps the connector has to find.
TEST(AgentConnectorTest, LiveConnectorFindsTheLinuxLocations) {
    // Paths starting with "~" are under the case's fake home. XDG_DATA_DIRS and PATH always
    // point into it, so that nothing installed on this machine counts.
    struct Case {
        const char* name;
        // Laid over a base environment further down, so a case names just the variables it
        // changes.
        std::map<std::string, std::optional<std::string>> environment;
        std::vector<std::pair<std::string, mode_t>> files;  // a name ending in "/" is a folder
        std::string claudeAppConfig;
        std::vector<std::string> applications;
        // Listed in search order. The two system paths are the same in each case and are added by
        // the check.
        std::vector<std::string> claudeCandidatesBeforeTheSystem;
        std::vector<Agent> installedApps;  // of Cursor and the Claude app
    };
    // The candidates when neither an npm prefix nor a node program is found. The last case shows
    // that such finds go in the middle, after .claude/local and before .npm-global.
    const std::vector<std::string> usual = {"~/.local/bin/claude", "~/.claude/local/claude",
                                            "~/.npm-global/bin/claude", "~/.bun/bin/claude"};
    // Several cases hold entries to pass over. "~/a:relative:~/b/" gives ~/a/applications and
    // ~/b/applications: the relative entry is dropped and the closing slash isn't doubled. In
    // "~/tools::~/bin" the empty entry doesn't stop the search. With XDG_CONFIG_HOME at ~/cfg the
    // folder .config/Cursor no longer counts, so only the Claude app is found, while a relative
    // XDG_CONFIG_HOME changes nothing and .config/Cursor is a sign again.
    const std::vector<Case> cases = {
        {"nothing set, nothing installed",
         {},
         {},
         "~/.config/Claude/claude_desktop_config.json",
         {"~/.local/share/applications", "~/share/applications"},
         usual,
         {}},
        {"the Claude app's settings folder",
         {},
         {{".config/Claude/", 0}},
         "~/.config/Claude/claude_desktop_config.json",
         {"~/.local/share/applications", "~/share/applications"},
         usual,
         {Agent::claudeApp}},
        {"XDG_CONFIG_HOME moves the Claude app's settings",
         {{"XDG_CONFIG_HOME", "~/cfg"}},
         {{"cfg/Claude/", 0}, {".config/Cursor/", 0}},
         "~/cfg/Claude/claude_desktop_config.json",
         {"~/.local/share/applications", "~/share/applications"},
         usual,
         {Agent::claudeApp}},
        {"a relative XDG_CONFIG_HOME is ignored",
         {{"XDG_CONFIG_HOME", "cfg"}},
         {{".config/Cursor/", 0}},
         "~/.config/Claude/claude_desktop_config.json",
         {"~/.local/share/applications", "~/share/applications"},
         usual,
         {Agent::cursor}},
        {"desktop entries in the user's and the system's folders",
         {{"XDG_DATA_DIRS", "~/a:relative:~/b/"}},
         {{".local/share/applications/cursor.desktop", 0644},
          {"b/applications/claude-desktop.desktop", 0644}},
         "~/.config/Claude/claude_desktop_config.json",
         {"~/.local/share/applications", "~/a/applications", "~/b/applications"},
         usual,
         {Agent::cursor, Agent::claudeApp}},
        {"XDG_DATA_HOME moves the user's entries",
         {{"XDG_DATA_HOME", "~/data"}},
         {{"data/applications/cursor.desktop", 0644}},
         "~/.config/Claude/claude_desktop_config.json",
         {"~/data/applications", "~/share/applications"},
         usual,
         {Agent::cursor}},
        {"programs on PATH",
         {{"PATH", "~/tools::~/bin"}},
         {{"bin/cursor", 0755}, {"bin/claude-desktop", 0755}},
         "~/.config/Claude/claude_desktop_config.json",
         {"~/.local/share/applications", "~/share/applications"},
         usual,
         {Agent::cursor, Agent::claudeApp}},
        {"npm's prefix from the environment and ~/.npmrc, and node's own",
         {{"NPM_CONFIG_PREFIX", "~/npm-env"}, {"PATH", "~/nvm/bin"}},
         {{".npmrc", 0644}, {"nvm/bin/node", 0755}},
         "~/.config/Claude/claude_desktop_config.json",
         {"~/.local/share/applications", "~/share/applications"},
         {"~/.local/bin/claude", "~/.claude/local/claude", "~/npm-env/bin/claude",
          "~/npm-rc/bin/claude", "~/nvm/bin/claude", "~/.npm-global/bin/claude",
          "~/.bun/bin/claude"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so that files of one case aren't taken for signs in the next.
        AgentTestHome home;
        // Replaces each "~", not just a leading one, since a variable can hold several paths:
        // "~/tools::~/bin" becomes two folders of the home with the empty entry still between
        // them.
        const auto inHome = [&home](const std::string& path) {
            std::string expanded;
            for (std::size_t at = 0; at < path.size(); ++at) {
                if (path[at] == '~') {
                    expanded += home.path();
                } else {
                    expanded += path[at];
                }
            }
            return expanded;
        };
        const auto all = [&inHome](const std::vector<std::string>& paths) {
            std::vector<std::string> expanded;
            expanded.reserve(paths.size());
            for (const std::string& path : paths) expanded.push_back(inHome(path));
            return expanded;
        };
        // Variables that could lead out of the home are unset or pointed into it. The folder
        // "nowhere" is never made, so by default PATH finds no program. The npm prefix is cleared
        // in both spellings, as either one in the tester's own shell could add a candidate.
        std::map<std::string, std::optional<std::string>> environment = {
            {"HOME", home.path()},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"XDG_DATA_HOME", std::nullopt},
            {"XDG_DATA_DIRS", home / "share"},
            {"PATH", home / "nowhere"},
            {"NPM_CONFIG_PREFIX", std::nullopt},
            {"npm_config_prefix", std::nullopt}};
        // The value is dereferenced, so a case can set a variable but must not list one with
        // nothing as its value.
        for (const auto& [name, value] : c.environment) environment[name] = inHome(*value);
        for (const auto& [name, mode] : c.files) {
            if (name.back() == '/') {
                home.makeFolder(name);
            } else if (name == ".npmrc") {
                // The prefix sits behind a comment and another key, is indented and quoted, and
                // keeps its "~" as written. The connector has to cope with all of that and expand
                // the "~" itself to arrive at npm-rc/bin/claude in the home. The mode given in the
                // case isn't used for this file.
                home.write(name, "; mine\ncolor = false\n  prefix = \"~/npm-rc\"\n");
            } else {
                // The text is never run. The mode makes the difference between a program, 0755,
                // and a plain file such as a desktop entry, 0644.
                home.write(name, "#!/bin/sh\n", mode);
            }
        }
        // Has to be in place before live() looks at the environment and to last through the
        // checks. Being declared after the home, it's undone first when the round ends.
        const ScopedEnvironment scoped(environment);
        const AgentConnector connector = AgentConnector::live(helper);

        EXPECT_EQ(connector.home(), home.path());
        EXPECT_EQ(connector.helperPath(), helper);
        EXPECT_EQ(connector.claudeAppConfig(), inHome(c.claudeAppConfig));
        EXPECT_EQ(connector.claudeSkill(), home / ".claude/skills/nocturo/SKILL.md");
        EXPECT_EQ(connector.claudeInstructions(), home / ".claude/CLAUDE.md");
        EXPECT_EQ(connector.applicationsDirectories(), all(c.applications));
        // These two are outside the home and may exist on the machine. That doesn't disturb the
        // check, which compares the list of paths and not what is found there.
        std::vector<std::string> candidates = all(c.claudeCandidatesBeforeTheSystem);
        candidates.insert(candidates.end(), {"/usr/local/bin/claude", "/usr/bin/claude"});
        EXPECT_EQ(connector.claudeBinaryCandidates(), candidates);
        for (Agent agent : {Agent::cursor, Agent::claudeApp}) {
            SCOPED_TRACE(displayName(agent));
            // Compares in both directions, so an app found without a sign fails the case just as
            // one that was missed.
            EXPECT_EQ(connector.isInstalled(agent),
                      std::find(c.installedApps.begin(), c.installedApps.end(), agent) !=
                          c.installedApps.end());
        }
    }

    // Without XDG_DATA_DIRS, the system's entries are in the usual two folders.
    AgentTestHome home;
    // PATH keeps the machine's value here and the folders are real system ones, so this part
    // compares the list of folders and asks nothing about installed apps.
    const ScopedEnvironment scoped(
        {{"HOME", home.path()}, {"XDG_DATA_HOME", std::nullopt}, {"XDG_DATA_DIRS", std::nullopt}});
    EXPECT_EQ(
        AgentConnector::live(helper).applicationsDirectories(),
        (std::vector<std::string>{home / ".local/share/applications",
                                  "/usr/local/share/applications", "/usr/share/applications"}));
}

TEST(AgentConnectorTest, RunGivesTheExitStatus) {
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
        int status;
    };
    // An exit status is passed on as it is, and death by a signal is 128 plus its number, as
    // shells report it: kill -9 gives 137. A program that can't be started gives -1, which no exit
    // status can be. In the case with arguments, "sh" fills $0 so that the text with the space and
    // the quote is $1; a runner that joined the arguments into one command line would split it and
    // give 9.
    const std::vector<Case> cases = {
        {"success", "/bin/sh", {"-c", "echo out; echo err >&2; exit 0"}, 0},
        {"exit status", "/bin/sh", {"-c", "exit 3"}, 3},
        {"arguments passed as they are",
         "/bin/sh",
         {"-c", "test \"$1\" = 'a b\"c' || exit 9", "sh", "a b\"c"},
         0},
        {"killed by a signal", "/bin/sh", {"-c", "kill -9 $$"}, 128 + 9},
        {"no such program", "/nonexistent/claude", {}, -1},
        {"not executable", "/dev/null", {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentConnector::runProgram(c.program, c.arguments), c.status);
    }
}

TEST(AgentConnectorTest, InstallationSigns) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, mode_t>> files;  // a name ending in "/" is a folder
        std::vector<Agent> installed;
    };
    // The connector of a test home looks for desktop entries in .local/share/applications and
    // usr/share/applications and for programs in bin, all under the home. Cases that expect
    // nothing matter as much as the others: files without the executable bit, the macOS names, and
    // a `claude` in bin, which isn't a place where the tool is looked for.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {".claude folder", {{".claude/", 0}}, {Agent::claudeCode}},
        {"claude tool only", {{".local/bin/claude", 0755}}, {Agent::claudeCode}},
        {"claude file that is not executable", {{".local/bin/claude", 0644}}, {}},
        {".codex folder", {{".codex/", 0}}, {Agent::codex}},
        {"Cursor's desktop entry in the second folder",
         {{"usr/share/applications/cursor.desktop", 0644}},
         {Agent::cursor}},
        {".cursor folder", {{".cursor/", 0}}, {Agent::cursor}},
        {"Cursor's data folder", {{".config/Cursor/", 0}}, {Agent::cursor}},
        {"cursor program", {{"bin/cursor", 0755}}, {Agent::cursor}},
        {"cursor file that is not executable", {{"bin/cursor", 0644}}, {}},
        {"Cursor.app means nothing here", {{"usr/share/applications/Cursor.app/", 0}}, {}},
        {"Claude app's desktop entry in the first folder",
         {{".local/share/applications/claude-desktop.desktop", 0644}},
         {Agent::claudeApp}},
        {"claude-desktop program", {{"bin/claude-desktop", 0755}}, {Agent::claudeApp}},
        {"claude on PATH is Claude Code's tool, not the app", {{"bin/claude", 0755}}, {}},
        {"Claude app settings folder", {{".config/Claude/", 0}}, {Agent::claudeApp}},
        {"the macOS settings folder means nothing here",
         {{"Library/Application Support/Claude/", 0}},
         {}},
        {"a file counts as a sign", {{".codex", 0644}}, {Agent::codex}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentTestHome home;
        for (const auto& [name, mode] : c.files) {
            if (name.back() == '/') {
                home.makeFolder(name);
            } else {
                home.write(name, "#!/bin/sh\n", mode);
            }
        }
        const AgentConnector connector = home.connector(helper);
        // Goes through the agents that the case doesn't name as well, so a sign of one can't pass
        // for a sign of another.
        for (Agent agent : allAgents) {
            SCOPED_TRACE(displayName(agent));
            const bool expected =
                std::find(c.installed.begin(), c.installed.end(), agent) != c.installed.end();
            EXPECT_EQ(connector.isInstalled(agent), expected);
            // The two calls have to agree: status is notInstalled exactly when isInstalled is
            // false. An agent that is there but has no registration gets another status.
            EXPECT_EQ(connector.status(agent) == AgentStatus::notInstalled, !expected);
        }
    }
}

TEST(AgentConnectorTest, ClaudeBinaryIsTheFirstExecutableCandidate) {
    AgentTestHome home;
    // Made before any file exists and then used throughout, so the answers below can only be right
    // if the connector looks at the disk on each call and remembers nothing.
    const AgentConnector connector = home.connector(helper);
    EXPECT_EQ(connector.claudeBinary(), std::nullopt);
    home.write(".claude/local/claude", "#!/bin/sh\n", 0755);
    EXPECT_EQ(connector.claudeBinary(), home / ".claude/local/claude");
    // An earlier candidate without the executable bit is passed over, so the later one still wins.
    // With 0755 at the same path the answer changes.
    home.write(".local/bin/claude", "#!/bin/sh\n", 0644);
    EXPECT_EQ(connector.claudeBinary(), home / ".claude/local/claude");
    home.write(".local/bin/claude", "#!/bin/sh\n", 0755);
    EXPECT_EQ(connector.claudeBinary(), home / ".local/bin/claude");
}

TEST(AgentConnectorTest, ReadDecodesInvalidUTF8AsReplacementCharacters) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // One replacement character stands for the longest start of a valid sequence. E2 82 could
    // still have become a character, so both bytes give one; C0 can't begin one, so C0 AF gives
    // two; A0 may not follow ED, so the three bytes of a surrogate give three. The strings are
    // split before "b" because a hex escape would otherwise take that letter as another digit.
    const std::vector<Case> cases = {
        {"valid", "caf\xC3\xA9 \xF0\x9F\x9A\x80", "caf\xC3\xA9 \xF0\x9F\x9A\x80"},
        {"stray byte",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"truncated sequence is one character", "a\xE2\x82", "a\xEF\xBF\xBD"},
        {"overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"empty", "", ""},
    };
    AgentTestHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        home.write("file.txt", c.bytes);
        EXPECT_EQ(AgentConnector::read(home / "file.txt"), c.text);
    }
    // Nothing is returned for a file that is missing or can't be read, which callers can tell from
    // the empty text of an empty file in the table above.
    EXPECT_EQ(AgentConnector::read(home / "missing.txt"), std::nullopt);
    home.makeFolder("folder.md");
    EXPECT_EQ(AgentConnector::read(home / "folder.md"), std::nullopt);
}

TEST(AgentConnectorTest, JSONRegistrationReadBack) {
    struct Case {
        const char* name;
        std::string contents;
        std::optional<std::string> command;
    };
    // The command counts when the top level, "mcpServers" and "nocturo" are objects and "command"
    // is a string. Other members may hold anything, as in the second case, where "args" is a
    // number. Whatever breaks that path gives nothing and no error, which status then reports as
    // not connected. An entry under one project isn't looked at, since the registration is meant
    // for the user as a whole.
    const std::vector<Case> cases = {
        {"registered", jsonRegistration(helper), helper},
        {"other members ignored",
         R"({"mcpServers":{"nocturo":{"command":"/x/noxa","args":5,"type":[]}},"a":1})", "/x/noxa"},
        {"empty file", "", std::nullopt},
        {"not JSON", "{mcpServers:", std::nullopt},
        {"comment", "// hi\n" + jsonRegistration(helper), std::nullopt},
        {"top level array", "[" + jsonRegistration(helper) + "]", std::nullopt},
        {"mcpServers is an array", R"({"mcpServers":[{"nocturo":{"command":"/x"}}]})",
         std::nullopt},
        {"entry is a string", R"({"mcpServers":{"nocturo":"/x/noxa"}})", std::nullopt},
        {"command is a number", R"({"mcpServers":{"nocturo":{"command":7}}})", std::nullopt},
        {"only in a project", R"({"projects":{"/p":{"mcpServers":{"nocturo":{"command":"/x"}}}}})",
         std::nullopt},
    };
    AgentTestHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        home.write("settings.json", c.contents);
        EXPECT_EQ(AgentConnector::jsonServerCommand(home / "settings.json"), c.command);
    }
    EXPECT_EQ(AgentConnector::jsonServerCommand(home / "missing.json"), std::nullopt);
}

TEST(AgentConnectorTest, TOMLRegistrationReadBack) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> command;
    };
    const std::vector<Case> cases = {
        {"written section", "model = \"m\"\n\n" + AgentConnector::tomlSection(helper), helper},
        {"escaped quotes and backslashes",
         "# nocturo:start\ncommand = \"/a \\\"b\\\" \\\\c\\\\\\\"d\"\n# nocturo:end\n",
         "/a \"b\" \\c\\\"d"},
        {"user's table outside the markers",
         "[mcp_servers.nocturo]\ncommand = \"/x/noxa\"\nargs = [\"mcp\"]\n", std::nullopt},
        {"command only after the end marker",
         "# nocturo:start\n# nocturo:end\ncommand = \"/x/noxa\"\n", std::nullopt},
        {"no end marker", "# nocturo:start\ncommand = \"/x/noxa\"\n", std::nullopt},
        {"end marker before the start", "# nocturo:end\n# nocturo:start\ncommand = \"/x\"\n",
         std::nullopt},
        {"other spacing", "# nocturo:start\ncommand=\"/x/noxa\"\n# nocturo:end\n", std::nullopt},
        {"first command counts",
         "# nocturo:start\ncommand = \"/first\"\ncommand = \"/second\"\n# nocturo:end\n", "/first"},
        {"backslash before a line end",
         "# nocturo:start\ncommand = \"/a\\\n\"\ncommand = \"/b\"\n# nocturo:end\n", "/b"},
        {"value runs past the end marker", "# nocturo:start\ncommand = \"/x\n# nocturo:end\n\"",
         std::nullopt},
        {"value over a line end", "# nocturo:start\ncommand = \"/a\nb\"\n# nocturo:end\n", "/a\nb"},
        {"start marker left behind before the section",
         "# nocturo:start\ncommand = \"/user/own\"\n\n" + AgentConnector::tomlSection(helper),
         helper},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentConnector::tomlServerCommand(c.text), c.command);
    }
}

TEST(AgentConnectorTest, SafePaths) {
    using namespace std::string_view_literals;
    struct Case {
        std::string path;
        bool safe;
    };
    // A path has to be absolute, valid UTF-8, and free of backticks, control characters and the
    // Unicode line and paragraph separators. Spaces, quotes, backslashes and accented letters are
    // accepted, as JSON and TOML strings can hold them in escaped form or directly. The zero byte
    // needs the sv suffix: built from a plain literal, the string would end at "/Apps/a" and the
    // case would test an ordinary path.
    const std::vector<Case> cases = {
        {helper, true},
        {"/Users/Jo Doe/Applications/Nocturo.app/Contents/Helpers/noxa", true},
        {"/Users/jo/Programme/Noctúro Ünïcode/noxa", true},
        {"/opt/it's \"quoted\" \\ here/noxa", true},
        {"/", true},
        {"Applications/Nocturo.app/Contents/Helpers/noxa", false},
        {"", false},
        {"/Apps/`whoami`/noxa", false},
        {"/Apps/a\tb/noxa", false},
        {"/Apps/a\nb/noxa", false},
        {"/Apps/a\rb/noxa", false},
        {std::string("/Apps/a\0b/noxa"sv), false},
        {"/Apps/a\x7F"
         "b/noxa",
         false},
        {"/Apps/a\xC2\x85"
         "b/noxa",
         false},  // U+0085, a C1 control
        {"/Apps/a\xE2\x80\xA8"
         "b/noxa",
         false},  // U+2028
        {"/Apps/a\xE2\x80\xA9"
         "b/noxa",
         false},  // U+2029
        {"/Apps/a\xFF"
         "b/noxa",
         false},  // not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(AgentConnector::isSafePath(c.path), c.safe);
    }
}

TEST(AgentConnectorTest, UnsafePathsAreRefusedBeforeAnythingIsWritten) {
    // The last two consist of ordinary characters but contain one of the connector's own markers.
    // Written into a section, such a path could be mistaken for its start or end, so connect has
    // to refuse it too.
    const std::vector<std::string> paths = {"Nocturo.app/Contents/Helpers/noxa",
                                            "/Apps/`x`/Nocturo.app/Contents/Helpers/noxa",
                                            "/Apps/a\tb/noxa",
                                            "/Apps/a\nb/noxa",
                                            ("/Apps/a\xE2\x80\xA8"
                                             "b/noxa"),
                                            "/Apps/# nocturo:end/noxa",
                                            "/Apps/<!-- nocturo:start -->/noxa"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        AgentTestHome home;
        // Gives the agents existing settings, and Claude Code a tool that always succeeds, so a
        // connector that checked the path too late would have something to change.
        home.write(".claude.json", R"({"numStartups": 3})");
        home.write(".claude/local/claude", "#!/bin/sh\nexit 0\n", 0755);
        home.write(".codex/config.toml", "model = \"m\"\n");
        home.write(".cursor/mcp.json", R"({"mcpServers": {}})");
        home.makeFolder(".config/Claude");
        const auto before = home.snapshot();
        const AgentConnector connector = home.connector(path);
        for (Agent agent : allAgents) {
            SCOPED_TRACE(displayName(agent));
            // The refusal is the same error for each agent and names the path itself, not the file
            // that would have been written.
            const ConnectStatus done = connector.connect(agent);
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), ConnectError::unsafePath(path));
        }
        // Compared once after all the agents were tried. A new file or a backup would show up here
        // as well as a changed one.
        EXPECT_EQ(home.snapshot(), before);
    }
}

TEST(AgentConnectorTest, StatusDecision) {
    const std::string skill = ".claude/skills/nocturo/SKILL.md";
    const std::string block = AgentTexts::instructions(helper);
    // The same folder name written in two ways: as the single character é, bytes C3 A9, and as a
    // plain e followed by the combining accent CC 81. The bytes differ, yet both spell one path to
    // the person, and file systems may hand back either.
    const std::string precomposed = "/Applications/Caf\xC3\xA9/Nocturo.app/Contents/Helpers/noxa";
    const std::string decomposed = "/Applications/Cafe\xCC\x81/Nocturo.app/Contents/Helpers/noxa";
    struct Case {
        const char* name;
        Agent agent;
        std::vector<std::pair<std::string, std::string>> files;
        AgentStatus status;
        // Comes last with a default, so a case that isn't about the path can leave it out.
        std::string helperPath = helper;
    };
    // The registration decides first: without one the answer is notConnected, even when the
    // instructions and the skill are there. With one, another path or a missing companion file
    // gives needsRepair, and the rest is connected. The skill just has to exist, as the text "s"
    // shows, while CLAUDE.md and AGENTS.md must hold the block. A doubled slash makes a different
    // path, because apart from the accents no two spellings are treated as one. A Codex table
    // outside the markers is the user's, even with the very same command.
    const std::vector<Case> cases = {
        {"cursor folder only", Agent::cursor, {{".cursor/x", ""}}, AgentStatus::notConnected},
        {"cursor empty settings",
         Agent::cursor,
         {{".cursor/mcp.json", ""}},
         AgentStatus::notConnected},
        {"cursor invalid JSON",
         Agent::cursor,
         {{".cursor/mcp.json", "{,}"}},
         AgentStatus::notConnected},
        {"cursor mcpServers array",
         Agent::cursor,
         {{".cursor/mcp.json", R"({"mcpServers": []})"}},
         AgentStatus::notConnected},
        {"cursor connected",
         Agent::cursor,
         {{".cursor/mcp.json", jsonRegistration(helper)}},
         AgentStatus::connected},
        {"cursor app moved",
         Agent::cursor,
         {{".cursor/mcp.json", jsonRegistration(movedHelper)}},
         AgentStatus::needsRepair},
        {"paths equal up to canonical equivalence",
         Agent::cursor,
         {{".cursor/mcp.json", jsonRegistration(decomposed)}},
         AgentStatus::connected,
         precomposed},
        {"no path normalisation",
         Agent::cursor,
         {{".cursor/mcp.json",
           jsonRegistration("/Applications//Nocturo.app/Contents/Helpers/noxa")}},
         AgentStatus::needsRepair},
        {"claude app connected",
         Agent::claudeApp,
         {{claudeAppFile, jsonRegistration(helper)}},
         AgentStatus::connected},
        {"claude code connected",
         Agent::claudeCode,
         {{".claude.json", jsonRegistration(helper)}, {".claude/CLAUDE.md", block}, {skill, "s"}},
         AgentStatus::connected},
        {"claude code without block",
         Agent::claudeCode,
         {{".claude.json", jsonRegistration(helper)},
          {".claude/CLAUDE.md", "# mine\n"},
          {skill, "s"}},
         AgentStatus::needsRepair},
        {"claude code without skill",
         Agent::claudeCode,
         {{".claude.json", jsonRegistration(helper)}, {".claude/CLAUDE.md", block}},
         AgentStatus::needsRepair},
        {"claude code block without registration",
         Agent::claudeCode,
         {{".claude.json", "{}"}, {".claude/CLAUDE.md", block}, {skill, "s"}},
         AgentStatus::notConnected},
        {"claude code moved",
         Agent::claudeCode,
         {{".claude.json", jsonRegistration(movedHelper)},
          {".claude/CLAUDE.md", AgentTexts::instructions(movedHelper)},
          {skill, "s"}},
         AgentStatus::needsRepair},
        {"codex connected",
         Agent::codex,
         {{".codex/config.toml", AgentConnector::tomlSection(helper)}, {".codex/AGENTS.md", block}},
         AgentStatus::connected},
        {"codex without block",
         Agent::codex,
         {{".codex/config.toml", AgentConnector::tomlSection(helper)}},
         AgentStatus::needsRepair},
        {"codex user's own table",
         Agent::codex,
         {{".codex/config.toml", "[mcp_servers.nocturo]\ncommand = \"" + helper + "\"\n"},
          {".codex/AGENTS.md", block}},
         AgentStatus::notConnected},
        {"codex empty settings",
         Agent::codex,
         {{".codex/config.toml", ""}},
         AgentStatus::notConnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentTestHome home;
        // Writing also makes the folders on the way, so the first case, with the unrelated file
        // .cursor/x, amounts to an installed Cursor without settings.
        for (const auto& [name, bytes] : c.files) home.write(name, bytes);
        EXPECT_EQ(home.connector(c.helperPath).status(c.agent), c.status);
    }
}

// Removing has to undo what adding did around the block. One blank line before it goes along, so
// "a\n\n" and a block leave "a\n". If the block follows a line directly and is the last thing in
// the text, that line's end goes too, since adding put it there: "x\n" and a block leave "x". With
// text after the block the line end stays, or "one" and "two" would run together.
TEST(AgentConnectorTest, RemovingCutsTheFirstCompleteSection) {
    struct Case {
        const char* name;
        std::string text;
        std::string result;
    };
    // A marker counts when it is alone on its line, with nothing but blanks around it, so prose
    // that mentions one is untouched. The section cut is the first end marker that has a start
    // before it, together with the nearest such start. In the case with a start left behind, the
    // text from there up to the second start is the user's and remains. A lone carriage return
    // doesn't begin a new line, so the marker after it is ordinary text.
    const std::vector<Case> cases = {
        {"no section", "a\nb\n", "a\nb\n"},
        {"block at the end", "a\n\n<s>\nx\n<e>\n", "a\n"},
        {"block after a last line that had no line end", "x\n<s>\ny\n<e>\n", "x"},
        {"only the block", "<s>\nx\n<e>\n", ""},
        {"between two paragraphs", "one\n\n<s>\nx\n<e>\ntwo\n", "one\ntwo\n"},
        {"blank line after the block stays", "one\n\n<s>\nx\n<e>\n\ntwo\n", "one\n\ntwo\n"},
        {"the line before keeps its line end", "one\n<s>\nx\n<e>\ntwo\n", "one\ntwo\n"},
        {"of several blank lines before, one goes", "one\n\n\n\n<s>\nx\n<e>\ntwo\n",
         "one\n\n\ntwo\n"},
        {"end marker line without a line end", "a\n\n<s>\nx\n<e>", "a\n"},
        {"blanks around marker lines", "a\n\n  <s>\t\nx\n <e> \n", "a\n"},
        {"markers in prose are text", "Nocturo adds <s> ... <e> here.\n",
         "Nocturo adds <s> ... <e> here.\n"},
        {"a marker after other text on its line", "see <s>\nx\n<e>\n", "see <s>\nx\n<e>\n"},
        {"a marker glued to text", "<s>x\n<e>\n", "<s>x\n<e>\n"},
        {"end marker only", "a\n<e>\nb\n", "a\n<e>\nb\n"},
        {"start marker only", "a\n<s>\nb\n", "a\n<s>\nb\n"},
        {"end before start", "<e>\n<s>\n", "<e>\n<s>\n"},
        {"only the first of two", "<s>\n1\n<e>\nmid\n<s>\n2\n<e>\n", "mid\n<s>\n2\n<e>\n"},
        {"start left behind keeps the user's text", "mine\n<s>\nkeep me\n\n<s>\nx\n<e>\n",
         "mine\n<s>\nkeep me\n"},
        {"CRLF block at the end", "a\r\n\r\n<s>\r\nx\r\n<e>\r\n", "a\r\n"},
        {"CRLF after a last line that had none", "a\r\nb\r\n<s>\r\nx\r\n<e>\r\n", "a\r\nb"},
        {"a lone carriage return ends no line", "a\r<s>\nx\n<e>\n", "a\r<s>\nx\n<e>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The markers are arguments, so short ones keep the table readable. The test that follows
        // uses the real TOML pair.
        EXPECT_EQ(AgentConnector::removing("<s>", "<e>", c.text), c.result);
    }
}

TEST(AgentConnectorTest, TOMLMarkersCountOnlyOutsideStrings) {
    const std::string section = AgentConnector::tomlSection(helper);
    struct Case {
        const char* name;
        std::string text;
        std::string result;
    };
    // Lines that look exactly like a section but are the value of a setting. Cutting them would
    // change what the user's program reads.
    const std::string inBasic = "p = \"\"\"\n# nocturo:start\nx\n# nocturo:end\n\"\"\"\n";
    const std::string inLiteral = "p = '''\n# nocturo:start\nx\n# nocturo:end\n'''\n";
    // Whether a string is still open decides if a marker line counts. After `"""a\"""` it is: the
    // first quote is escaped and the two that remain don't close it. After `"""a"""""` it isn't,
    // since TOML allows up to two quotes right before the closing three. Triple quotes in a
    // comment or inside single quotes open nothing, so the section after them has to be found.
    const std::vector<Case> cases = {
        {"a multi-line basic string", inBasic, inBasic},
        {"a multi-line literal string", inLiteral, inLiteral},
        {"one-line strings", "a = \"# nocturo:start\"\nb = \"# nocturo:end\"\n",
         "a = \"# nocturo:start\"\nb = \"# nocturo:end\"\n"},
        {"our section after a string that mentions a marker",
         "p = \"\"\"\n# nocturo:start\n\"\"\"\n\n" + section,
         "p = \"\"\"\n# nocturo:start\n\"\"\"\n"},
        {"an escaped quote does not close",
         "p = \"\"\"a\\\"\"\"\n# nocturo:start\n# nocturo:end\n\"\"\"\n",
         "p = \"\"\"a\\\"\"\"\n# nocturo:start\n# nocturo:end\n\"\"\"\n"},
        {"quotes just inside the closing ones", "p = \"\"\"a\"\"\"\"\"\n\n" + section,
         "p = \"\"\"a\"\"\"\"\"\n"},
        {"a string opened and closed on one line", "p = \"\"\"a\"\"\" # c\n\n" + section,
         "p = \"\"\"a\"\"\" # c\n"},
        {"triple quotes in a comment", "# \"\"\"\n\n" + section, "# \"\"\"\n"},
        {"triple quotes in a literal string", "p = 'a\"\"\"b'\n\n" + section, "p = 'a\"\"\"b'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The syntax argument is what makes the search follow TOML strings. The calls in the test
        // before leave it out and look at lines alone.
        EXPECT_EQ(AgentConnector::removing(AgentConnector::tomlStart, AgentConnector::tomlEnd,
                                           c.text, SettingsText::Syntax::toml),
                  c.result);
    }
}

// ---------------------------------------------------------------------------------------------
// The edits, byte for byte.

TEST(AgentConnectorTest, CursorWorkedExample) {
    AgentTestHome home;
    // On one line on purpose: the layout differs from what the connector writes, so the checks
    // below tell the backup from a rewritten copy.
    const std::string before =
        R"({"mcpServers": {"other-tool": {"command": "/usr/local/bin/other-tool"}}})";
    home.write(".cursor/mcp.json", before);
    const AgentConnector connector = home.connector(helper);

    ASSERT_TRUE(connector.connect(Agent::cursor));
    // The file is written anew as a whole, with the keys sorted, two spaces for each level, " : "
    // after a name and no line end at the close. The user's values are kept but not their spacing,
    // which is why the backup holds the original bytes.
    EXPECT_EQ(home.contents(".cursor/mcp.json"), R"({
  "mcpServers" : {
    "nocturo" : {
      "args" : [
        "mcp"
      ],
      "command" : "/Applications/Nocturo.app/Contents/Helpers/noxa"
    },
    "other-tool" : {
      "command" : "/usr/local/bin/other-tool"
    }
  }
})");
    EXPECT_EQ(home.contents(".cursor/mcp.json.before-nocturo"), before);
    EXPECT_EQ(connector.status(Agent::cursor), AgentStatus::connected);

    ASSERT_TRUE(connector.disconnect(Agent::cursor));
    // Just our entry goes. The file keeps the connector's layout and doesn't return to the single
    // line it had at the start.
    EXPECT_EQ(home.contents(".cursor/mcp.json"), R"({
  "mcpServers" : {
    "other-tool" : {
      "command" : "/usr/local/bin/other-tool"
    }
  }
})");
    // Still the text from before the first connect. Had disconnect made a new backup, it would
    // hold our entry and the user's own version would be lost.
    EXPECT_EQ(home.contents(".cursor/mcp.json.before-nocturo"), before);
    EXPECT_EQ(connector.status(Agent::cursor), AgentStatus::notConnected);

    // With nothing left to remove, a second disconnect succeeds and leaves the same bytes.
    ASSERT_TRUE(connector.disconnect(Agent::cursor));
    EXPECT_EQ(home.contents(".cursor/mcp.json"), R"({
  "mcpServers" : {
    "other-tool" : {
      "command" : "/usr/local/bin/other-tool"
    }
  }
})");
}

TEST(AgentConnectorTest, JSONConnectWithoutASettingsFile) {
    struct Case {
        Agent agent;
        std::string file;
    };
    const std::vector<Case> cases = {
        {Agent::cursor, ".cursor/mcp.json"},
        {Agent::claudeApp, claudeAppFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        AgentTestHome home;
        const AgentConnector connector = home.connector(helper);
        // Runs before connect on an empty home, where it has to succeed without creating a file to
        // remove something from.
        ASSERT_TRUE(connector.disconnect(c.agent));
        EXPECT_TRUE(home.snapshot().empty());

        // Connect makes the missing folders as well. It doesn't ask whether the agent is
        // installed: nothing in this home is a sign of one.
        ASSERT_TRUE(connector.connect(c.agent));
        EXPECT_EQ(home.contents(c.file), R"({
  "mcpServers" : {
    "nocturo" : {
      "args" : [
        "mcp"
      ],
      "command" : "/Applications/Nocturo.app/Contents/Helpers/noxa"
    }
  }
})");
        // There was no earlier text to keep, so no backup appears beside the new file.
        EXPECT_FALSE(home.exists(c.file + ".before-nocturo"));
        EXPECT_EQ(connector.status(c.agent), AgentStatus::connected);
    }
}

TEST(AgentConnectorTest, BlankJSONSettingsCountAsEmpty) {
    AgentTestHome home;
    // Whitespace alone isn't valid JSON and a strict reader would refuse it. It holds nothing the
    // user could lose, so connect treats it like an empty object and makes no backup.
    home.write(".cursor/mcp.json", " \n\t\r\n  ");
    const AgentConnector connector = home.connector(helper);
    ASSERT_TRUE(connector.connect(Agent::cursor));
    EXPECT_EQ(parsed(home.contents(".cursor/mcp.json")), json::parse(jsonRegistration(helper)));
    EXPECT_FALSE(home.exists(".cursor/mcp.json.before-nocturo"));
}

TEST(AgentConnectorTest, UnreadableJSONSettingsAreLeftAlone) {
    struct Case {
        const char* name;
        std::string contents;
    };
    // The first six can't be read as one JSON object: tools that accept comments or a comma at the
    // end may have written them, but rewriting would drop what the parser doesn't understand. The
    // last is valid JSON, and is refused because our entry can't be added without throwing away
    // the user's "mcpServers" value.
    const std::vector<Case> cases = {
        {"array", R"([{"mcpServers": {}}])"},
        {"comment", "// my servers\n{\"mcpServers\": {}}"},
        {"trailing comma", R"({"mcpServers": {},})"},
        {"string", R"("mcpServers")"},
        {"two objects", "{} {}"},
        {"invalid UTF-8", "{\"a\": \"\xFF\"}"},
        {"mcpServers is not an object", R"({"mcpServers": ["other"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentTestHome home;
        home.write(".cursor/mcp.json", c.contents);
        const auto before = home.snapshot();
        const ConnectStatus done = home.connector(helper).connect(Agent::cursor);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), ConnectError::unreadableSettings(home / ".cursor/mcp.json"));
        EXPECT_EQ(done.error().message(), "Couldn't read " + (home / ".cursor/mcp.json") +
                                              ". Fix or remove it, then try again.");
        // A refused connect leaves no trace: the text is as before, and neither a backup nor
        // another file was added.
        EXPECT_EQ(home.snapshot(), before);
    }
}

TEST(AgentConnectorTest, SettingsThatCannotBeReadAreNotReplaced) {
    struct Case {
        Agent agent;
        std::string file;
    };
    // Codex is listed twice because connecting it touches two files, and a failure in either has
    // to be reported with the name of that file.
    const std::vector<Case> cases = {
        {Agent::cursor, ".cursor/mcp.json"},
        {Agent::codex, ".codex/config.toml"},
        {Agent::codex, ".codex/AGENTS.md"},
        {Agent::claudeCode, ".claude/CLAUDE.md"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        AgentTestHome home;
        // This fails for whoever runs the test, while taking away the read permission wouldn't
        // stop root.
        home.makeFolder(c.file);  // there, but not a file that can be read
        const ConnectStatus done = home.connector(helper).connect(c.agent);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), ConnectError::unreadableSettings(home / c.file));
        // If the failed read were taken for a missing file, connect would go on to write over what
        // is there.
        EXPECT_TRUE(std::filesystem::is_directory(home / c.file));
    }
}

TEST(AgentConnectorTest, WriteFailuresNameTheFile) {
    AgentTestHome home;
    // With a plain file where the folder belongs, the settings file counts as missing and not as
    // unreadable. Connect therefore gets as far as making the folder or writing, and the error is
    // about the write.
    home.write(".cursor", "a file where the folder should be");
    home.write(".codex", "a file where the folder should be");
    const AgentConnector connector = home.connector(helper);
    EXPECT_EQ(connector.connect(Agent::cursor).error(),
              ConnectError::writeFailed(home / ".cursor/mcp.json"));
    EXPECT_EQ(connector.connect(Agent::codex).error(),
              ConnectError::writeFailed(home / ".codex/config.toml"));
}

TEST(AgentConnectorTest, DisconnectKeepsAnMCPServersMemberThatIsNotAnObject) {
    AgentTestHome home;
    // Connect refuses a value like this, but disconnect has nothing of ours to find in it and
    // succeeds. The comparison is by value, so the spacing is left open.
    home.write(".cursor/mcp.json", R"({"mcpServers": "mine", "x": [1, 2]})");
    ASSERT_TRUE(home.connector(helper).disconnect(Agent::cursor));
    EXPECT_EQ(parsed(home.contents(".cursor/mcp.json")),
              json::parse(R"({"mcpServers": "mine", "x": [1, 2]})"));
}

TEST(AgentConnectorTest, ClaudeCodeFallbackEdit) {
    AgentTestHome home;
    // Holds an old entry of ours with an extra member, another server and unrelated history, to
    // show which of them an edit may change.
    const std::string before =
        R"({"numStartups": 12, "projects": {"/p": {"history": [{"display": "hi"}]}},
            "mcpServers": {"nocturo": {"command": "/old/noxa", "mine": true}, "gh": {"command": "gh"}}})";
    home.write(".claude.json", before, 0600);
    // This home has no `claude` tool, so the connector has to edit .claude.json itself.
    const AgentConnector connector = home.connector(helper);

    ASSERT_TRUE(connector.connect(Agent::claudeCode));
    json expected = json::parse(before);
    // The whole entry is replaced and not merged, so "mine" is gone along with the old path. The
    // "type" and "env" members are what the tool would have written; Cursor's entry has neither.
    expected["mcpServers"]["nocturo"] = {
        {"command", helper}, {"args", {"mcp"}}, {"type", "stdio"}, {"env", json::object()}};
    EXPECT_EQ(parsed(home.contents(".claude.json")), expected);
    EXPECT_EQ(home.contents(".claude.json.before-nocturo"), before);
    // The settings are private to the user, and a backup with wider permissions would show the
    // same content to others.
    EXPECT_EQ(home.mode(".claude.json"), 0600u);
    EXPECT_EQ(home.mode(".claude.json.before-nocturo"), 0600u);
    EXPECT_EQ(home.contents(".claude/CLAUDE.md"), AgentTexts::instructions(helper));
    EXPECT_EQ(home.contents(".claude/skills/nocturo/SKILL.md"), AgentTexts::skill(helper));
    EXPECT_EQ(connector.status(Agent::claudeCode), AgentStatus::connected);

    ASSERT_TRUE(connector.disconnect(Agent::claudeCode));
    // Goes on from the connected state, so everything else in the file has to have come through
    // both edits unchanged.
    expected["mcpServers"].erase("nocturo");
    EXPECT_EQ(parsed(home.contents(".claude.json")), expected);
    // The file didn't exist before connect, yet it is emptied and not deleted. The skill's own
    // folder does go, while the shared skills folder above it stays for other skills.
    EXPECT_EQ(home.contents(".claude/CLAUDE.md"), "");
    EXPECT_FALSE(home.exists(".claude/skills/nocturo"));
    EXPECT_TRUE(home.exists(".claude/skills"));
    EXPECT_EQ(connector.status(Agent::claudeCode), AgentStatus::notConnected);
}

TEST(AgentConnectorTest, ClaudeCodeIsAskedThroughItsOwnTool) {
    if (!hasPython())
        GTEST_SKIP() << "the fake claude tool needs /usr/bin/python3";
    AgentTestHome home;
    installFakeClaude(home, "ok");
    // An earlier registration that points elsewhere: `add` alone would refuse.
    home.write(".claude.json",
               R"({"userID": "u1", "mcpServers": {"nocturo": {"command": "/old"}}})", 0600);
    // Passes the real runner, so the script is started as a process and its exit status reaches
    // the connector.
    const AgentConnector connector = home.connector(helper, &AgentConnector::runProgram);

    ASSERT_TRUE(connector.connect(Agent::claudeCode));
    // Checks the order as well: sent the other way round, the add would be refused because of the
    // old entry, and the remove would then take that entry out.
    EXPECT_EQ(claudeCalls(home),
              (std::vector<std::vector<std::string>>{removeArguments, addArguments(helper)}));
    EXPECT_EQ(parsed(home.contents(".claude.json")),
              json::parse(R"({"userID": "u1", "mcpServers": {"nocturo": {"type": "stdio",
                  "command": ")" +
                          helper + R"(", "args": ["mcp"], "env": {}}}})"));
    // A backup belongs to the connector's own edits. Here the tool changed the file, so there is
    // none.
    EXPECT_FALSE(home.exists(".claude.json.before-nocturo"));
    EXPECT_EQ(connector.status(Agent::claudeCode), AgentStatus::connected);

    // The script opens the file for writing and so keeps the same inode, while putting a new file
    // in its place by renaming would give another. Comparing the two numbers shows who wrote it
    // last.
    struct stat before {};
    ASSERT_EQ(::stat((home / ".claude.json").c_str(), &before), 0);
    ASSERT_TRUE(connector.disconnect(Agent::claudeCode));
    struct stat after {};
    ASSERT_EQ(::stat((home / ".claude.json").c_str(), &after), 0);
    // The tool removed the entry in place; the connector saw it gone and did not rewrite.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(parsed(home.contents(".claude.json")),
              json::parse(R"({"userID": "u1", "mcpServers": {}})"));
    EXPECT_EQ(claudeCalls(home).back(), removeArguments);
    EXPECT_EQ(connector.status(Agent::claudeCode), AgentStatus::notConnected);

    // Nothing left to remove: the tool fails, which is fine.
    ASSERT_TRUE(connector.disconnect(Agent::claudeCode));
    // One remove and one add from connect, then one remove from each of the two disconnects.
    EXPECT_EQ(claudeCalls(home).size(), 4u);
}

TEST(AgentConnectorTest, ClaudeCodeFallsBackWhenItsToolDoesNotRegister) {
    if (!hasPython())
        GTEST_SKIP() << "the fake claude tool needs /usr/bin/python3";
    // The two modes fail in different ways. "fail" reports an error, while "elsewhere" reports
    // success without writing, so the connector can't go by the exit status and has to look for
    // the entry in the file.
    for (const std::string mode : {"fail", "elsewhere"}) {
        SCOPED_TRACE(mode);
        AgentTestHome home;
        installFakeClaude(home, mode);
        home.write(".claude.json", R"({"theme": "dark"})");
        const AgentConnector connector = home.connector(helper, &AgentConnector::runProgram);
        ASSERT_TRUE(connector.connect(Agent::claudeCode));
        // The failed remove doesn't keep the add from being tried. Removing also fails when there
        // was no entry, so that failure says nothing about the add.
        EXPECT_EQ(claudeCalls(home),
                  (std::vector<std::vector<std::string>>{removeArguments, addArguments(helper)}));
        EXPECT_EQ(parsed(home.contents(".claude.json")),
                  json::parse(R"({"theme": "dark", "mcpServers": {"nocturo": {"type": "stdio",
                      "command": ")" +
                              helper + R"(", "args": ["mcp"], "env": {}}}})"));
        // This time the connector wrote the file itself, so the original is kept beside it.
        EXPECT_EQ(home.contents(".claude.json.before-nocturo"), R"({"theme": "dark"})");
        EXPECT_EQ(connector.status(Agent::claudeCode), AgentStatus::connected);
    }
}

TEST(AgentConnectorTest, ClaudeCodeToolThatCannotStartFallsBack) {
    AgentTestHome home;
    // The executable bits are enough for the tool to be chosen, but running the file registers
    // nothing.
    home.write(".local/bin/claude", "not a program", 0755);
    std::vector<std::vector<std::string>> calls;
    // Notes the arguments and then really runs the program. The log of the fake script is of no
    // use here, because no script runs to write one. The list is captured by reference and has to
    // outlive the connector, so it's declared first.
    const AgentConnector connector = home.connector(
        helper, [&calls](const std::string& path, const std::vector<std::string>& args) {
            calls.push_back(args);
            return AgentConnector::runProgram(path, args);
        });
    ASSERT_TRUE(connector.connect(Agent::claudeCode));
    EXPECT_EQ(calls,
              (std::vector<std::vector<std::string>>{removeArguments, addArguments(helper)}));
    EXPECT_EQ(AgentConnector::jsonServerCommand(home / ".claude.json"), helper);
}

TEST(AgentConnectorTest, CodexWorkedExample) {
    AgentTestHome home;
    const std::string before =
        "model = \"some-model\"\n\n[mcp_servers.other]\ncommand = \"other\"\n";
    home.write(".codex/config.toml", before);
    home.write(".codex/AGENTS.md", "# My rules\nUse tabs.\n");
    const AgentConnector connector = home.connector(helper);

    ASSERT_TRUE(connector.connect(Agent::codex));
    // The user's text comes first and unchanged, then one blank line, then the section. Unlike the
    // JSON files this one is never laid out anew, so comments and spacing survive.
    EXPECT_EQ(home.contents(".codex/config.toml"),
              "model = \"some-model\"\n"
              "\n"
              "[mcp_servers.other]\n"
              "command = \"other\"\n"
              "\n"
              "# nocturo:start\n"
              "[mcp_servers.nocturo]\n"
              "command = \"/Applications/Nocturo.app/Contents/Helpers/noxa\"\n"
              "args = [\"mcp\"]\n"
              "# nocturo:end\n");
    EXPECT_EQ(home.contents(".codex/config.toml.before-nocturo"), before);
    EXPECT_EQ(home.contents(".codex/AGENTS.md"),
              "# My rules\nUse tabs.\n\n" + AgentTexts::instructions(helper));
    // The settings get a backup and the instructions don't; their original comes back by cutting
    // out the block.
    EXPECT_FALSE(home.exists(".codex/AGENTS.md.before-nocturo"));
    EXPECT_EQ(connector.status(Agent::codex), AgentStatus::connected);

    ASSERT_TRUE(connector.disconnect(Agent::codex));
    // Equal to the byte, as the blank line that connect added goes together with the section.
    EXPECT_EQ(home.contents(".codex/config.toml"), before);
    EXPECT_EQ(home.contents(".codex/AGENTS.md"), "# My rules\nUse tabs.\n");
    EXPECT_EQ(connector.status(Agent::codex), AgentStatus::notConnected);
}

TEST(AgentConnectorTest, TextEditsByStartingText) {
    // Markdown and TOML follow the same line-feed rules around the appended block.
    struct Case {
        const char* name;
        std::optional<std::string> before;
        // The block is left out here and added by the check, in the line ends the case asks for.
        std::string afterConnect;  // before the block
        std::optional<std::string> afterDisconnect;
        bool crlf = false;  // the block takes the file's "\r\n" line ends
    };
    // What goes between text and block depends on the end of the text. After a line end one blank
    // line is added, even if there are some already: "a\n\n\n" gets a fourth line feed, and
    // disconnect takes exactly that one. An old block in the middle is first cut together with the
    // blank line before it, which leaves "top\n\nbottom\n", and the new one is then appended. A
    // start marker without an end makes no section, so the text after it is kept as the user's.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, "", ""},  // a file that held only the block stays, empty
        {"empty file", "", "", ""},
        {"ends with a line feed", "# My rules\nUse tabs.\n", "# My rules\nUse tabs.\n\n",
         "# My rules\nUse tabs.\n"},
        // A last line without a line end gets one, and the block follows it directly: a blank
        // line as well could not be told from one the user had, and disconnect gives back
        // exactly what was there.
        {"no final line feed", "# My rules\nUse tabs.", "# My rules\nUse tabs.\n",
         "# My rules\nUse tabs."},
        {"blank lines at the end", "a\n\n\n", "a\n\n\n\n", "a\n\n\n"},
        {"carriage-return line ends", "a\r\nb\r\n", "a\r\nb\r\n\r\n", "a\r\nb\r\n", true},
        {"carriage-return line ends, none at the end", "a\r\nb", "a\r\nb\r\n", "a\r\nb", true},
        {"block in the middle moves to the end",
         "top\n\n<!-- nocturo:start -->\nold\n<!-- nocturo:end -->\n\nbottom\n",
         "top\n\nbottom\n\n", "top\n\nbottom\n"},
        {"start marker left behind", "top\n<!-- nocturo:start -->\nmine\n",
         "top\n<!-- nocturo:start -->\nmine\n\n", "top\n<!-- nocturo:start -->\nmine\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentTestHome home;
        if (c.before)
            home.write(".codex/AGENTS.md", *c.before);
        const AgentConnector connector = home.connector(helper);
        // In a file with "\r\n" ends the block has to use them too, or the file would end up with
        // a mixture.
        const std::string block =
            c.crlf ? withCRLF(AgentTexts::instructions(helper)) : AgentTexts::instructions(helper);
        ASSERT_TRUE(connector.connect(Agent::codex));
        EXPECT_EQ(home.contents(".codex/AGENTS.md"), c.afterConnect + block);
        // A second connect has to find its own block and put it back in the same place. If the
        // blank line weren't cut with the block, each round would add another.
        ASSERT_TRUE(connector.connect(Agent::codex));
        EXPECT_EQ(home.contents(".codex/AGENTS.md"), c.afterConnect + block);
        ASSERT_TRUE(connector.disconnect(Agent::codex));
        EXPECT_EQ(home.contents(".codex/AGENTS.md"), c.afterDisconnect);
        // Repeated because a second disconnect could otherwise go on to take a blank line or line
        // end that belongs to the user.
        ASSERT_TRUE(connector.disconnect(Agent::codex));
        EXPECT_EQ(home.contents(".codex/AGENTS.md"), c.afterDisconnect);
    }
}

TEST(AgentConnectorTest, CodexWithoutASettingsFile) {
    AgentTestHome home;
    const AgentConnector connector = home.connector(helper);
    ASSERT_TRUE(connector.connect(Agent::codex));
    EXPECT_EQ(home.contents(".codex/config.toml"), AgentConnector::tomlSection(helper));
    // The check above compares the file with the function's own result. This one fixes the text
    // itself, so a change in tomlSection can't go unnoticed by altering both sides.
    EXPECT_EQ(AgentConnector::tomlSection(helper),
              "# nocturo:start\n[mcp_servers.nocturo]\ncommand = "
              "\"/Applications/Nocturo.app/Contents/Helpers/noxa\"\nargs = [\"mcp\"]\n# "
              "nocturo:end\n");
    EXPECT_FALSE(home.exists(".codex/config.toml.before-nocturo"));

    ASSERT_TRUE(connector.disconnect(Agent::codex));
    // The file remains, empty, even though connect created it.
    EXPECT_EQ(home.contents(".codex/config.toml"), "");
}

TEST(AgentConnectorTest, CodexLeavesTheUsersOwnTable) {
    AgentTestHome home;
    // Has the name our section would use, but no markers. TOML doesn't allow one table to be
    // defined twice, so adding ours would make the whole file invalid.
    const std::string own = "[mcp_servers.nocturo]\ncommand = \"/my/own/noxa\"\nargs = [\"mcp\"]\n";
    home.write(".codex/config.toml", own);
    const AgentConnector connector = home.connector(helper);
    // Connect still succeeds and writes the instructions. It just leaves config.toml alone, and so
    // makes no backup of it either.
    ASSERT_TRUE(connector.connect(Agent::codex));
    EXPECT_EQ(home.contents(".codex/config.toml"), own);
    EXPECT_FALSE(home.exists(".codex/config.toml.before-nocturo"));
    EXPECT_EQ(home.contents(".codex/AGENTS.md"), AgentTexts::instructions(helper));
    // Status looks at the marked section alone, so the user's table doesn't count as connected,
    // although the instructions are in place.
    EXPECT_EQ(connector.status(Agent::codex), AgentStatus::notConnected);

    ASSERT_TRUE(connector.disconnect(Agent::codex));
    EXPECT_EQ(home.contents(".codex/config.toml"), own);
}

TEST(AgentConnectorTest, QuotesInTheHelperPath) {
    // The path itself holds two quotes and a single backslash; the doubling is the C++ literal's.
    const std::string path = "/Users/jo/My \"Apps\" \\ Tools/Nocturo.app/Contents/Helpers/noxa";
    AgentTestHome home;
    const AgentConnector connector = home.connector(path);
    for (Agent agent : allAgents) ASSERT_TRUE(connector.connect(agent));

    EXPECT_THAT(home.contents(".codex/config.toml").value_or(""),
                ::testing::HasSubstr(
                    "\ncommand = \"/Users/jo/My \\\"Apps\\\" \\\\ Tools/Nocturo.app/Contents/"
                    "Helpers/noxa\"\n"));
    // Reading has to undo the escapes exactly. Otherwise the path would never equal the helper's,
    // and status would ask for a repair after each connect.
    EXPECT_EQ(connector.tomlServerCommand(), path);
    EXPECT_THAT(home.contents(".cursor/mcp.json").value_or(""),
                ::testing::HasSubstr(R"("/Users/jo/My \"Apps\" \\ Tools/Nocturo.app)"));
    for (Agent agent : allAgents) {
        SCOPED_TRACE(displayName(agent));
        EXPECT_EQ(connector.status(agent), AgentStatus::connected);
    }
}

TEST(AgentConnectorTest, ConnectTwiceLeavesTheFilesAsTheFirstTime) {
    AgentTestHome home;
    home.write(".claude.json", R"({"numStartups": 1})");
    home.write(".claude/CLAUDE.md", "# mine\n");
    home.write(".codex/config.toml", "model = \"m\"\n");
    home.write(".codex/AGENTS.md", "rules\n");
    home.write(".cursor/mcp.json", R"({"mcpServers": {"a": {"command": "a"}}})");
    home.write(claudeAppFile, "{}");
    const AgentConnector connector = home.connector(helper);

    for (Agent agent : allAgents) ASSERT_TRUE(connector.connect(agent));
    // Taken after the first round and including the backups, so it also catches a second connect
    // that saves the already changed settings over the user's original.
    const auto once = home.snapshot();
    for (Agent agent : allAgents) ASSERT_TRUE(connector.connect(agent));
    EXPECT_EQ(home.snapshot(), once);
    EXPECT_EQ(home.contents(".cursor/mcp.json.before-nocturo"),
              R"({"mcpServers": {"a": {"command": "a"}}})");
    EXPECT_EQ(home.contents(".claude.json.before-nocturo"), R"({"numStartups": 1})");
    for (Agent agent : allAgents) {
        SCOPED_TRACE(displayName(agent));
        EXPECT_EQ(connector.status(agent), AgentStatus::connected);
    }
}

TEST(AgentConnectorTest, DisconnectingWhatWasNeverConnectedChangesNothing) {
    AgentTestHome home;
    home.write(".claude.json", R"({"numStartups": 1})");
    home.write(".claude/CLAUDE.md", "# mine\n");
    home.write(".codex/config.toml", "model = \"m\"\n");
    // A folder without a settings file: disconnect must not leave an empty one behind.
    home.makeFolder(".cursor");
    const auto before = home.snapshot();
    const AgentConnector connector = home.connector(helper);
    // The second round would show a disconnect that leaves something which the next call then acts
    // on.
    for (int round = 0; round < 2; ++round) {
        for (Agent agent : allAgents) {
            SCOPED_TRACE(displayName(agent));
            EXPECT_TRUE(connector.disconnect(agent));
        }
    }
    // Nothing was found to remove, so .claude.json must not even be rewritten in the connector's
    // layout, which would hold the same values in other bytes.
    EXPECT_EQ(home.snapshot(), before);
}

TEST(AgentConnectorTest, MovedAppNeedsRepairAndConnectRepairsIt) {
    AgentTestHome home;
    home.write(".claude/CLAUDE.md", "# mine\n");
    home.write(".codex/AGENTS.md", "rules\n");
    home.makeFolder(".cursor");
    home.makeFolder(".config/Claude");
    // Two connectors share one home and differ in their path alone, like the app before and after
    // it was moved.
    const AgentConnector old = home.connector(movedHelper);
    for (Agent agent : allAgents) ASSERT_TRUE(old.connect(agent));

    const AgentConnector moved = home.connector(helper);
    for (Agent agent : allAgents) {
        SCOPED_TRACE(displayName(agent));
        EXPECT_EQ(moved.status(agent), AgentStatus::needsRepair);
        ASSERT_TRUE(moved.connect(agent));
        EXPECT_EQ(moved.status(agent), AgentStatus::connected);
        // A home has room for one registration per agent, so repairing it for the new place makes
        // it wrong for the old one.
        EXPECT_EQ(old.status(agent), AgentStatus::needsRepair);
    }
    for (const auto& [name, bytes] : home.snapshot()) {
        // Backups hold what was there before a write, so the earlier path may rightly occur in
        // them.
        if (name.find(".before-nocturo") != std::string::npos)
            continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(bytes.find(movedHelper), std::string::npos);
    }
    // The old block was replaced. A second one beside it would leave the agent with instructions
    // for two paths.
    EXPECT_EQ(home.contents(".claude/CLAUDE.md"), "# mine\n\n" + AgentTexts::instructions(helper));
    EXPECT_EQ(home.contents(".codex/config.toml"), AgentConnector::tomlSection(helper));
}

TEST(AgentConnectorTest, RewritesKeepPermissionsAndSymbolicLinks) {
    AgentTestHome home;
    home.write(".claude.json", R"({"secret": "token"})", 0600);
    home.write(".claude/CLAUDE.md", "# mine\n", 0640);
    home.write(".codex/config.toml", "model = \"m\"\n", 0600);
    home.write("dotfiles/cursor-mcp.json", R"({"mcpServers": {}})", 0600);
    home.makeFolder(".cursor");
    // A relative target is resolved from the folder of the link, so from .cursor this leads to
    // dotfiles in the home. People who keep their settings in one place often link them like this.
    std::filesystem::create_symlink("../dotfiles/cursor-mcp.json", home / ".cursor/mcp.json");
    const AgentConnector connector = home.connector(helper);

    for (Agent agent : allAgents) ASSERT_TRUE(connector.connect(agent));
    EXPECT_EQ(home.mode(".claude.json"), 0600u);
    EXPECT_EQ(home.mode(".claude.json.before-nocturo"), 0600u);
    EXPECT_EQ(home.mode(".claude/CLAUDE.md"), 0640u);
    EXPECT_EQ(home.mode(".codex/config.toml"), 0600u);
    EXPECT_EQ(home.mode(".codex/config.toml.before-nocturo"), 0600u);
    // Renaming a new file over the link would replace the link and leave the linked file as it
    // was. The connector therefore has to write to the target, which the next two checks confirm
    // by its content and mode.
    EXPECT_TRUE(std::filesystem::is_symlink(home / ".cursor/mcp.json"));
    EXPECT_EQ(AgentConnector::jsonServerCommand(home / "dotfiles/cursor-mcp.json"), helper);
    EXPECT_EQ(home.mode("dotfiles/cursor-mcp.json"), 0600u);

    for (Agent agent : allAgents) ASSERT_TRUE(connector.disconnect(agent));
    EXPECT_EQ(home.mode(".claude.json"), 0600u);
    EXPECT_EQ(home.mode(".codex/config.toml"), 0600u);
    EXPECT_TRUE(std::filesystem::is_symlink(home / ".cursor/mcp.json"));
    EXPECT_EQ(parsed(home.contents("dotfiles/cursor-mcp.json")),
              json::parse(R"({"mcpServers": {}})"));
    // Looks for leftover temporary files by a part of their name. Backups end in
    // ".before-nocturo", which doesn't contain ".nocturo-", so they aren't reported.
    for (const auto& [name, bytes] : home.snapshot()) {
        EXPECT_EQ(name.find(".nocturo-"), std::string::npos) << "temporary file left: " << name;
    }
}

// ---------------------------------------------------------------------------------------------
// Round trips over realistic settings.

std::string fixture(const std::string& name) {
    // Opened as binary so that the "\r\n" ends of one fixture arrive unchanged. A missing file
    // gives empty text, and the check below then reports its name instead of letting the test
    // compare nothing with nothing.
    std::ifstream in(std::string(NOXA_AGENT_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_FALSE(bytes.str().empty()) << name;
    return bytes.str();
}

TEST(AgentConnectorTest, RoundTripKeepsTheUsersSettings) {
    struct Placement {
        std::string fixture;
        std::string file;
        bool isJSON;
        std::string afterDisconnect;  // text files: what the user gets back
    };
    const std::string crlf = fixture("AGENTS-crlf.md");
    // JSON files have no text to give back, because connecting lays them out anew; they are
    // compared by value. The text files have to return to the byte.
    const std::vector<Placement> placements = {
        {"claude.json", ".claude.json", true, {}},
        {"CLAUDE.md", ".claude/CLAUDE.md", false, fixture("CLAUDE.md")},
        {"config.toml", ".codex/config.toml", false, fixture("config.toml")},
        {"AGENTS-crlf.md", ".codex/AGENTS.md", false, crlf},
        {"mcp.json", ".cursor/mcp.json", true, {}},
        {"claude_desktop_config.json", claudeAppFile, true, {}},
    };
    AgentTestHome home;
    for (const Placement& p : placements) home.write(p.file, fixture(p.fixture), 0600);
    const AgentConnector connector = home.connector(helper);

    for (Agent agent : allAgents) ASSERT_TRUE(connector.connect(agent));
    for (Agent agent : allAgents) EXPECT_EQ(connector.status(agent), AgentStatus::connected);
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.file);
        const std::string original = fixture(p.fixture);
        const std::string now = home.contents(p.file).value_or("");
        if (p.isJSON) {
            json expected = json::parse(original);
            json entry = {{"command", helper}, {"args", {"mcp"}}};
            // Only Claude Code's entry carries "type" and "env", as its own tool would write them.
            if (p.file == ".claude.json") {
                entry["type"] = "stdio";
                entry["env"] = json::object();
            }
            expected["mcpServers"]["nocturo"] = entry;
            EXPECT_EQ(json::parse(now), expected);
            EXPECT_EQ(home.contents(p.file + ".before-nocturo"), original);
        } else {
            // The user's text has to be an unchanged beginning of the file, which means that the
            // block was added at the end and nowhere else.
            EXPECT_EQ(now.substr(0, original.size()), original);
        }
    }

    for (Agent agent : allAgents) ASSERT_TRUE(connector.disconnect(agent));
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.file);
        const std::string now = home.contents(p.file).value_or("");
        if (p.isJSON) {
            // Compares the values and not the bytes, since the original spacing isn't restored.
            EXPECT_EQ(json::parse(now), json::parse(fixture(p.fixture)));
        } else {
            EXPECT_EQ(now, p.afterDisconnect);
        }
        // Checked after both rewrites, as each one could have reset the permissions to a default.
        EXPECT_EQ(home.mode(p.file), 0600u);
    }
    // The backup dates from the first connect and disconnect leaves it there, so the user's
    // original can still be found afterwards.
    EXPECT_EQ(home.contents(".codex/config.toml.before-nocturo"), fixture("config.toml"));
    for (Agent agent : allAgents) EXPECT_EQ(connector.status(agent), AgentStatus::notConnected);
}

}  // namespace
}  // namespace noxa
