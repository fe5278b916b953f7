// The grammar of the `noxa` command line: the argument words become one command or the error
// that says which word was wrong, and `usage` is the help text.
//
//   auto command = CLICommand::parse({"on", "2h", "--screen"});
//   if (!command) print(command.error().message());   // "Unknown option “--x”. ..."
//   command->kind();                                   // CLICommand::Kind::on
//   command->text();                                   // "2h"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Agent.h"
#include "core/PlatformWords.h"
#include "core/Result.h"

namespace noxa {

// Why the argument words do not form a command; carries the offending word exactly as typed.
class CLIError final {
public:
    enum class Kind { unknownCommand, unknownFlag, unexpected, unknownAgent };

    static CLIError unknownCommand(std::string word) {
        return {Kind::unknownCommand, std::move(word)};
    }
    static CLIError unknownFlag(std::string word) { return {Kind::unknownFlag, std::move(word)}; }
    static CLIError unexpected(std::string word) { return {Kind::unexpected, std::move(word)}; }
    static CLIError unknownAgent(std::string word) { return {Kind::unknownAgent, std::move(word)}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The word that could not be used, as typed.
    [[nodiscard]] const std::string& word() const { return m_word; }
    // The sentence shown to the user, quoting the word between “ and ”.
    [[nodiscard]] std::string message() const;

    bool operator==(const CLIError&) const = default;

private:
    CLIError(Kind kind, std::string word) : m_kind(kind), m_word(std::move(word)) {}
    Kind m_kind;
    std::string m_word;
};

// One command of the helper with its payload; equal when kind and payload are equal.
class CLICommand final {
public:
    enum class Kind {
        on,
        status,
        connect,
        disconnect,
        off,
        help,
        version,
        update,
        mcp,
        agents,
        instructions
    };

    // Start or extend; `text` is the time text (absent: the default length).
    static CLICommand on(std::optional<std::string> text, bool screen) {
        return CLICommand(Kind::on, std::move(text), screen, false, {});
    }
    static CLICommand status(bool json) { return CLICommand(Kind::status, {}, false, json, {}); }
    // An empty list means every installed agent.
    static CLICommand connect(std::vector<Agent> agents) {
        return CLICommand(Kind::connect, {}, false, false, std::move(agents));
    }
    static CLICommand disconnect(std::vector<Agent> agents) {
        return CLICommand(Kind::disconnect, {}, false, false, std::move(agents));
    }
    static CLICommand off() { return CLICommand(Kind::off); }
    static CLICommand help() { return CLICommand(Kind::help); }
    static CLICommand version() { return CLICommand(Kind::version); }
    static CLICommand update() { return CLICommand(Kind::update); }
    static CLICommand mcp() { return CLICommand(Kind::mcp); }
    static CLICommand agents() { return CLICommand(Kind::agents); }
    static CLICommand instructions() { return CLICommand(Kind::instructions); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The time text of `on`; absent for the default and for the other kinds.
    [[nodiscard]] const std::optional<std::string>& text() const { return m_text; }
    // Whether `on` asks for the screen mode too.
    [[nodiscard]] bool screen() const { return m_screen; }
    // Whether `status` is asked for in machine-readable form.
    [[nodiscard]] bool json() const { return m_json; }
    // The agents of `connect` or `disconnect`, in the order given; empty for the other kinds.
    [[nodiscard]] const std::vector<Agent>& agentList() const { return m_agents; }

    // The command that the argument words (without the program name) spell, or the first error.
    static Result<CLICommand, CLIError> parse(const std::vector<std::string>& words);

    // The help text, without a final line break.
    static std::string_view usage(const PlatformWords& words = PlatformWords::thisBuild());

    bool operator==(const CLICommand&) const = default;

private:
    explicit CLICommand(Kind kind, std::optional<std::string> text = {}, bool screen = false,
                        bool json = false, std::vector<Agent> agents = {})
        : m_kind(kind),
          m_text(std::move(text)),
          m_screen(screen),
          m_json(json),
          m_agents(std::move(agents)) {}

    Kind m_kind;
    std::optional<std::string> m_text;
    bool m_screen;
    bool m_json;
    std::vector<Agent> m_agents;
};

}  // namespace noxa
