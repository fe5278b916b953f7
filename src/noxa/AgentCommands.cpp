/*
 * Turns what the connector reports into printed sentences and an exit status. Each command settles
 * its list of agents, then takes them one at a time: it asks the connector, prints that agent's
 * line and goes on, so an agent that fails doesn't keep the later ones from their turn. Nothing is
 * kept between calls; what lasts is whatever the connector changes.
 */
#include "noxa/AgentCommands.h"

#include <string>

namespace noxa {
namespace {

constexpr int failedStatus = 2;

// Written by length, because a string_view need not end in a null character.
void printLine(std::FILE* out, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
}

// The sentence on `out`; the reason behind it, if any, on `details`.
void printFailure(const ConnectError& error, std::FILE* out, std::FILE* details) {
    printLine(out, error.message());
    // The reason is dropped when the caller gave no second stream; the sentence on `out` is
    // printed either way.
    if (details != nullptr && !error.reason().empty())
        printLine(details, "noxa: " + error.text() + ": " + error.reason());
}

std::string connectedLine(const AgentConnector& connector, Agent agent) {
    const std::string name(displayName(agent));
    // Success from `connect` does not prove a connection, so the status is read again; this must
    // run after `connect`.
    if (connector.status(agent) == AgentStatus::connected) {
        return "Connected " + name + ". " + std::string(nextStep(agent));
    }
    // Codex's own table of the same name is left alone, so the agent stays unconnected.
    return name + " keeps a \"" + std::string(AgentConnector::serverName) +
           "\" server of its own in its settings; left it as it is.";
}

}  // namespace

std::string_view statusText(AgentStatus status) {
    switch (status) {
        case AgentStatus::notInstalled:
            return "not installed";
        case AgentStatus::notConnected:
            return "not connected";
        case AgentStatus::connected:
            return "connected";
        case AgentStatus::needsRepair:
            return "needs reconnecting";
    }
    // Reached only by a value outside the enumerators. Without a `default`, compilers can warn
    // when a new status has no text.
    return "";
}

int runAgents(const AgentConnector& connector, std::FILE* out) {
    for (Agent agent : allAgents) {
        printLine(out, std::string(displayName(agent)) + ": " +
                           std::string(statusText(connector.status(agent))));
    }
    return 0;
}

int runConnect(const AgentConnector& connector, const std::vector<Agent>& agents, std::FILE* out,
               std::FILE* details) {
    std::vector<Agent> chosen = agents;
    if (chosen.empty()) {
        for (Agent agent : allAgents) {
            // Only this automatic choice filters by installation; agents the caller named go to
            // the connector unchecked.
            if (connector.isInstalled(agent))
                chosen.push_back(agent);
        }
        if (chosen.empty()) {
            printLine(out,
                      "No agents found. Install Claude Code, Codex, Cursor or the Claude app, "
                      "then try again.");
            // Finding nothing to connect counts as success, not as a failed agent.
            return 0;
        }
    }
    int exitStatus = 0;
    for (Agent agent : chosen) {
        if (ConnectStatus done = connector.connect(agent); !done) {
            printFailure(done.error(), out, details);
            // Set on failure and never cleared: if the first of three agents fails and the others
            // succeed, the result is still 2.
            exitStatus = failedStatus;
        } else {
            printLine(out, connectedLine(connector, agent));
        }
    }
    return exitStatus;
}

int runDisconnect(const AgentConnector& connector, const std::vector<Agent>& agents, std::FILE* out,
                  std::FILE* details) {
    // Unlike connecting, an empty list is not narrowed to installed agents, so `disconnect` must
    // cope with absent ones.
    const std::vector<Agent> chosen =
        agents.empty() ? std::vector<Agent>(allAgents.begin(), allAgents.end()) : agents;
    int exitStatus = 0;
    for (Agent agent : chosen) {
        if (ConnectStatus done = connector.disconnect(agent); !done) {
            printFailure(done.error(), out, details);
            exitStatus = failedStatus;
        } else {
            printLine(out, "Disconnected " + std::string(displayName(agent)) + ".");
        }
    }
    return exitStatus;
}

}  // namespace noxa
