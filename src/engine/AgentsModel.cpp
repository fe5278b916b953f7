#include "engine/AgentsModel.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/Logger.h"

namespace nocturo {

using noxa::Agent;
using noxa::AgentStatus;
using noxa::ConnectError;

namespace {

struct Step {
    Agent agent;
    AgentsModel::Action action;
};

// Connects or disconnects one agent. Anything the connector throws (it reports its own failures
// as values) must not end the app from a background thread: it becomes "Couldn't write {name}."
AgentsModel::Outcome carryOut(const noxa::AgentConnector& connector, const Step& step) {
    try {
        const bool connecting = step.action == AgentsModel::Action::connect;
        const noxa::ConnectStatus done =
            connecting ? connector.connect(step.agent) : connector.disconnect(step.agent);
        if (!done)
            return done.error();
        return connecting ? AgentsModel::Change::connected : AgentsModel::Change::disconnected;
    } catch (const std::exception&) {
        return ConnectError::writeFailed(std::string(noxa::displayName(step.agent)));
    }
}

}  // namespace

std::string AgentsModel::helperPathIn(std::string_view bundlePath) {
    std::string path(bundlePath);
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + "Contents/Helpers/noxa";
}

AgentsModel::Action AgentsModel::plannedAction(AgentStatus status, bool selected) {
    switch (status) {
        case AgentStatus::connected:
            return selected ? Action::none : Action::disconnect;
        case AgentStatus::needsRepair:
            return selected ? Action::connect : Action::disconnect;
        case AgentStatus::notConnected:
            return selected ? Action::connect : Action::none;
        case AgentStatus::notInstalled:
            return Action::none;
    }
    return Action::none;
}

AgentsModel::AgentsModel(noxa::AgentConnector connector, RunLoop& loop, Defaults& defaults,
                         Log& log)
    : m_connector(std::move(connector)), m_defaults(defaults), m_log(log), m_edits(loop) {
    refresh();
}

AgentsModel::~AgentsModel() = default;

std::vector<Agent> AgentsModel::installedAgents() const {
    std::vector<Agent> agents;
    for (Agent agent : noxa::allAgents) {
        const auto it = m_statuses.get().find(agent);
        if (it != m_statuses.get().end() && it->second != AgentStatus::notInstalled)
            agents.push_back(agent);
    }
    return agents;
}

std::vector<Agent> AgentsModel::connectedAgents() const {
    std::vector<Agent> agents;
    for (Agent agent : noxa::allAgents) {
        const auto it = m_statuses.get().find(agent);
        if (it != m_statuses.get().end() && it->second == AgentStatus::connected)
            agents.push_back(agent);
    }
    return agents;
}

void AgentsModel::refresh() {
    Statuses statuses;
    for (Agent agent : noxa::allAgents) statuses.emplace(agent, m_connector.status(agent));
    m_statuses.set(std::move(statuses));
}

void AgentsModel::apply(const std::set<Agent>& selection, std::function<void()> done) {
    std::vector<Step> plan;
    for (Agent agent : installedAgents()) {
        const Action action =
            plannedAction(m_statuses.get().at(agent), selection.count(agent) != 0);
        if (action != Action::none)
            plan.push_back({agent, action});
    }

    ++m_appliesPending;
    m_working.set(true);
    m_edits.submit([this, connector = m_connector, plan = std::move(plan),
                    done = std::move(done)]() mutable -> std::function<void()> {
        Results results;
        for (const Step& step : plan)
            results.insert_or_assign(step.agent, carryOut(connector, step));
        // The queue drops this continuation if the model is gone by then.
        return [this, results = std::move(results), done = std::move(done)]() mutable {
            logFailures(results);
            {
                const ChangeGroup::Batch batch = m_changes.batch();
                m_results.set(std::move(results));
                m_working.set(--m_appliesPending > 0);
                refresh();
                remember();
            }
            if (done)
                done();
        };
    });
}

void AgentsModel::repairMovedConnections() {
    const std::vector<std::string> remembered =
        m_defaults.textList(rememberedKey).value_or(std::vector<std::string>{});
    std::vector<Step> plan;
    for (Agent agent : noxa::allAgents) {
        const auto status = m_statuses.get().find(agent);
        const bool isRemembered = std::find(remembered.begin(), remembered.end(),
                                            noxa::rawValue(agent)) != remembered.end();
        if (isRemembered && status != m_statuses.get().end() &&
            status->second == AgentStatus::needsRepair) {
            plan.push_back({agent, Action::connect});
        }
    }
    if (plan.empty())
        return;

    m_edits.submit([this, connector = m_connector, plan = std::move(plan)] {
        Results results;
        for (const Step& step : plan)
            results.insert_or_assign(step.agent, carryOut(connector, step));
        return std::function<void()>([this, results = std::move(results)] {
            logFailures(results);
            refresh();
        });
    });
}

void AgentsModel::logFailures(const Results& results) const {
    for (const auto& [agent, outcome] : results) {
        if (outcome)
            continue;
        const ConnectError& error = outcome.error();
        std::string line = "Changing " + std::string(noxa::displayName(agent)) +
                           "'s settings failed: " + error.message();
        if (!error.reason().empty())
            line += " (" + error.reason() + ")";
        Logger(m_log, "agents").error(line);
    }
}

void AgentsModel::remember() {
    std::vector<std::string> raw;
    for (Agent agent : connectedAgents()) raw.emplace_back(noxa::rawValue(agent));
    m_defaults.setTextList(rememberedKey, raw);
}

}  // namespace nocturo
