// The four agents that Nocturo can connect to itself.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace noxa {

// In this order everywhere agents are listed, processed and stored.
enum class Agent { claudeCode, codex, cursor, claudeApp };

inline constexpr std::array<Agent, 4> allAgents{Agent::claudeCode, Agent::codex, Agent::cursor,
                                                Agent::claudeApp};

// "claude-code", "codex", "cursor", "claude-app".
std::string_view rawValue(Agent agent);
// Exactly one raw value (case-sensitive, untrimmed); anything else gives no agent.
std::optional<Agent> agentFromRawValue(std::string_view text);
// "Claude Code", "Codex", "Cursor", "Claude app".
std::string_view displayName(Agent agent);
// What the user does after connecting: "Start a new chat." ...
std::string_view nextStep(Agent agent);

}  // namespace noxa
