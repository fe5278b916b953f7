// What the connect window shows and does, without a toolkit: the window in which a person picks
// which installed agents Nocturo is connected to and then sees what changed in each. The widget
// only lays out these texts and states and calls one action per user action.
//
// Two uses: the first-launch offer (`managing` false: everything installed is ticked, buttons
// "Not now" and "Connect") and managing from the panel (`managing` true: the connected agents
// and those that need reconnecting are ticked, buttons "Cancel" and "Save"). After applying, one
// line per changed agent and a single "Done".
//
//   ConnectModel connect(agents, loginItem, false, [&] { window.close(); });
//   auto redraw = connect.addListener([&] { view.render(connect); });
//   connect.shown();                    // each time the window is shown: refresh, preselect
//   connect.setSelected(Agent::codex, false);
//   connect.pressPrimary();             // "Connect": login item, then the agents' edits
//   ...                                 // later: finished(), resultLines(), "Done"
//
// The model must not outlive the agents model or the login item; an apply that ends after the
// window is gone changes the agents but no longer this model.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/Agent.h"
#include "engine/AgentsModel.h"
#include "engine/LoginItemModel.h"
#include "engine/Observable.h"
#include "engine/platform/Subscription.h"

namespace nocturo {

class ConnectModel final {
public:
    static constexpr std::string_view chooseTitle = "Connect your agents";
    // In the platform's words: "Your agents keep your computer awake for long work. …"
    static const std::string& chooseSubtitle();
    static constexpr std::string_view connectedTitle = "You're connected";
    static constexpr std::string_view doneTitle = "Done";
    static constexpr std::string_view finishedSubtitle = "Agents read this when a session starts.";
    static constexpr std::string_view noAgentsText =
        "No agents found. Nocturo works with Claude Code, Codex, Cursor, and the Claude app.";
    static constexpr std::string_view openAtLoginText =
        "Open Nocturo at login, so agents can always reach it";
    // "… Disconnect anytime from the panel."
    static const std::string& noteText();
    static constexpr std::string_view nothingChangedText = "Nothing changed.";
    static constexpr std::string_view disconnectedText = "Disconnected.";
    static constexpr std::string_view connectedLabel = "Connected";
    static constexpr std::string_view needsRepairLabel = "Needs reconnecting";

    // The part between the header and the buttons.
    enum class Body { chooser, results, noAgents };
    // Which colour a label or icon takes from the theme.
    enum class Tone { noxa, warning, secondary };

    // The label at the right end of an agent's row.
    struct StatusLabel {
        std::string_view text;
        Tone tone;
        bool operator==(const StatusLabel&) const = default;
    };

    // One line of the results: the agent's name (shown in bold), ": ", then `text`.
    struct ResultLine {
        enum class Kind { connected, disconnected, failed };
        noxa::Agent agent;
        Kind kind;
        std::string name;
        std::string text;
        // "Cursor: Open a new chat."
        [[nodiscard]] std::string sentence() const { return name + ": " + text; }
        bool operator==(const ResultLine&) const = default;
    };

    // The label of a status: "Connected" (noxa), "Needs reconnecting" (warning), else none.
    static std::optional<StatusLabel> statusLabel(noxa::AgentStatus status);
    // The line for one outcome of an apply.
    static ResultLine resultLine(noxa::Agent agent, const AgentsModel::Outcome& outcome);

    // `agents` and `loginItem` must outlive the model; `close` ends the window.
    ConnectModel(AgentsModel& agents, LoginItemModel& loginItem, bool managing,
                 std::function<void()> close);
    ConnectModel(const ConnectModel&) = delete;
    ConnectModel& operator=(const ConnectModel&) = delete;
    ~ConnectModel();

    // Calls `listener` once after each change of what the window shows (this model's state,
    // the agents model's, or the login item's), until the subscription goes.
    [[nodiscard]] std::unique_ptr<Subscription> addListener(std::function<void()> listener);

    // The window was shown: reads the statuses again and ticks the agents of this use.
    void shown();

    [[nodiscard]] bool managing() const { return m_managing; }
    // Whether the choice was applied: the window shows the results and "Done".
    [[nodiscard]] bool finished() const { return m_finished; }
    // True while the agents' edits run: the chooser and its button are disabled.
    [[nodiscard]] bool applying() const { return m_agents.working().get(); }

    [[nodiscard]] Body body() const;
    // "Connect your agents"; after applying "You're connected" when an agent was connected,
    // else "Done".
    [[nodiscard]] std::string_view title() const;
    [[nodiscard]] std::string_view subtitle() const;

    // The chooser: one row per installed agent, in `allAgents` order.
    [[nodiscard]] std::vector<noxa::Agent> rows() const { return m_agents.installedAgents(); }
    [[nodiscard]] std::optional<StatusLabel> statusLabel(noxa::Agent agent) const;
    [[nodiscard]] bool isSelected(noxa::Agent agent) const { return m_selection.count(agent) != 0; }
    [[nodiscard]] const std::set<noxa::Agent>& selection() const { return m_selection; }
    void setSelected(noxa::Agent agent, bool selected);
    // The box "Open Nocturo at login, …" shows only while the login item is off, and stays
    // (disabled) while the edits run that its own tick turned on, so the chooser keeps its shape.
    [[nodiscard]] bool showsOpenAtLogin() const {
        return m_keepLoginBox || !m_loginItem.on().get();
    }
    [[nodiscard]] bool openAtLogin() const { return m_openAtLogin; }
    void setOpenAtLogin(bool on);
    // Whether the chooser's controls take input.
    [[nodiscard]] bool chooserEnabled() const { return !applying(); }

    // The results: one line per agent the last apply acted on, or none ("Nothing changed.").
    [[nodiscard]] std::vector<ResultLine> resultLines() const;

    // The buttons. The cancel button ("Not now" or "Cancel", on Escape) exists only while
    // choosing; the primary one (on Return) reads "Connect", "Save" or "Done".
    [[nodiscard]] std::optional<std::string_view> cancelTitle() const;
    [[nodiscard]] std::string_view primaryTitle() const;
    // "Connect" needs a ticked agent; "Connect" and "Save" wait while applying.
    [[nodiscard]] bool primaryEnabled() const;

    // The cancel button: closes the window.
    void cancel();
    // The primary button: "Done" closes; "Connect"/"Save" turns the login item on if the box
    // asks for it, then applies the selection and shows the results when the edits are done.
    // Does nothing while the button is disabled.
    void pressPrimary();

private:
    // Whether the primary button is "Done".
    [[nodiscard]] bool onlyDone() const;
    void close();
    void changed() { m_listeners.notify(); }

    AgentsModel& m_agents;
    LoginItemModel& m_loginItem;
    const bool m_managing;
    std::function<void()> m_close;

    std::set<noxa::Agent> m_selection;
    bool m_openAtLogin = true;
    bool m_finished = false;
    bool m_keepLoginBox = false;

    Listeners m_listeners;
    std::vector<std::unique_ptr<Subscription>> m_forwarding;
    // Lets an apply that ends after the window is gone notice it.
    std::shared_ptr<ConnectModel*> m_self;
};

}  // namespace nocturo
