/*
 * Keeps the fixed texts for each agent in switches, and turns a raw value back into an agent by
 * searching those same texts, so both directions stay in step.
 */
#include "core/Agent.h"

namespace noxa {

// The views returned here point at string literals, so callers may keep them without copying.
std::string_view rawValue(Agent agent) {
    switch (agent) {
        case Agent::claudeCode:
            return "claude-code";
        case Agent::codex:
            return "codex";
        case Agent::cursor:
            return "cursor";
        case Agent::claudeApp:
            return "claude-app";
    }
    return "";
}

std::optional<Agent> agentFromRawValue(std::string_view text) {
    // An agent left out of `allAgents` is never found here, even when `rawValue` has a case for
    // it.
    for (Agent agent : allAgents) {
        if (rawValue(agent) == text)
            return agent;
    }
    return std::nullopt;
}

std::string_view displayName(Agent agent) {
    switch (agent) {
        case Agent::claudeCode:
            return "Claude Code";
        case Agent::codex:
            return "Codex";
        case Agent::cursor:
            return "Cursor";
        case Agent::claudeApp:
            return "Claude app";
    }
    return "";
}

std::string_view nextStep(Agent agent) {
    switch (agent) {
        case Agent::claudeCode:
            return "Start a new chat.";
        case Agent::codex:
            return "Start a new session.";
        case Agent::cursor:
            return "Open a new chat.";
        case Agent::claudeApp:
            return "Quit and reopen the Claude app.";
    }
    return "";
}

}  // namespace noxa
