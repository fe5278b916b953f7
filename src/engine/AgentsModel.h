// The app's live picture of the agents: each one's connection status, what the user's last
// "Connect" or "Save" did to each, and whether such a change is running. It is the one place in
// the app that connects and disconnects agents; it remembers which ones the user connected and,
// at launch, quietly reconnects those whose settings still name a helper the app no longer has
// (the app was moved).
//
//   AgentsModel agents(noxa::AgentConnector::live(AgentsModel::helperPathIn(bundle)), loop,
//                      defaults, log);             // reads every status once
//   agents.repairMovedConnections();               // at launch; returns at once
//   auto redraw = agents.addListener([&] { view.render(agents); });
//   agents.apply({Agent::claudeCode, Agent::cursor}, [&] { view.showResults(); });
//
// Every edit of an agent's files (applies and the repair alike) runs on one serial queue away
// from the main thread, on the model's own copy of the connector: edits never overlap, so two of
// them cannot race on one file. All state is read and changed on the main thread. Destroying the
// model drops the edits not yet started and every continuation still pending. Every failed edit
// is logged (category "agents") with the reason behind its sentence.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/Agent.h"
#include "core/AgentConnector.h"
#include "core/Result.h"
#include "engine/Observable.h"
#include "engine/SerialQueue.h"
#include "engine/platform/Defaults.h"
#include "engine/platform/Log.h"
#include "engine/platform/RunLoop.h"
#include "engine/platform/Subscription.h"

namespace nocturo {

class AgentsModel final {
public:
    // What a successful edit did to an agent.
    enum class Change { connected, disconnected };
    // The outcome of one agent's edit in an apply.
    using Outcome = noxa::Result<Change, noxa::ConnectError>;
    using Statuses = std::map<noxa::Agent, noxa::AgentStatus>;
    using Results = std::map<noxa::Agent, Outcome>;
    // What an apply does to one installed agent.
    enum class Action { none, connect, disconnect };

    // The defaults key of the remembered list: the raw values of the connected agents.
    static constexpr const char* rememberedKey = "connectedAgents";

    // The helper of the bundle at `bundlePath`: "{bundlePath}/Contents/Helpers/noxa".
    static std::string helperPathIn(std::string_view bundlePath);

    // What an apply does to an installed agent with `status`, ticked or not:
    //   connected    ticked: none      unticked: disconnect
    //   needsRepair  ticked: connect   unticked: disconnect
    //   notConnected ticked: connect   unticked: none
    static Action plannedAction(noxa::AgentStatus status, bool selected);

    // Reads every status. `loop`, `defaults` and `log` must outlive the model.
    AgentsModel(noxa::AgentConnector connector, RunLoop& loop, Defaults& defaults, Log& log);
    AgentsModel(const AgentsModel&) = delete;
    AgentsModel& operator=(const AgentsModel&) = delete;
    ~AgentsModel();

    // Observable state; each notifies only on a real change.
    // The last known status of each agent: all four after the first refresh.
    [[nodiscard]] const Observable<Statuses>& statuses() const { return m_statuses; }
    // The outcome of the last apply, only for the agents it acted on.
    [[nodiscard]] const Observable<Results>& results() const { return m_results; }
    // True while an apply is running.
    [[nodiscard]] const Observable<bool>& working() const { return m_working; }

    // Calls `listener` once after each action that changed any of the three, until the
    // subscription goes.
    [[nodiscard]] std::unique_ptr<Subscription> addListener(std::function<void()> listener) const {
        return m_changes.addListener(std::move(listener));
    }

    // The agents with a known status other than `notInstalled`, in `allAgents` order.
    [[nodiscard]] std::vector<noxa::Agent> installedAgents() const;
    // The agents whose status is `connected`, in `allAgents` order.
    [[nodiscard]] std::vector<noxa::Agent> connectedAgents() const;

    [[nodiscard]] const noxa::AgentConnector& connector() const { return m_connector; }

    // Reads every agent's status again, on the main thread (a few small file reads).
    void refresh();

    // Makes the installed agents' connections match `selection` (the plan of `plannedAction`;
    // agents not installed are never touched). At once `working` turns true; the edits then run
    // one agent after another in the background, a failing agent not stopping the others; back
    // on the main thread `results` is replaced, `working` turns false, the statuses are read
    // again, the connected agents are remembered, and then `done` runs. A second apply waits
    // for the first.
    void apply(const std::set<noxa::Agent>& selection, std::function<void()> done = {});

    // Reconnects, in the background, the remembered agents whose status is `needsRepair`, then
    // reads the statuses again. Errors are only logged; `working`, `results` and the remembered
    // list stay as they are. A remembered value that is not a list of texts counts as empty.
    void repairMovedConnections();

private:
    // Stores the raw values of `connectedAgents` under `rememberedKey`.
    void remember();
    // Logs each failed edit: what was done to which agent, its sentence, and its reason.
    void logFailures(const Results& results) const;

    noxa::AgentConnector m_connector;
    Defaults& m_defaults;
    Log& m_log;
    ChangeGroup m_changes;
    Observable<Statuses> m_statuses{{}, m_changes};
    Observable<Results> m_results{{}, m_changes};
    Observable<bool> m_working{false, m_changes};
    int m_appliesPending = 0;
    // Last, so that it goes first: its pending continuations refer to the members above.
    SerialQueue m_edits;
};

}  // namespace nocturo
