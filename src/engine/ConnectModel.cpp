/*
 * Keeps the choice a person makes in the connect window and works out its texts and button states
 * from that choice, the agents model and the login item. Changes in those two models are forwarded
 * to this model's listeners, so a view redraws on one signal. shown() fills the selection, which
 * starts empty; pressPrimary passes it to the agents model, and the end of that apply switches the
 * window from chooser to results. It never switches back, so choosing again takes a new model.
 */
#include "engine/ConnectModel.h"

#include <algorithm>
#include <utility>

#include "core/PlatformWords.h"

namespace nocturo {

using noxa::Agent;
using noxa::AgentStatus;

std::optional<ConnectModel::StatusLabel> ConnectModel::statusLabel(AgentStatus status) {
    switch (status) {
        case AgentStatus::connected:
            return StatusLabel{connectedLabel, Tone::noxa};
        case AgentStatus::needsRepair:
            return StatusLabel{needsRepairLabel, Tone::warning};
        case AgentStatus::notConnected:
        case AgentStatus::notInstalled:
            return std::nullopt;
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new status is not handled.
    return std::nullopt;
}

ConnectModel::ResultLine ConnectModel::resultLine(Agent agent,
                                                  const AgentsModel::Outcome& outcome) {
    // Starts as a failed line and is overwritten on success. Any change other than `connected`
    // reads as a disconnection, so a new kind of change needs its own branch.
    ResultLine line{agent, ResultLine::Kind::failed, std::string(noxa::displayName(agent)), ""};
    if (!outcome) {
        line.text = outcome.error().message();
    } else if (*outcome == AgentsModel::Change::connected) {
        line.kind = ResultLine::Kind::connected;
        line.text = std::string(noxa::nextStep(agent));
    } else {
        line.kind = ResultLine::Kind::disconnected;
        line.text = std::string(disconnectedText);
    }
    return line;
}

ConnectModel::ConnectModel(AgentsModel& agents, LoginItemModel& loginItem, bool managing,
                           std::function<void()> close)
    : m_agents(agents),
      m_loginItem(loginItem),
      m_managing(managing),
      m_close(std::move(close)),
      m_self(std::make_shared<ConnectModel*>(this)) {
    // The subscriptions are declared after m_listeners and so are destroyed before it; a forwarded
    // change cannot reach listeners that are already gone.
    m_forwarding.push_back(m_agents.addListener([this] { changed(); }));
    m_forwarding.push_back(m_loginItem.on().addListener([this] { changed(); }));
}

ConnectModel::~ConnectModel() = default;

std::unique_ptr<Subscription> ConnectModel::addListener(std::function<void()> listener) {
    return m_listeners.add(std::move(listener));
}

// Replaces the selection, so ticks that were not applied are lost when the window is shown again.
// With one agent connected, one needing repair and one not connected, managing ticks the first two
// and the first-launch offer ticks all three.
void ConnectModel::shown() {
    m_agents.refresh();
    std::set<Agent> selection;
    for (Agent agent : m_agents.installedAgents()) {
        // at() throws for a missing key, so every installed agent must have a status after the
        // refresh when managing.
        if (!m_managing || m_agents.statuses().get().at(agent) != AgentStatus::notConnected)
            selection.insert(agent);
    }
    if (selection != m_selection) {
        m_selection = std::move(selection);
        changed();
    }
}

// Results win over an empty list, so they stay visible even if no agent is installed any more.
ConnectModel::Body ConnectModel::body() const {
    if (m_finished)
        return Body::results;
    return rows().empty() ? Body::noAgents : Body::chooser;
}

std::string_view ConnectModel::title() const {
    if (!m_finished)
        return chooseTitle;
    const auto& results = m_agents.results().get();
    // A failed outcome holds no change, so it is tested before being dereferenced. One connected
    // agent is enough for "You're connected", even if others failed.
    const bool anyConnected = std::any_of(results.begin(), results.end(), [](const auto& entry) {
        return entry.second && *entry.second == AgentsModel::Change::connected;
    });
    return anyConnected ? connectedTitle : doneTitle;
}

// Built on the first call and kept for the life of the process, which is why subtitle() may return
// a view of it.
const std::string& ConnectModel::chooseSubtitle() {
    static const std::string text = [] {
        const std::string machine(noxa::PlatformWords::thisBuild().machine);
        return "Your agents keep your " + machine + " awake for long work. Or just ask: “keep my " +
               machine + " awake for 4 hours.”";
    }();
    return text;
}

const std::string& ConnectModel::noteText() {
    static const std::string text = [] {
        const std::string panel(noxa::PlatformWords::thisBuild().panel);
        return "Adds Nocturo to each agent's settings. Disconnect anytime from " + panel + ".";
    }();
    return text;
}

std::string_view ConnectModel::subtitle() const {
    return m_finished ? finishedSubtitle : std::string_view(chooseSubtitle());
}

std::optional<ConnectModel::StatusLabel> ConnectModel::statusLabel(Agent agent) const {
    const auto& statuses = m_agents.statuses().get();
    const auto it = statuses.find(agent);
    if (it == statuses.end())
        return std::nullopt;
    return statusLabel(it->second);
}

void ConnectModel::setSelected(Agent agent, bool selected) {
    // insert and erase both tell whether the set really changed, so repeating a tick does not
    // notify.
    const bool changedNow = selected ? m_selection.insert(agent).second : m_selection.erase(agent);
    if (changedNow)
        changed();
}

void ConnectModel::setOpenAtLogin(bool on) {
    if (std::exchange(m_openAtLogin, on) != on)
        changed();
}

std::vector<ConnectModel::ResultLine> ConnectModel::resultLines() const {
    std::vector<ResultLine> lines;
    // The map's order is `allAgents` order.
    for (const auto& [agent, outcome] : m_agents.results().get())
        lines.push_back(resultLine(agent, outcome));
    return lines;
}

// True in two cases: after applying, and when there is no agent to choose. Both leave a single
// button that closes the window.
bool ConnectModel::onlyDone() const {
    return m_finished || rows().empty();
}

std::optional<std::string_view> ConnectModel::cancelTitle() const {
    if (onlyDone())
        return std::nullopt;
    return m_managing ? std::string_view("Cancel") : std::string_view("Not now");
}

std::string_view ConnectModel::primaryTitle() const {
    if (onlyDone())
        return "Done";
    return m_managing ? "Save" : "Connect";
}

bool ConnectModel::primaryEnabled() const {
    // Tested before applying(), so a window with nothing to choose can be closed even while edits
    // run.
    if (onlyDone())
        return true;
    if (applying())
        return false;
    // Saving an empty choice is how a person disconnects everything.
    return m_managing || !m_selection.empty();
}

void ConnectModel::cancel() {
    close();
}

void ConnectModel::close() {
    if (m_close)
        m_close();
}

void ConnectModel::pressPrimary() {
    // Repeats the button's own condition, so a key press that arrives while edits run cannot start
    // a second apply.
    if (!primaryEnabled())
        return;
    if (onlyDone()) {
        close();
        return;
    }
    // Must be read before the login item is turned on. With the item off this stores true and the
    // box stays; read afterwards, it would give false and the box would vanish during the edits.
    m_keepLoginBox = showsOpenAtLogin();
    // The box only ever turns the login item on; leaving it unticked changes nothing.
    if (m_openAtLogin && !m_loginItem.on().get())
        m_loginItem.set(true);
    std::weak_ptr<ConnectModel*> self = m_self;
    // The end of the apply shows the results whether or not each agent succeeded; failures appear
    // as lines of their own.
    m_agents.apply(m_selection, [self] {
        const std::shared_ptr<ConnectModel*> alive = self.lock();
        if (!alive)
            return;
        (*alive)->m_finished = true;
        (*alive)->changed();
    });
}

}  // namespace nocturo
