// The panel's own logic, with no toolkit: what each row says, which rows show, the live preview of
// a typed time, and the one call each control makes on the part it changes. The Qt panel renders
// a `PanelState` and forwards each user action to one method here.
//
//   PanelModel model({.session = keeper, .loginItem = loginItem, .agents = &agents,
//                     .updates = &updates, .openAgents = [&] { connect.show(true); }},
//                    loop, defaults);
//   model.setCustomText("2h");
//   PanelState state = model.state();   // state.preview == "Press Return to start · ends 5:00 PM"
//   model.submitCustom();               // starts the session; the field empties
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Agent.h"
#include "core/Calendar.h"
#include "core/PlatformWords.h"
#include "core/Records.h"
#include "core/Session.h"
#include "engine/AgentsModel.h"
#include "engine/LoginItemModel.h"
#include "engine/SessionKeeper.h"
#include "engine/UpdateFlow.h"
#include "engine/UpdateService.h"
#include "engine/platform/Defaults.h"
#include "engine/platform/RunLoop.h"

namespace nocturo {

// The picture a row shows; the view maps each to an icon-theme name with a drawn fallback.
enum class PanelIcon { timer, lidSafe, lidKeepOpen, problem, agents, update };

// A row of one icon and one sentence (lid, problem).
struct PanelRow {
    PanelIcon icon;
    std::string text;
    bool operator==(const PanelRow&) const = default;
};

// The agents row: its sentence and its button's title ("Connect" or "Manage").
struct AgentsRow {
    std::string text;
    std::string button;
    bool operator==(const AgentsRow&) const = default;
};

// The update row while a version is available.
struct UpdateRow {
    std::string title;                   // "Nocturo 1.2.0 is ready"
    std::optional<std::string> failure;  // the last attempt's failure, shown in red
    std::optional<std::string> note;     // "Restarts in a second. Your computer stays awake."
    std::string button;                  // "Update", or "Updating…" while installing
    bool buttonEnabled = true;
    bool operator==(const UpdateRow&) const = default;
};

// Everything the panel needs to know at one moment, gathered from the session keeper, the login
// item, the agents and the updater; the pure rules below turn it into a `PanelState`.
struct PanelFacts {
    std::optional<noxa::Session> session;
    TimePoint now;       // the session keeper's clock, for the headline
    TimePoint clockNow;  // the current time, for previews and clock times
    noxa::Mode displayedMode = noxa::Mode::lockScreen;
    std::optional<std::string> activeChoice;
    std::optional<std::string> attribution;
    std::optional<std::string> problem;
    noxa::LidHint lid = noxa::LidHint::notLaptop;
    std::vector<noxa::OtherHold> otherHolds;
    bool loginItemOn = false;
    std::optional<std::string> loginItemMessage;
    std::vector<noxa::Agent> installedAgents;
    std::vector<noxa::Agent> connectedAgents;
    std::optional<std::string> updateAvailable;
    UpdatePhase updatePhase;
    std::string currentVersion;
    std::string customText;
    std::optional<std::string> customError;
};

// What the panel draws, top to bottom.
struct PanelState {
    bool on = false;
    std::string headline;
    std::optional<std::string> attribution;  // only while on
    // What other programs keep the computer awake; only while there are any.
    std::optional<std::string> otherHolds;
    noxa::Mode mode = noxa::Mode::lockScreen;
    std::string modeExplanation;
    bool screenWarning = false;
    std::optional<std::string> selectedChoice;  // the text of the highlighted chip
    std::string customText;
    std::optional<std::string> customError;  // red, under the field
    std::optional<std::string> preview;      // grey, under the field, when there is no error
    std::optional<PanelRow> lid;
    std::optional<PanelRow> problem;
    std::optional<AgentsRow> agents;
    std::optional<UpdateRow> update;
    bool loginItemOn = false;
    std::optional<std::string> loginItemMessage;
    std::string version;  // "v1.2.0"
    bool operator==(const PanelState&) const = default;
};

// What the panel reads and changes; each must outlive the panel model.
struct PanelParts {
    SessionKeeper& session;
    LoginItemModel& loginItem;
    // The agents row's model; none hides the row.
    AgentsModel* agents = nullptr;
    // The update row's flow: its updater is what the row shows, and the row's button runs it;
    // none, or one without an updater, hides the row.
    UpdateFlow* updates = nullptr;
    // Opens the connect window in managing mode (the agents row's button); may be empty.
    std::function<void()> openAgents{};
};

class PanelModel final {
public:
    static constexpr std::string_view placeholder = "Or type a time: 10h, 90m, 6pm";
    static constexpr std::string_view fallbackChoice = "2h";
    // The problem row while the session's screen part is not held.
    static constexpr std::string_view screenNotHeld =
        "Your screen can turn off and lock for now: the desktop service that keeps it on is out "
        "of reach. Nocturo keeps it on again as soon as the service is back.";

    // `clock` gives the current time for previews. All must outlive the model.
    PanelModel(PanelParts parts, const RunLoop& clock, Defaults& defaults);

    // Calls `changed` after any change of what the panel draws from (the session, the login
    // item, the updater, the agents), until the subscriptions go.
    [[nodiscard]] std::vector<std::unique_ptr<Subscription>> observe(
        const std::function<void()>& changed) const;

    // The facts of now, and what the panel draws from them.
    [[nodiscard]] PanelFacts facts() const;
    [[nodiscard]] PanelState state() const { return render(facts(), m_parts.session.calendar()); }

    // User actions, each one call on the part it changes.
    void opened();
    void setCustomText(std::string text);
    void submitCustom();
    void chipClicked(std::string_view text);
    void switchToggled(bool on);
    void modeChosen(noxa::Mode mode);
    void agentsClicked();
    void updateClicked();
    void loginItemToggled(bool on);

    [[nodiscard]] const std::string& customText() const { return m_customText; }
    [[nodiscard]] const std::optional<std::string>& customError() const { return m_customError; }

    // The pure rules.
    static PanelState render(const PanelFacts& facts, const noxa::Calendar& calendar);
    // The header line, with no-break spaces so that a time keeps its AM/PM, a duration keeps
    // the word after it ("1h 30m left") and a line never starts with the dot separator.
    static std::string headline(const std::optional<noxa::Session>& session, TimePoint now,
                                const noxa::Calendar& calendar);
    static std::string modeExplanation(
        noxa::Mode displayedMode, const std::optional<noxa::Session>& session, TimePoint clockNow,
        const noxa::Calendar& calendar,
        const noxa::PlatformWords& words = noxa::PlatformWords::thisBuild());
    // What Return would start, or nothing when the text would not parse or be refused.
    static std::optional<std::string> preview(std::string_view text, noxa::Mode mode, TimePoint now,
                                              const noxa::Calendar& calendar);

private:
    // The updater of the update row; none without one.
    [[nodiscard]] const UpdateService* updater() const {
        return m_parts.updates ? m_parts.updates->updater() : nullptr;
    }
    // Starts a session for `text`; gives the refusal or problem sentence, or none.
    std::optional<std::string> startFor(std::string_view text);

    PanelParts m_parts;
    const RunLoop& m_clock;
    Defaults& m_defaults;
    std::string m_customText;
    std::optional<std::string> m_customError;
};

}  // namespace nocturo
