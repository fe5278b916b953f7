// Connecting the agents to the helper: whether each agent is installed, whether its settings
// register this copy of `noxa mcp`, and the edits that connect and disconnect it.
//
//   auto connector = AgentConnector::live("/Applications/Nocturo.app/Contents/Helpers/noxa");
//   if (connector.status(Agent::codex) == AgentStatus::needsRepair) {
//       if (ConnectStatus done = connector.connect(Agent::codex); !done) {
//           show(done.error().message());   // "Couldn't write /home/me/.codex/config.toml."
//       }
//   }
//
// The connector is an immutable value with no cache: every call reads the files afresh, and
// copies may be used from any thread. The files belong to the user and to the agents: JSON
// settings are parsed, changed in one member and rewritten whole, every number as it was
// written; TOML and markdown are edited as bytes between marker lines, so everything else in
// them stays as the user wrote it, and Codex's file is checked with a TOML reader before it is
// written. A rewritten file keeps its owner, group and mode. The agents may write the same files
// at any time: a rewrite goes in only if the file is still as it was read, and is made again
// from the new content otherwise, so that nothing they wrote is lost.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Agent.h"
#include "core/PlatformWords.h"
#include "core/Result.h"
#include "core/SettingsText.h"
#include "core/Timings.h"

namespace noxa {

// What the connector found for one agent.
enum class AgentStatus { notInstalled, notConnected, connected, needsRepair };

// Why connecting or disconnecting an agent failed; `message()` is the sentence for the user.
class ConnectError final {
public:
    enum class Kind { unreadableSettings, writeFailed, commandFailed, unsafePath };

    // Carries the full path of the settings file.
    static ConnectError unreadableSettings(std::string path) {
        return {Kind::unreadableSettings, std::move(path)};
    }
    // Carries the full path of the file, or an agent's name.
    static ConnectError writeFailed(std::string text) {
        return {Kind::writeFailed, std::move(text)};
    }
    // Carries the name of a command.
    static ConnectError commandFailed(std::string name) {
        return {Kind::commandFailed, std::move(name)};
    }
    // Carries the helper path.
    static ConnectError unsafePath(std::string path) { return {Kind::unsafePath, std::move(path)}; }

    // The same error with the detail behind it, for the log (never shown as the sentence):
    // writeFailed(path).because("line 3, column 1: cannot redefine existing table").
    ConnectError because(std::string reason) && {
        m_reason = std::move(reason);
        return std::move(*this);
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The carried path, name or command.
    [[nodiscard]] const std::string& text() const { return m_text; }
    // What went wrong in detail, or "" when the sentence says it all.
    [[nodiscard]] const std::string& reason() const { return m_reason; }
    // "Couldn't read {path}. Fix or remove it, then try again." and the like.
    [[nodiscard]] std::string message(
        const PlatformWords& words = PlatformWords::thisBuild()) const;

    // Equal when the kind and the carried text are: the reason is only for the log.
    bool operator==(const ConnectError& other) const {
        return m_kind == other.m_kind && m_text == other.m_text;
    }

private:
    ConnectError(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    std::string m_text;
    std::string m_reason;
};

using ConnectStatus = Status<ConnectError>;

class AgentConnector final {
public:
    // Runs a program to completion and gives its exit status, -1 when it cannot start, or
    // `timedOut` when it had to be stopped.
    using Run = std::function<int(const std::string& path, const std::vector<std::string>& args)>;

    // What `run` gives for a program that was still running at its time limit and was killed.
    static constexpr int timedOut = -2;
    // How long `runProgram` lets a program run (`Timings::programLimit` by the standard
    // timings): Claude Code's tool answers in seconds, and one that hangs must not hang
    // connecting with it.
    static constexpr std::chrono::seconds programTimeLimit{30};

    // Runs just before a rewritten settings file is checked and put in place; for tests, which
    // play another program writing the file at that moment.
    using ReplaceHook = std::function<void(const std::string& path)>;

    // How many times an edit is read and made again when the file changed under it.
    static constexpr int editAttempts = 5;

    // The key of the server in every agent's settings and the name given to `claude`.
    static constexpr std::string_view serverName = "nocturo";
    // First and last line of the instructions block in markdown files.
    static constexpr std::string_view blockStart = "<!-- nocturo:start -->";
    static constexpr std::string_view blockEnd = "<!-- nocturo:end -->";
    // First and last line of the server's section in Codex's TOML file.
    static constexpr std::string_view tomlStart = "# nocturo:start";
    static constexpr std::string_view tomlEnd = "# nocturo:end";
    // Appended to a settings file's name for the copy made before the first edit.
    static constexpr std::string_view backupSuffix = ".before-nocturo";

    // Takes the fields as given. `applicationsDirectories` are where the desktop's application
    // entries live (on macOS: where application bundles are); `configHome` is where desktop
    // apps keep their settings (empty: ~/.config, on macOS ~/Library/Application Support);
    // `programDirectories` are searched for the agents' programs, as PATH is.
    AgentConnector(std::string home, std::string helperPath,
                   std::vector<std::string> applicationsDirectories,
                   std::vector<std::string> claudeBinaryCandidates, Run run,
                   std::string configHome = {}, std::vector<std::string> programDirectories = {});

    // The connector for this machine: home from $HOME (else the user database), the XDG
    // folders ($XDG_CONFIG_HOME, the "applications" folders of $XDG_DATA_HOME and
    // $XDG_DATA_DIRS), the folders of $PATH, the usual places of `claude`, and programs run
    // as `runProgramWithin` does, within `timings.programLimit` (run as root on a home that is
    // not root's, no program is started).
    static AgentConnector live(std::string helperPath,
                               const Timings& timings = Timings::standard());

    // Starts the program with the arguments, its output and errors going to /dev/null, input
    // and environment inherited; waits for it. 128 + the signal number when a signal ended it;
    // after `programTimeLimit` it is killed and gives `timedOut`.
    static int runProgram(const std::string& path, const std::vector<std::string>& arguments);

    // `runProgram` with another time limit.
    static int runProgramWithin(const std::string& path, const std::vector<std::string>& arguments,
                                std::chrono::milliseconds limit);

    // A copy that calls `hook` before every guarded rewrite (see ReplaceHook).
    [[nodiscard]] AgentConnector withReplaceHook(ReplaceHook hook) const;

    [[nodiscard]] const std::string& home() const { return m_home; }
    [[nodiscard]] const std::string& helperPath() const { return m_helperPath; }
    [[nodiscard]] const std::vector<std::string>& applicationsDirectories() const {
        return m_applicationsDirectories;
    }
    [[nodiscard]] const std::vector<std::string>& claudeBinaryCandidates() const {
        return m_claudeBinaryCandidates;
    }
    [[nodiscard]] const std::string& configHome() const { return m_configHome; }
    [[nodiscard]] const std::vector<std::string>& programDirectories() const {
        return m_programDirectories;
    }

    // The settings files, as full paths under `home`: ".claude.json", ".claude/CLAUDE.md",
    // ".claude/skills/nocturo/SKILL.md", ".codex/config.toml", ".codex/AGENTS.md",
    // ".cursor/mcp.json", and under `configHome` "Claude/claude_desktop_config.json".
    [[nodiscard]] std::string claudeConfig() const;
    [[nodiscard]] std::string claudeInstructions() const;
    [[nodiscard]] std::string claudeSkill() const;
    [[nodiscard]] std::string codexConfig() const;
    [[nodiscard]] std::string codexInstructions() const;
    [[nodiscard]] std::string cursorConfig() const;
    [[nodiscard]] std::string claudeAppConfig() const;

    // The first candidate that is an executable file, looked up afresh on every call.
    [[nodiscard]] std::optional<std::string> claudeBinary() const;

    // Whether any sign of the agent is on this machine.
    [[nodiscard]] bool isInstalled(Agent agent) const;

    // The agent's state as its files say now. Never fails and never starts a program.
    [[nodiscard]] AgentStatus status(Agent agent) const;

    // Registers the helper with the agent and adds its instructions. Safe to repeat; steps
    // done before a failure stay done.
    [[nodiscard]] ConnectStatus connect(Agent agent) const;

    // Removes everything `connect` adds and leaves the user's own content. Safe to repeat and
    // on an agent that was never connected; never creates a settings file.
    [[nodiscard]] ConnectStatus disconnect(Agent agent) const;

    // Whether a helper path may be written into settings: it begins with "/" and holds no
    // control character, U+2028, U+2029 or backtick.
    static bool isSafePath(std::string_view path);

    // The text with its first complete marked section cut out (markers count on lines of their
    // own, in TOML outside strings) and the line end put before it taken away again.
    static std::string removing(std::string_view section, std::string_view end,
                                std::string_view from,
                                SettingsText::Syntax syntax = SettingsText::Syntax::lines);

    // The whole file as text (invalid UTF-8 as U+FFFD), or nothing when it cannot be read.
    // For looking into a file only: rewrites start from its bytes, which may not be UTF-8.
    static std::optional<std::string> read(const std::string& path);

    // The "command" of the "nocturo" entry under the top-level "mcpServers" of a JSON file.
    static std::optional<std::string> jsonServerCommand(const std::string& path);

    // The command registered in Codex's file, read from its marked section only.
    [[nodiscard]] std::optional<std::string> tomlServerCommand() const;

    // The command registered in the marked section of a TOML text.
    static std::optional<std::string> tomlServerCommand(std::string_view configText);

    // The five-line TOML section that registers a helper path, each line ending in "\n".
    static std::string tomlSection(std::string_view helperPath);

private:
    [[nodiscard]] std::string inHome(std::string_view relative) const;
    [[nodiscard]] bool hasApp(std::string_view entryName) const;
    [[nodiscard]] bool hasProgram(std::string_view name) const;
    [[nodiscard]] bool isCurrentHelper(const std::optional<std::string>& command) const;

    [[nodiscard]] ConnectStatus connectClaudeCodeServer() const;
    [[nodiscard]] ConnectStatus writeTOMLServer() const;
    [[nodiscard]] ConnectStatus removeTOMLServer() const;
    [[nodiscard]] ConnectStatus writeBlock(const std::string& file) const;
    [[nodiscard]] ConnectStatus removeBlock(const std::string& file) const;
    [[nodiscard]] ConnectStatus disconnectClaudeCode() const;

    std::string m_home;
    std::string m_helperPath;
    std::vector<std::string> m_applicationsDirectories;
    std::vector<std::string> m_claudeBinaryCandidates;
    Run m_run;
    std::string m_configHome;
    std::vector<std::string> m_programDirectories;
    ReplaceHook m_beforeReplace;
};

}  // namespace noxa
