#include "AgentConnector.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "AgentTexts.h"
#include "PrettyJson.h"
#include "SettingsFiles.h"
#include "SettingsText.h"

extern char** environ;

namespace noxa {
namespace {

using nlohmann::json;
using SettingsFiles::ReadState;

constexpr std::string_view mcpServersKey = "mcpServers";

std::vector<std::string> claudeArguments(bool add, const std::string& helperPath) {
    std::vector<std::string> arguments = {"mcp", add ? "add" : "remove", "--scope", "user",
                                          std::string(AgentConnector::serverName)};
    if (add)
        arguments.insert(arguments.end(), {"--", helperPath, "mcp"});
    return arguments;
}

bool isBlank(std::string_view bytes) {
    return bytes.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

// A JSON text whose top level is an object; comments and trailing commas are refused.
std::optional<json> parseObject(std::string_view bytes) {
    json value = json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false,
                             /*ignore_comments=*/false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

// Reads a JSON settings file (missing or blank: an empty object), applies `change`, and writes
// the whole object back. A change that cannot be made refuses the file, untouched.
template <typename Change>
ConnectStatus updateJSON(const std::string& path, Change change) {
    const SettingsFiles::Contents old = SettingsFiles::read(path);
    // A file that is there but cannot be read must not be replaced by one holding only our entry.
    if (old.state == ReadState::unreadable)
        return ConnectError::unreadableSettings(path);
    const bool hadContent = old.state == ReadState::present && !isBlank(old.bytes);
    json object = json::object();
    if (hadContent) {
        std::optional<json> parsed = parseObject(old.bytes);
        if (!parsed)
            return ConnectError::unreadableSettings(path);
        object = std::move(*parsed);
    }
    if (!change(object))
        return ConnectError::unreadableSettings(path);
    if (hadContent) {
        SettingsFiles::writeBackupOnce(path + std::string(AgentConnector::backupSuffix), old.bytes,
                                       path);
    }
    if (!SettingsFiles::writeAtomically(path, prettyJson(object))) {
        return ConnectError::writeFailed(path);
    }
    return {};
}

// The change for connecting. An "mcpServers" that is not an object is the user's to fix: we
// do not reshape their file.
auto setJSONServer(const std::string& helperPath, bool includeType) {
    return [&helperPath, includeType](json& root) {
        const auto servers = root.find(mcpServersKey);
        if (servers != root.end() && !servers->is_object())
            return false;
        json entry = {{"command", helperPath}, {"args", json::array({"mcp"})}};
        if (includeType) {
            entry["type"] = "stdio";
            entry["env"] = json::object();
        }
        root[std::string(mcpServersKey)][std::string(AgentConnector::serverName)] =
            std::move(entry);
        return true;
    };
}

// The change for disconnecting; anything but an object under "mcpServers" stays as it was.
bool removeJSONServer(json& root) {
    const auto servers = root.find(mcpServersKey);
    if (servers != root.end() && servers->is_object()) {
        servers->erase(std::string(AgentConnector::serverName));
    }
    return true;
}

bool contains(const std::optional<std::string>& text, std::string_view part) {
    return text && text->find(part) != std::string::npos;
}

// Decoded text of a file we are about to rewrite: "" when missing, nothing when it is there
// but cannot be read (so that it is not overwritten).
std::optional<std::string> readForRewrite(const std::string& path) {
    SettingsFiles::Contents contents = SettingsFiles::read(path);
    if (contents.state == ReadState::unreadable)
        return std::nullopt;
    return SettingsText::decodeUTF8(contents.bytes);
}

ConnectStatus writeText(const std::string& path, std::string_view text) {
    if (!SettingsFiles::writeAtomically(path, text))
        return ConnectError::writeFailed(path);
    return {};
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "/";
}

}  // namespace

std::string ConnectError::message() const {
    switch (m_kind) {
        case Kind::unreadableSettings:
            return "Couldn't read " + m_text + ". Fix or remove it, then try again.";
        case Kind::writeFailed:
            return "Couldn't write " + m_text + ".";
        case Kind::commandFailed:
            return m_text + " didn't finish. Try again.";
        case Kind::unsafePath:
            return "Nocturo's folder name has unusual characters (" + m_text +
                   "). Move the app to Applications, then try again.";
    }
    return m_text;
}

AgentConnector::AgentConnector(std::string home, std::string helperPath,
                               std::vector<std::string> applicationsDirectories,
                               std::vector<std::string> claudeBinaryCandidates, Run run)
    : m_home(std::move(home)),
      m_helperPath(std::move(helperPath)),
      m_applicationsDirectories(std::move(applicationsDirectories)),
      m_claudeBinaryCandidates(std::move(claudeBinaryCandidates)),
      m_run(std::move(run)) {}

AgentConnector AgentConnector::live(std::string helperPath) {
    std::string home = homeFolder();
    const auto under = [&home](std::string_view relative) {
        std::string path = home;
        if (path.empty() || path.back() != '/')
            path += '/';
        return path.append(relative);
    };
    std::vector<std::string> claudeCandidates = {
        under(".local/bin/claude"), under(".claude/local/claude"), under(".npm-global/bin/claude"),
        under(".bun/bin/claude"),   "/opt/homebrew/bin/claude",    "/usr/local/bin/claude"};
    std::vector<std::string> applications = {"/Applications", under("Applications")};
    return AgentConnector(std::move(home), std::move(helperPath), std::move(applications),
                          std::move(claudeCandidates), &AgentConnector::runProgram);
}

int AgentConnector::runProgram(const std::string& path, const std::vector<std::string>& arguments) {
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    const bool prepared =
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) ==
            0 &&
        ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0;
    pid_t pid = -1;
    const int spawned =
        prepared ? ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) : -1;
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

std::string AgentConnector::inHome(std::string_view relative) const {
    std::string path = m_home;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path.append(relative);
}

std::string AgentConnector::claudeConfig() const {
    return inHome(".claude.json");
}
std::string AgentConnector::claudeInstructions() const {
    return inHome(".claude/CLAUDE.md");
}
std::string AgentConnector::claudeSkill() const {
    return inHome(".claude/skills/nocturo/SKILL.md");
}
std::string AgentConnector::codexConfig() const {
    return inHome(".codex/config.toml");
}
std::string AgentConnector::codexInstructions() const {
    return inHome(".codex/AGENTS.md");
}
std::string AgentConnector::cursorConfig() const {
    return inHome(".cursor/mcp.json");
}
std::string AgentConnector::claudeAppConfig() const {
    return inHome("Library/Application Support/Claude/claude_desktop_config.json");
}

std::optional<std::string> AgentConnector::claudeBinary() const {
    for (const std::string& candidate : m_claudeBinaryCandidates) {
        if (SettingsFiles::isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

bool AgentConnector::hasApp(std::string_view bundleName) const {
    for (const std::string& folder : m_applicationsDirectories) {
        if (SettingsFiles::exists(folder + "/" + std::string(bundleName)))
            return true;
    }
    return false;
}

bool AgentConnector::isInstalled(Agent agent) const {
    switch (agent) {
        case Agent::claudeCode:
            return SettingsFiles::exists(inHome(".claude")) || claudeBinary().has_value();
        case Agent::codex:
            return SettingsFiles::exists(inHome(".codex"));
        case Agent::cursor:
            return hasApp("Cursor.app") || SettingsFiles::exists(inHome(".cursor"));
        case Agent::claudeApp:
            return hasApp("Claude.app") ||
                   SettingsFiles::exists(SettingsFiles::parentOf(claudeAppConfig()));
    }
    return false;
}

bool AgentConnector::isCurrentHelper(const std::optional<std::string>& command) const {
    return command && SettingsText::canonicallyEqual(*command, m_helperPath);
}

AgentStatus AgentConnector::status(Agent agent) const {
    if (!isInstalled(agent))
        return AgentStatus::notInstalled;
    std::optional<std::string> command;
    bool extrasInPlace = true;
    switch (agent) {
        case Agent::claudeCode:
            command = jsonServerCommand(claudeConfig());
            extrasInPlace = contains(read(claudeInstructions()), blockStart) &&
                            SettingsFiles::exists(claudeSkill());
            break;
        case Agent::codex:
            command = tomlServerCommand();
            extrasInPlace = contains(read(codexInstructions()), blockStart);
            break;
        case Agent::cursor:
            command = jsonServerCommand(cursorConfig());
            break;
        case Agent::claudeApp:
            command = jsonServerCommand(claudeAppConfig());
            break;
    }
    if (!command)
        return AgentStatus::notConnected;
    if (!isCurrentHelper(command))
        return AgentStatus::needsRepair;
    return extrasInPlace ? AgentStatus::connected : AgentStatus::needsRepair;
}

ConnectStatus AgentConnector::connect(Agent agent) const {
    // A marker line inside the path would make the written block end early, and a later cut
    // would leave the rest of it behind in the user's file.
    const bool holdsMarker = m_helperPath.find("nocturo:start") != std::string::npos ||
                             m_helperPath.find("nocturo:end") != std::string::npos;
    if (!isSafePath(m_helperPath) || holdsMarker)
        return ConnectError::unsafePath(m_helperPath);
    switch (agent) {
        case Agent::claudeCode: {
            if (ConnectStatus done = connectClaudeCodeServer(); !done)
                return done;
            if (ConnectStatus done = writeBlock(claudeInstructions()); !done)
                return done;
            return writeText(claudeSkill(), AgentTexts::skill(m_helperPath));
        }
        case Agent::codex: {
            if (ConnectStatus done = writeTOMLServer(); !done)
                return done;
            return writeBlock(codexInstructions());
        }
        case Agent::cursor:
            return updateJSON(cursorConfig(), setJSONServer(m_helperPath, false));
        case Agent::claudeApp:
            return updateJSON(claudeAppConfig(), setJSONServer(m_helperPath, false));
    }
    return {};
}

ConnectStatus AgentConnector::disconnect(Agent agent) const {
    switch (agent) {
        case Agent::claudeCode:
            return disconnectClaudeCode();
        case Agent::codex: {
            if (ConnectStatus done = removeTOMLServer(); !done)
                return done;
            return removeBlock(codexInstructions());
        }
        case Agent::cursor:
            if (!SettingsFiles::exists(cursorConfig()))
                return {};
            return updateJSON(cursorConfig(), removeJSONServer);
        case Agent::claudeApp:
            if (!SettingsFiles::exists(claudeAppConfig()))
                return {};
            return updateJSON(claudeAppConfig(), removeJSONServer);
    }
    return {};
}

ConnectStatus AgentConnector::connectClaudeCodeServer() const {
    if (const std::optional<std::string> claude = claudeBinary()) {
        // Clears a registration that may point elsewhere; `add` refuses to replace one.
        (void)m_run(*claude, claudeArguments(false, m_helperPath));
        if (m_run(*claude, claudeArguments(true, m_helperPath)) == 0 &&
            isCurrentHelper(jsonServerCommand(claudeConfig()))) {
            return {};
        }
    }
    return updateJSON(claudeConfig(), setJSONServer(m_helperPath, true));
}

ConnectStatus AgentConnector::disconnectClaudeCode() const {
    if (const std::optional<std::string> claude = claudeBinary()) {
        (void)m_run(*claude, claudeArguments(false, m_helperPath));
    }
    if (jsonServerCommand(claudeConfig()) && SettingsFiles::exists(claudeConfig())) {
        if (ConnectStatus done = updateJSON(claudeConfig(), removeJSONServer); !done)
            return done;
    }
    if (ConnectStatus done = removeBlock(claudeInstructions()); !done)
        return done;
    SettingsFiles::removeTree(SettingsFiles::parentOf(claudeSkill()));
    return {};
}

ConnectStatus AgentConnector::writeTOMLServer() const {
    const std::string path = codexConfig();
    const SettingsFiles::Contents existing = SettingsFiles::read(path);
    if (existing.state == ReadState::unreadable)
        return ConnectError::unreadableSettings(path);
    std::string text = removing(tomlStart, tomlEnd, SettingsText::decodeUTF8(existing.bytes));
    // The user's own table of that name wins; a second one would make the file invalid TOML.
    if (text.find("[mcp_servers." + std::string(serverName) + "]") != std::string::npos)
        return {};
    if (existing.state == ReadState::present) {
        // The bytes as they were, so that even ill-formed UTF-8 can be restored.
        SettingsFiles::writeBackupOnce(path + std::string(backupSuffix), existing.bytes, path);
    }
    SettingsText::appendBlankLine(text);
    text += tomlSection(m_helperPath);
    return writeText(path, text);
}

ConnectStatus AgentConnector::removeTOMLServer() const {
    const std::optional<std::string> text = read(codexConfig());
    if (!contains(text, tomlStart))
        return {};
    return writeText(codexConfig(), removing(tomlStart, tomlEnd, *text));
}

ConnectStatus AgentConnector::writeBlock(const std::string& file) const {
    std::optional<std::string> existing = readForRewrite(file);
    if (!existing)
        return ConnectError::unreadableSettings(file);
    std::string text = removing(blockStart, blockEnd, *existing);
    SettingsText::appendBlankLine(text);
    text += AgentTexts::instructions(m_helperPath);
    return writeText(file, text);
}

ConnectStatus AgentConnector::removeBlock(const std::string& file) const {
    const std::optional<std::string> text = read(file);
    if (!contains(text, blockStart))
        return {};
    return writeText(file, removing(blockStart, blockEnd, *text));
}

bool AgentConnector::isSafePath(std::string_view path) {
    return SettingsText::isSafePath(path);
}

std::string AgentConnector::removing(std::string_view section, std::string_view end,
                                     std::string_view from) {
    return SettingsText::removing(section, end, from);
}

std::optional<std::string> AgentConnector::read(const std::string& path) {
    SettingsFiles::Contents contents = SettingsFiles::read(path);
    if (contents.state != ReadState::present)
        return std::nullopt;
    return SettingsText::decodeUTF8(contents.bytes);
}

std::optional<std::string> AgentConnector::jsonServerCommand(const std::string& path) {
    const SettingsFiles::Contents contents = SettingsFiles::read(path);
    if (contents.state != ReadState::present)
        return std::nullopt;
    const std::optional<json> root = parseObject(contents.bytes);
    if (!root)
        return std::nullopt;
    const auto servers = root->find(mcpServersKey);
    if (servers == root->end() || !servers->is_object())
        return std::nullopt;
    const auto entry = servers->find(serverName);
    if (entry == servers->end() || !entry->is_object())
        return std::nullopt;
    const auto command = entry->find("command");
    if (command == entry->end() || !command->is_string())
        return std::nullopt;
    return command->get<std::string>();
}

std::optional<std::string> AgentConnector::tomlServerCommand() const {
    const std::optional<std::string> text = read(codexConfig());
    if (!text)
        return std::nullopt;
    return tomlServerCommand(*text);
}

std::optional<std::string> AgentConnector::tomlServerCommand(std::string_view configText) {
    const std::optional<SettingsText::Span> span =
        SettingsText::markedSection(tomlStart, tomlEnd, configText);
    if (!span)
        return std::nullopt;
    return SettingsText::tomlCommand(configText.substr(span->begin, span->end - span->begin));
}

std::string AgentConnector::tomlSection(std::string_view helperPath) {
    std::string section(tomlStart);
    section += "\n[mcp_servers.";
    section += serverName;
    section += "]\ncommand = \"";
    section += SettingsText::tomlEscaped(helperPath);
    section += "\"\nargs = [\"mcp\"]\n";
    section += tomlEnd;
    section += "\n";
    return section;
}

}  // namespace noxa
