#include "core/AgentConnector.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/AgentTexts.h"
#include "core/ExactJson.h"
#include "core/SettingsFiles.h"
#include "core/SettingsText.h"
#include "core/TomlDocument.h"

extern char** environ;

namespace noxa {
namespace {

using nlohmann::json;
using SettingsFiles::ReadState;

constexpr std::string_view mcpServersKey = "mcpServers";

// The signs of the two desktop apps: entries in the applications folders, programs in the
// program folders, and folders under `home` or `configHome`.
struct AppSigns {
    std::vector<std::string_view> entries;
    std::vector<std::string_view> programs;
    std::vector<std::string_view> homeFolders;
    std::vector<std::string_view> configFolders;
};

#if defined(__APPLE__)
const AppSigns cursorSigns{{"Cursor.app"}, {}, {".cursor"}, {}};
const AppSigns claudeAppSigns{{"Claude.app"}, {}, {}, {"Claude"}};
#else
// Cursor's packages install "cursor.desktop" and /usr/bin/cursor and keep their data in
// ~/.config/Cursor; the Claude app's Linux builds install "claude-desktop.desktop" and
// `claude-desktop` (`claude` on PATH is Claude Code's tool, not the app).
const AppSigns cursorSigns{
    {"cursor.desktop", "co.anysphere.cursor.desktop"}, {"cursor"}, {".cursor"}, {"Cursor"}};
const AppSigns claudeAppSigns{
    {"claude-desktop.desktop", "claude.desktop"}, {"claude-desktop"}, {}, {"Claude"}};
#endif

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

// A JSON text whose top level is an object; comments, trailing commas and nesting deeper than
// `ExactJson::maxDepth` are refused.
std::optional<json> parseObject(std::string_view bytes, ExactJson::Numbers numbers) {
    std::optional<json> value = ExactJson::parse(bytes, numbers);
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

// A file's new content, and whether the version it replaces gets the one-time backup first.
struct Rewrite {
    std::string bytes;
    bool backUp = false;
};

// What an edit makes of one version of a file: a rewrite, nothing to write, or a refusal.
using Edit = Result<std::optional<Rewrite>, ConnectError>;

Edit rewriteTo(std::string bytes, bool backUp) {
    return std::optional<Rewrite>(Rewrite{std::move(bytes), backUp});
}

Edit nothingToWrite() {
    return std::optional<Rewrite>();
}

// Reads the file, asks `change` for what to make of it, and puts that in place only while the
// file is still as read. When another program wrote it meanwhile (an agent saving its
// settings), the new version is read and edited again, so that its write is kept; after
// `AgentConnector::editAttempts` tries the edit gives up and writes nothing.
template <typename Change>
ConnectStatus editFile(const std::string& path, const AgentConnector::ReplaceHook& hook,
                       Change change) {
    // The connector's test seam plays another program just before the last check.
    std::function<void(SettingsFiles::Moment)> seam;
    if (hook) {
        seam = [&hook, &path](SettingsFiles::Moment moment) {
            if (moment == SettingsFiles::Moment::beforeCheck)
                hook(path);
        };
    }
    for (int attempt = 0; attempt < AgentConnector::editAttempts; ++attempt) {
        const SettingsFiles::Contents old = SettingsFiles::read(path);
        Edit edit = change(old);
        if (!edit)
            return edit.error();
        if (!edit.value())
            return {};
        const Rewrite& rewrite = *edit.value();
        if (rewrite.backUp && old.state == ReadState::present) {
            SettingsFiles::writeBackupOnce(path + std::string(AgentConnector::backupSuffix),
                                           old.bytes, path);
        }
        // The first try flushes its content before it goes in, as usual. A file that changed
        // under that flush is being written by another program right now: the next tries go in
        // first and flush just after, or they would never find a quiet moment long enough.
        const SettingsFiles::Sync sync =
            attempt == 0 ? SettingsFiles::Sync::beforeRename : SettingsFiles::Sync::afterRename;
        switch (SettingsFiles::replaceIfUnchanged(path, rewrite.bytes, old, sync, seam)) {
            case SettingsFiles::Replaced::done:
                return {};
            case SettingsFiles::Replaced::failed:
                return ConnectError::writeFailed(path);
            case SettingsFiles::Replaced::changed:
                break;
        }
    }
    return ConnectError::writeFailed(path).because("another program changed it during each of " +
                                                   std::to_string(AgentConnector::editAttempts) +
                                                   " attempts to edit it");
}

// Reads a JSON settings file (missing or blank: an empty object), applies `change`, and writes
// the whole object back, every number as it was written. A change that cannot be made
// refuses the file, untouched.
template <typename Change>
ConnectStatus updateJSON(const std::string& path, const AgentConnector::ReplaceHook& hook,
                         Change change) {
    return editFile(path, hook, [&](const SettingsFiles::Contents& old) -> Edit {
        // A file that is there but cannot be read must not be replaced by one holding only our
        // entry.
        if (old.state == ReadState::unreadable)
            return ConnectError::unreadableSettings(path);
        const bool hadContent = old.state == ReadState::present && !isBlank(old.bytes);
        json object = json::object();
        if (hadContent) {
            std::optional<json> parsed = parseObject(old.bytes, ExactJson::Numbers::exactText);
            if (!parsed)
                return ConnectError::unreadableSettings(path);
            object = std::move(*parsed);
        }
        if (!change(object))
            return ConnectError::unreadableSettings(path);
        return rewriteTo(ExactJson::pretty(object), hadContent);
    });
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

// Whether the text holds a complete marked section.
bool hasSection(const std::optional<std::string>& text, std::string_view start,
                std::string_view end, SettingsText::Syntax syntax = SettingsText::Syntax::lines) {
    return text && SettingsText::markedSection(start, end, *text, syntax).has_value();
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

// An environment variable that holds an absolute path; the XDG rules ignore relative ones.
std::optional<std::string> absolutePathFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return std::string(value);
}

// The absolute entries of a colon-separated list such as $PATH; empty and relative entries
// would name the current folder, which is no place to look for anything.
std::vector<std::string> absoluteEntries(std::string_view list) {
    std::vector<std::string> entries;
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        const std::string_view entry = list.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') {
            std::string folder(entry);
            while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            entries.push_back(std::move(folder));
        }
        if (colon == std::string_view::npos)
            break;
        list.remove_prefix(colon + 1);
    }
    return entries;
}

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// The "prefix" that the user's ~/.npmrc sets for npm's global installs, when it is a plain
// absolute path or one starting with "~/".
std::optional<std::string> npmrcPrefix(const std::string& home) {
    const SettingsFiles::Contents file = SettingsFiles::read(home + "/.npmrc");
    std::istringstream lines(file.bytes);
    std::optional<std::string> prefix;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || trimmed(line.substr(0, equals)) != "prefix")
            continue;
        std::string value = trimmed(line.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (value.rfind("~/", 0) == 0)
            value = home + value.substr(1);
        prefix = value;
    }
    if (!prefix || prefix->empty() || prefix->front() != '/' ||
        prefix->find("${") != std::string::npos) {
        return std::nullopt;
    }
    return prefix;
}

// Where `npm install -g` puts programs: the "bin" of the prefix set in the environment or in
// ~/.npmrc, else of the prefix of the node on PATH (npm's default), which is node's own folder.
std::vector<std::string> npmGlobalBins(const std::string& home,
                                       const std::vector<std::string>& path) {
    std::vector<std::string> bins;
    for (const char* name : {"NPM_CONFIG_PREFIX", "npm_config_prefix"}) {
        if (std::optional<std::string> prefix = absolutePathFromEnvironment(name))
            bins.push_back(*prefix + "/bin");
    }
    if (std::optional<std::string> prefix = npmrcPrefix(home))
        bins.push_back(*prefix + "/bin");
    for (const std::string& folder : path) {
        if (SettingsFiles::isExecutableFile(folder + "/node")) {
            bins.push_back(folder);
            break;
        }
    }
    return bins;
}

void addOnce(std::vector<std::string>& list, std::string entry) {
    if (std::find(list.begin(), list.end(), entry) == list.end())
        list.push_back(std::move(entry));
}

}  // namespace

std::string ConnectError::message(const PlatformWords& words) const {
    switch (m_kind) {
        case Kind::unreadableSettings:
            return "Couldn't read " + m_text + ". Fix or remove it, then try again.";
        case Kind::writeFailed:
            return "Couldn't write " + m_text + ".";
        case Kind::commandFailed:
            return m_text + " didn't finish. Try again.";
        case Kind::unsafePath:
            return "Nocturo's folder name has unusual characters (" + m_text + "). " +
                   std::string(words.moveAdvice);
    }
    return m_text;
}

AgentConnector::AgentConnector(std::string home, std::string helperPath,
                               std::vector<std::string> applicationsDirectories,
                               std::vector<std::string> claudeBinaryCandidates, Run run,
                               std::string configHome, std::vector<std::string> programDirectories)
    : m_home(std::move(home)),
      m_helperPath(std::move(helperPath)),
      m_applicationsDirectories(std::move(applicationsDirectories)),
      m_claudeBinaryCandidates(std::move(claudeBinaryCandidates)),
      m_run(std::move(run)),
      m_configHome(std::move(configHome)),
      m_programDirectories(std::move(programDirectories)) {
    if (m_configHome.empty()) {
#if defined(__APPLE__)
        m_configHome = inHome("Library/Application Support");
#else
        m_configHome = inHome(".config");
#endif
    }
}

AgentConnector AgentConnector::withReplaceHook(ReplaceHook hook) const {
    AgentConnector copy = *this;
    copy.m_beforeReplace = std::move(hook);
    return copy;
}

static_assert(AgentConnector::programTimeLimit == Timings{}.programLimit);

AgentConnector AgentConnector::live(std::string helperPath, const Timings& timings) {
    std::string home = homeFolder();
    const auto under = [&home](std::string_view relative) {
        std::string path = home;
        if (path.empty() || path.back() != '/')
            path += '/';
        return path.append(relative);
    };
    const char* pathVariable = std::getenv("PATH");
    std::vector<std::string> programs = absoluteEntries(pathVariable ? pathVariable : "");
#if defined(__APPLE__)
    std::vector<std::string> claudeCandidates = {
        under(".local/bin/claude"), under(".claude/local/claude"), under(".npm-global/bin/claude"),
        under(".bun/bin/claude"),   "/opt/homebrew/bin/claude",    "/usr/local/bin/claude"};
    std::vector<std::string> applications = {"/Applications", under("Applications")};
    std::string configHome = under("Library/Application Support");
#else
    // Claude Code's native installer, its local install, npm's global folders and the system's.
    std::vector<std::string> claudeCandidates = {under(".local/bin/claude"),
                                                 under(".claude/local/claude")};
    for (std::string& bin : npmGlobalBins(home, programs))
        addOnce(claudeCandidates, bin + "/claude");
    for (std::string path :
         {under(".npm-global/bin/claude"), under(".bun/bin/claude"),
          std::string("/usr/local/bin/claude"), std::string("/usr/bin/claude")}) {
        addOnce(claudeCandidates, std::move(path));
    }
    // Desktop entries, by the XDG base directory rules: the user's own folder first.
    std::vector<std::string> applications = {
        absolutePathFromEnvironment("XDG_DATA_HOME").value_or(under(".local/share")) +
        "/applications"};
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::vector<std::string> systemData = absoluteEntries(
        dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share");
    for (const std::string& folder : systemData) addOnce(applications, folder + "/applications");
    std::string configHome =
        absolutePathFromEnvironment("XDG_CONFIG_HOME").value_or(under(".config"));
#endif
    // Root working on another user's home (`sudo -E noxa connect`) starts none of the programs
    // there: they would run with root's rights, and what they wrote would belong to root.
    // Claude Code's file is then edited directly, which keeps its owner.
    const auto limit = std::chrono::ceil<std::chrono::milliseconds>(timings.programLimit);
    Run run = [limit](const std::string& path, const std::vector<std::string>& arguments) {
        return runProgramWithin(path, arguments, limit);
    };
    struct stat homeInfo {};
    if (::geteuid() == 0 && (::stat(home.c_str(), &homeInfo) != 0 || homeInfo.st_uid != 0)) {
        run = [](const std::string&, const std::vector<std::string>&) { return -1; };
    }
    return AgentConnector(std::move(home), std::move(helperPath), std::move(applications),
                          std::move(claudeCandidates), std::move(run), std::move(configHome),
                          std::move(programs));
}

int AgentConnector::runProgram(const std::string& path, const std::vector<std::string>& arguments) {
    return runProgramWithin(path, arguments, programTimeLimit);
}

int AgentConnector::runProgramWithin(const std::string& path,
                                     const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds limit) {
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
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

    // Looks often at first, as the tool usually answers within a second, then every 25 ms.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            break;
        if (ended < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return timedOut;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(25));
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
    return m_configHome + "/Claude/claude_desktop_config.json";
}

std::optional<std::string> AgentConnector::claudeBinary() const {
    for (const std::string& candidate : m_claudeBinaryCandidates) {
        if (SettingsFiles::isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

bool AgentConnector::hasApp(std::string_view entryName) const {
    for (const std::string& folder : m_applicationsDirectories) {
        if (SettingsFiles::exists(folder + "/" + std::string(entryName)))
            return true;
    }
    return false;
}

bool AgentConnector::hasProgram(std::string_view name) const {
    for (const std::string& folder : m_programDirectories) {
        if (SettingsFiles::isExecutableFile(folder + "/" + std::string(name)))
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
        case Agent::claudeApp: {
            const AppSigns& signs = agent == Agent::cursor ? cursorSigns : claudeAppSigns;
            const auto any = [](const std::vector<std::string_view>& names, auto found) {
                return std::any_of(names.begin(), names.end(), found);
            };
            return any(signs.entries, [this](std::string_view name) { return hasApp(name); }) ||
                   any(signs.programs,
                       [this](std::string_view name) { return hasProgram(name); }) ||
                   any(signs.homeFolders,
                       [this](std::string_view name) {
                           return SettingsFiles::exists(inHome(name));
                       }) ||
                   any(signs.configFolders, [this](std::string_view name) {
                       return SettingsFiles::exists(m_configHome + "/" + std::string(name));
                   });
        }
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
            extrasInPlace = hasSection(read(claudeInstructions()), blockStart, blockEnd) &&
                            SettingsFiles::exists(claudeSkill());
            break;
        case Agent::codex:
            command = tomlServerCommand();
            extrasInPlace = hasSection(read(codexInstructions()), blockStart, blockEnd);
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
            return updateJSON(cursorConfig(), m_beforeReplace, setJSONServer(m_helperPath, false));
        case Agent::claudeApp:
            return updateJSON(claudeAppConfig(), m_beforeReplace,
                              setJSONServer(m_helperPath, false));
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
            return updateJSON(cursorConfig(), m_beforeReplace, removeJSONServer);
        case Agent::claudeApp:
            if (!SettingsFiles::exists(claudeAppConfig()))
                return {};
            return updateJSON(claudeAppConfig(), m_beforeReplace, removeJSONServer);
    }
    return {};
}

ConnectStatus AgentConnector::connectClaudeCodeServer() const {
    if (const std::optional<std::string> claude = claudeBinary()) {
        // Clears a registration that may point elsewhere; `add` refuses to replace one. A tool
        // that hung once is not asked again: the edit below does its work.
        if (m_run(*claude, claudeArguments(false, m_helperPath)) != timedOut &&
            m_run(*claude, claudeArguments(true, m_helperPath)) == 0 &&
            isCurrentHelper(jsonServerCommand(claudeConfig()))) {
            return {};
        }
    }
    return updateJSON(claudeConfig(), m_beforeReplace, setJSONServer(m_helperPath, true));
}

ConnectStatus AgentConnector::disconnectClaudeCode() const {
    if (const std::optional<std::string> claude = claudeBinary()) {
        (void)m_run(*claude, claudeArguments(false, m_helperPath));
    }
    if (jsonServerCommand(claudeConfig()) && SettingsFiles::exists(claudeConfig())) {
        if (ConnectStatus done = updateJSON(claudeConfig(), m_beforeReplace, removeJSONServer);
            !done)
            return done;
    }
    if (ConnectStatus done = removeBlock(claudeInstructions()); !done)
        return done;
    SettingsFiles::removeTree(SettingsFiles::parentOf(claudeSkill()));
    return {};
}

ConnectStatus AgentConnector::writeTOMLServer() const {
    const std::string path = codexConfig();
    return editFile(path, m_beforeReplace, [&](const SettingsFiles::Contents& existing) -> Edit {
        if (existing.state == ReadState::unreadable)
            return ConnectError::unreadableSettings(path);
        // Edited as bytes, like the markdown files (see writeBlock); the reader only checks.
        std::string text = removing(tomlStart, tomlEnd, existing.bytes, SettingsText::Syntax::toml);
        const Result<TomlDocument, std::string> own = TomlDocument::parse(text);
        if (!own)
            return ConnectError::unreadableSettings(path).because(own.error());
        // The user's own entry, in whatever form, wins: we never edit it, and a second one
        // would make the file invalid. An old section of ours beside it goes.
        if (own->mcpServer(serverName)) {
            if (text == existing.bytes)
                return nothingToWrite();
            return rewriteTo(std::move(text), true);
        }
        SettingsText::appendSeparator(text);
        text += SettingsText::inLineEndsOf(text, tomlSection(m_helperPath));
        const Result<TomlDocument, std::string> edited = TomlDocument::parse(text);
        if (!edited) {
            return ConnectError::writeFailed(path).because(
                "with Nocturo's table it would not be "
                "valid TOML: " +
                edited.error());
        }
        const std::optional<TomlDocument::Server> ours = edited->mcpServer(serverName);
        if (!ours || ours->command != m_helperPath) {
            return ConnectError::writeFailed(path).because(
                "with Nocturo's table it would not register " + m_helperPath);
        }
        return rewriteTo(std::move(text), existing.state == ReadState::present);
    });
}

ConnectStatus AgentConnector::removeTOMLServer() const {
    const std::string path = codexConfig();
    return editFile(path, m_beforeReplace, [&](const SettingsFiles::Contents& existing) -> Edit {
        constexpr SettingsText::Syntax toml = SettingsText::Syntax::toml;
        if (existing.state != ReadState::present ||
            !SettingsText::markedSection(tomlStart, tomlEnd, existing.bytes, toml)) {
            return nothingToWrite();
        }
        std::string text = removing(tomlStart, tomlEnd, existing.bytes, toml);
        if (const Result<TomlDocument, std::string> left = TomlDocument::parse(text); !left)
            return ConnectError::unreadableSettings(path).because(left.error());
        return rewriteTo(std::move(text), false);
    });
}

ConnectStatus AgentConnector::writeBlock(const std::string& file) const {
    return editFile(file, m_beforeReplace, [&](const SettingsFiles::Contents& existing) -> Edit {
        // Text files are edited as bytes, never decoded, so that whatever the user wrote
        // outside our block, even ill-formed UTF-8, stays exactly as it was; the markers and
        // line ends we look for are ASCII.
        if (existing.state == ReadState::unreadable)
            return ConnectError::unreadableSettings(file);
        std::string text = removing(blockStart, blockEnd, existing.bytes);
        SettingsText::appendSeparator(text);
        text += SettingsText::inLineEndsOf(text, AgentTexts::instructions(m_helperPath));
        return rewriteTo(std::move(text), false);
    });
}

ConnectStatus AgentConnector::removeBlock(const std::string& file) const {
    return editFile(file, m_beforeReplace, [&](const SettingsFiles::Contents& existing) -> Edit {
        if (existing.state != ReadState::present ||
            !SettingsText::markedSection(blockStart, blockEnd, existing.bytes)) {
            return nothingToWrite();
        }
        return rewriteTo(removing(blockStart, blockEnd, existing.bytes), false);
    });
}

bool AgentConnector::isSafePath(std::string_view path) {
    return SettingsText::isSafePath(path);
}

std::string AgentConnector::removing(std::string_view section, std::string_view end,
                                     std::string_view from, SettingsText::Syntax syntax) {
    return SettingsText::removing(section, end, from, syntax);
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
    const std::optional<json> root = parseObject(contents.bytes, ExactJson::Numbers::values);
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
        SettingsText::markedSection(tomlStart, tomlEnd, configText, SettingsText::Syntax::toml);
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
