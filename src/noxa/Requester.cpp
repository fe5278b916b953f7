#include "noxa/Requester.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace noxa::Requester {
namespace {

constexpr std::array<std::string_view, 7> agents{"claude",   "codex", "cursor", "gemini",
                                                 "opencode", "aider", "goose"};

// Interpreters whose first argument is the program that really runs.
constexpr std::array<std::string_view, 4> interpreters{"node", "python", "bun", "deno"};

// Deep enough for any real chain of shells and wrappers, and a stop if /proc lies.
constexpr int maximumDepth = 64;

bool beginsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::string_view baseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The whole of a small /proc file; empty when it cannot be read. A file of one line is whole
// once a read ends with its line break short of the buffer (the system makes such a file at
// once), which spares the read that would only find the end.
std::string contents(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
        if (static_cast<std::size_t>(count) < sizeof buffer && text.back() == '\n')
            break;
    }
    ::close(fd);
    return text;
}

struct ProcessFacts {
    std::string name;
    pid_t parent = 0;
};

// "/proc/{pid}/stat" is "pid (name) state ppid ..."; the name may itself hold ")" and spaces.
std::optional<ProcessFacts> facts(pid_t pid) {
    const std::string stat = contents("/proc/" + std::to_string(pid) + "/stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    ProcessFacts result;
    result.name = stat.substr(open + 1, close - open - 1);
    // After ") " come the state letter and the parent's pid.
    const char* rest = stat.c_str() + close + 1;
    char* end = nullptr;
    while (*rest == ' ') ++rest;
    if (*rest == '\0')
        return std::nullopt;
    ++rest;
    const long parent = std::strtol(rest, &end, 10);
    if (end == rest)
        return std::nullopt;
    result.parent = static_cast<pid_t>(parent);
    return result;
}

std::vector<std::string> arguments(pid_t pid) {
    const std::string raw = contents("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < raw.size() && words.size() < 2) {
        auto end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        words.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::optional<std::string_view> agentOf(pid_t pid, const std::string& name) {
    if (auto agent = agentIn(name))
        return agent;
    // The program and its script are read only where the name may hide them: an interpreter,
    // or a name cut at the kernel's 15 characters.
    const bool interpreted =
        std::any_of(interpreters.begin(), interpreters.end(),
                    [&](std::string_view i) { return beginsWithIgnoringCase(name, i); });
    if (!interpreted && name.size() < 15)
        return std::nullopt;
    const std::vector<std::string> words = arguments(pid);
    if (words.empty())
        return std::nullopt;
    const std::string_view program = baseName(words[0]);
    if (auto agent = agentIn(program))
        return agent;
    if (words.size() < 2)
        return std::nullopt;
    for (std::string_view interpreter : interpreters) {
        if (beginsWithIgnoringCase(program, interpreter))
            return agentIn(baseName(words[1]));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> agentIn(std::string_view processName) {
    for (std::string_view agent : agents) {
        if (beginsWithIgnoringCase(processName, agent))
            return agent;
    }
    return std::nullopt;
}

std::string detect() {
    pid_t pid = ::getppid();
    for (int depth = 0; depth < maximumDepth && pid > 1; ++depth) {
        const std::optional<ProcessFacts> process = facts(pid);
        if (!process)
            break;
        if (auto agent = agentOf(pid, process->name))
            return std::string(*agent);
        pid = process->parent;
    }
    const char* terminal = std::getenv("TERM_PROGRAM");
    if (terminal != nullptr && *terminal != '\0')
        return terminal;
    return "noxa";
}

}  // namespace noxa::Requester
