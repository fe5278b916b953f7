// The helper's `agents`, `connect` and `disconnect` commands: one line per agent on `out`.
//
//   AgentConnector connector = AgentConnector::live(ownPath);
//   runAgents(connector, stdout);                   // "Claude Code: connected", ...
//   runConnect(connector, {Agent::codex}, stdout);  // "Connected Codex. Start a new session."
//
// Exit statuses: 0 when every agent went well, 2 when any failed (its sentence is printed, and
// the reason behind it, when there is one, goes to `details`: "noxa: line 3, column 1: ...").
#pragma once

#include <cstdio>
#include <string_view>
#include <vector>

#include "core/Agent.h"
#include "core/AgentConnector.h"

namespace noxa {

// How a status reads on the command line: "not installed", "not connected", "connected",
// "needs reconnecting".
std::string_view statusText(AgentStatus status);

// Prints "{name}: {status}" for every agent, in the usual order; always 0.
int runAgents(const AgentConnector& connector, std::FILE* out);

// Connects the named agents (none named: every installed one) and prints what happened to each.
int runConnect(const AgentConnector& connector, const std::vector<Agent>& agents, std::FILE* out,
               std::FILE* details = nullptr);

// Disconnects the named agents (none named: all of them) and prints what happened to each.
int runDisconnect(const AgentConnector& connector, const std::vector<Agent>& agents, std::FILE* out,
                  std::FILE* details = nullptr);

}  // namespace noxa
