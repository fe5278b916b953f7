/*
 * Turns the argument words into one command value, or into an error naming the first word that
 * does not fit. The first word, lower-cased, picks the command; where a command's arguments
 * matter, a helper reads the remaining words as typed. Nothing here runs a command or keeps state
 * between calls.
 */
#include "core/CLICommand.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "core/Utf8.h"

namespace noxa {
namespace {

// Every command word and agent word is ASCII, and no other character lower-cases to an ASCII
// letter that occurs in them, so ASCII lower-casing matches exactly the same words.
std::string lowered(std::string_view word) {
    std::string text(word);
    // Bytes of multi-byte UTF-8 characters lie outside A to Z, so they pass through unchanged.
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return text;
}

// Spaces and tabs, Unicode ones included; line breaks are kept.
bool isHorizontalSpace(UChar32 c) {
    // Tab needs its own test because Unicode classes it as a control character, not a space
    // separator.
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

using Words = std::vector<std::string>;
using Parsed = Result<CLICommand, CLIError>;

// Flags may stand anywhere among the time words: {"2h", "-s", "30m"} gives the text "2h 30m" with
// screen set.
Parsed parseOn(const Words& arguments) {
    bool screen = false;
    std::string joined;
    bool first = true;
    for (const std::string& argument : arguments) {
        if (argument == "--screen" || argument == "-s") {
            screen = true;
        } else if (argument.rfind("--", 0) == 0) {
            // Only a double dash marks an unknown flag; a word like "-x" becomes part of the text.
            return CLIError::unknownFlag(argument);
        } else {
            if (!first)
                joined += ' ';
            joined += argument;
            first = false;
        }
    }
    // Trimming the joined text makes blank arguments count as no text, which selects the default
    // length.
    std::string text(trimmedUtf8(joined, isHorizontalSpace));
    if (text.empty())
        return CLICommand::on(std::nullopt, screen);
    return CLICommand::on(std::move(text), screen);
}

Parsed parseStatus(const Words& arguments) {
    for (const std::string& argument : arguments) {
        if (argument != "--json")
            return CLIError::unexpected(argument);
    }
    // Each word that passed the loop is "--json", so having one or more means JSON.
    return CLICommand::status(!arguments.empty());
}

Parsed parseAgents(const Words& arguments, bool connecting) {
    std::vector<Agent> agents;
    for (const std::string& argument : arguments) {
        // Adds nothing, so on its own it leaves the list empty, which stands for every installed
        // agent.
        if (argument == "--all")
            continue;
        std::optional<Agent> agent = agentFromRawValue(lowered(argument));
        if (!agent)
            return CLIError::unknownAgent(argument);
        agents.push_back(*agent);
    }
    return connecting ? CLICommand::connect(std::move(agents))
                      : CLICommand::disconnect(std::move(agents));
}

// A command that takes no arguments at all.
Parsed bare(const Words& arguments, CLICommand command) {
    // Only the first surplus word is reported.
    if (!arguments.empty())
        return CLIError::unexpected(arguments.front());
    return command;
}

}  // namespace

std::string CLIError::message() const {
    switch (m_kind) {
        case Kind::unknownCommand:
            return "Unknown command “" + m_word + "”. Try: noxa on 2h, noxa off, noxa status.";
        case Kind::unknownFlag:
            return "Unknown option “" + m_word + "”. The only option for on is --screen.";
        case Kind::unexpected:
            return "Didn't expect “" + m_word + "” here.";
        case Kind::unknownAgent:
            return "Unknown agent “" + m_word + "”. Use claude-code, codex, cursor, or claude-app.";
    }
    return {};
}

Result<CLICommand, CLIError> CLICommand::parse(const std::vector<std::string>& words) {
    if (words.empty())
        return status(false);
    const std::string command = lowered(words.front());
    // Relies on the empty check above, since begin() + 1 needs at least one word.
    const Words arguments(words.begin() + 1, words.end());

    if (command == "on" || command == "start")
        return parseOn(arguments);
    if (command == "off" || command == "stop")
        return bare(arguments, off());
    if (command == "status")
        return parseStatus(arguments);
    if (command == "help" || command == "-h" || command == "--help")
        return help();
    if (command == "version" || command == "--version")
        return version();
    if (command == "update")
        return bare(arguments, update());
    if (command == "mcp")
        return mcp();
    if (command == "connect")
        return parseAgents(arguments, true);
    if (command == "disconnect")
        return parseAgents(arguments, false);
    if (command == "agents")
        return agents();
    if (command == "instructions")
        return instructions();
    // Passes the word as typed, not the lower-cased copy, so the message quotes the user's own
    // spelling.
    return CLIError::unknownCommand(words.front());
}

std::string_view CLICommand::usage(const PlatformWords& words) {
    return words.usage;
}

}  // namespace noxa
