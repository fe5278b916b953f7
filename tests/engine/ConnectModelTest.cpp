/*
 * Drives a ConnectModel the way a window would and checks its texts, ticks, buttons and results
 * against agents laid out in a test home folder. A typical test prepares agents with install,
 * builds and shows the model with open, presses a button, then drains platform.loop, because the
 * outcome of an apply arrives only there. The order matters: statuses are read when the model is
 * shown, so agents installed later would go unnoticed. The windows and the panel work on one
 * shared AgentsModel, which holds the statuses and results and can outlive a window.
 */
#include "engine/ConnectModel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/PanelModel.h"
#include "tests/core/AgentTestHome.h"
#include "tests/engine/AppFixture.h"

namespace nocturo {
namespace {

using noxa::Agent;
using noxa::AgentStatus;
using Body = ConnectModel::Body;
using Kind = ConnectModel::ResultLine::Kind;
using Line = ConnectModel::ResultLine;
using Tone = ConnectModel::Tone;

struct ConnectModelTest : test::AppFixture {
    noxa::testing::AgentTestHome home;
    // Built from home, so it must stay declared after it. This is the helper path that counts as
    // current: a connection made through a different path reads as needsRepair.
    const std::string helper = home / "Applications/Nocturo.app/Contents/Helpers/noxa";
    // Counts calls of the close callback given to each model, so a test can tell closing once from
    // not closing.
    int closed = 0;
    std::unique_ptr<AgentsModel> agentsModel;

    void SetUp() override {
        // Built while the home folder holds no agents, so its first statuses find none. Tests rely
        // on shown() or the panel's opened() to read them again after install.
        agentsModel = std::make_unique<AgentsModel>(home.connector(helper), platform.loop,
                                                    platform.defaults, platform.log);
        app->startServing();
    }

    AgentsModel& agents() { return *agentsModel; }

    // Brings one agent to the wanted status with real folders and real connects. An agent that
    // should be notInstalled is simply not passed here, since this always makes its folder. A
    // failed ASSERT leaves only this function, not the calling test.
    void install(Agent agent, AgentStatus status) {
        // Indexed by the numeric value of Agent, so the entries must keep the order of that enum
        // and cover each agent passed in; Agent::cursor, for example, has to land on ".cursor".
        static const char* folders[] = {".claude", ".codex", ".cursor", ".config/Claude"};
        home.makeFolder(folders[static_cast<int>(agent)]);
        if (status == AgentStatus::connected) {
            ASSERT_TRUE(home.connector(helper).connect(agent));
        }
        // Connecting through a copy of the app in another folder leaves an entry with the wrong
        // helper path, which the connector for helper then reports as needsRepair.
        if (status == AgentStatus::needsRepair) {
            ASSERT_TRUE(home.connector(home / "Downloads/Nocturo.app/Contents/Helpers/noxa")
                            .connect(agent));
        }
        // Confirms the setup itself, so a later failure points at the model and not at a badly
        // prepared folder.
        ASSERT_EQ(home.connector(helper).status(agent), status);
    }

    // A window as the shell opens it: built, then shown.
    std::unique_ptr<ConnectModel> open(bool managing) {
        // The callback captures the fixture, so the returned model must not outlive the test; the
        // tests keep it in a local.
        auto model = std::make_unique<ConnectModel>(agents(), app->loginItem, managing,
                                                    [this] { ++closed; });
        model->shown();
        return model;
    }
};

// With managing false the starting ticks ignore the status: not connected, connected and needing
// repair are all ticked. Codex has no folder and so gets no row.
TEST_F(ConnectModelTest, FirstLaunchTicksEveryInstalledAgent) {
    install(Agent::claudeCode, AgentStatus::notConnected);
    install(Agent::cursor, AgentStatus::connected);
    install(Agent::claudeApp, AgentStatus::needsRepair);
    const auto window = open(false);

    EXPECT_EQ(window->body(), Body::chooser);
    EXPECT_EQ(window->title(), "Connect your agents");
    EXPECT_EQ(
        window->subtitle(),
        "Your agents keep your computer awake for long work. Or just ask: “keep my computer awake "
        "for 4 hours.”");
    EXPECT_EQ(window->rows(),
              (std::vector<Agent>{Agent::claudeCode, Agent::cursor, Agent::claudeApp}));
    EXPECT_EQ(window->selection(),
              (std::set<Agent>{Agent::claudeCode, Agent::cursor, Agent::claudeApp}));
    EXPECT_EQ(window->cancelTitle(), "Not now");
    EXPECT_EQ(window->primaryTitle(), "Connect");
    EXPECT_TRUE(window->primaryEnabled());

    for (const Agent agent : window->rows()) window->setSelected(agent, false);
    EXPECT_TRUE(window->selection().empty());
    EXPECT_FALSE(window->primaryEnabled());
    window->pressPrimary();  // disabled: nothing happens
    EXPECT_FALSE(agents().working().get());

    // A single tick is enough to enable the button again.
    window->setSelected(Agent::cursor, true);
    EXPECT_TRUE(window->primaryEnabled());
}

// With managing true the ticks mirror what is already set up. Claude Code is installed but not
// connected, so it starts unticked, and saving straight away would leave it alone.
TEST_F(ConnectModelTest, ManagingTicksTheConnectedAndThoseNeedingReconnection) {
    install(Agent::claudeCode, AgentStatus::notConnected);
    install(Agent::codex, AgentStatus::needsRepair);
    install(Agent::cursor, AgentStatus::connected);
    const auto window = open(true);
    EXPECT_EQ(window->selection(), (std::set<Agent>{Agent::codex, Agent::cursor}));
    EXPECT_EQ(window->cancelTitle(), "Cancel");
    EXPECT_EQ(window->primaryTitle(), "Save");
}

// An empty optional means that the row carries no label at all, which is the case for both
// statuses without a connection.
TEST_F(ConnectModelTest, StatusLabels) {
    const struct {
        AgentStatus status;
        std::optional<ConnectModel::StatusLabel> label;
    } cases[] = {
        {AgentStatus::connected, ConnectModel::StatusLabel{"Connected", Tone::noxa}},
        {AgentStatus::needsRepair, ConnectModel::StatusLabel{"Needs reconnecting", Tone::warning}},
        {AgentStatus::notConnected, std::nullopt},
        {AgentStatus::notInstalled, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        EXPECT_EQ(ConnectModel::statusLabel(c.status), c.label);
    }
}

// Result lines cover only agents whose connection was changed. Claude's app starts notConnected
// and unticked, so three installed agents give two lines.
TEST_F(ConnectModelTest, SavingNothingDisconnectsEachAndSaysSo) {
    install(Agent::codex, AgentStatus::needsRepair);
    install(Agent::cursor, AgentStatus::connected);
    install(Agent::claudeApp, AgentStatus::notConnected);
    const auto window = open(true);
    window->setSelected(Agent::codex, false);
    window->setSelected(Agent::cursor, false);
    // Differs from first launch, where an empty selection disables the button: here unticking
    // everything is how a user disconnects.
    ASSERT_TRUE(window->primaryEnabled()) << "managing may save an empty choice";
    window->pressPrimary();
    platform.loop.drain();

    EXPECT_TRUE(window->finished());
    EXPECT_EQ(window->body(), Body::results);
    EXPECT_EQ(window->resultLines(),
              (std::vector<Line>{{Agent::codex, Kind::disconnected, "Codex", "Disconnected."},
                                 {Agent::cursor, Kind::disconnected, "Cursor", "Disconnected."}}));
    EXPECT_EQ(window->title(), "Done");
    EXPECT_EQ(window->subtitle(), "Agents read this when a session starts.");
    EXPECT_EQ(window->cancelTitle(), std::nullopt);
    EXPECT_EQ(window->primaryTitle(), "Done");
    EXPECT_EQ(agents().connectedAgents(), std::vector<Agent>{});

    // Once results are showing, the same button closes the window instead of applying again,
    // taking closed from 0 to 1.
    window->pressPrimary();
    EXPECT_EQ(closed, 1);
}

TEST_F(ConnectModelTest, SavingUnchangedShowsNothingChanged) {
    install(Agent::cursor, AgentStatus::connected);
    const auto window = open(true);
    window->pressPrimary();
    platform.loop.drain();
    // An apply with no edits still finishes with an empty list, so finished() and not the number
    // of lines tells that it is over.
    EXPECT_TRUE(window->finished());
    EXPECT_TRUE(window->resultLines().empty());
    EXPECT_EQ(ConnectModel::nothingChangedText, "Nothing changed.");
    EXPECT_EQ(window->title(), "Done");
    EXPECT_EQ(window->primaryTitle(), "Done");
}

TEST_F(ConnectModelTest, ConnectingCursorTellsWhatToDoNext) {
    install(Agent::cursor, AgentStatus::notConnected);
    const auto window = open(false);
    window->pressPrimary();
    platform.loop.drain();
    ASSERT_EQ(window->resultLines().size(), 1u);
    EXPECT_EQ(window->resultLines()[0].kind, Kind::connected);
    EXPECT_EQ(window->resultLines()[0].name, "Cursor");
    // sentence() joins the name and the text with a colon: "Cursor" and "Open a new chat." give
    // "Cursor: Open a new chat."
    EXPECT_EQ(window->resultLines()[0].sentence(), "Cursor: Open a new chat.");
    EXPECT_EQ(window->title(), "You're connected");
}

TEST_F(ConnectModelTest, AFailureShowsItsSentenceAndTheTitleStaysConnected) {
    install(Agent::codex, AgentStatus::notConnected);
    install(Agent::cursor, AgentStatus::notConnected);
    // A folder sits where the file is expected, so reading it fails. It is made after install,
    // whose own status check therefore runs before the path is blocked.
    home.makeFolder(".cursor/mcp.json");  // there, but not a file that can be read
    const auto window = open(false);
    window->pressPrimary();
    platform.loop.drain();
    // The agents are applied independently: Cursor's failure neither undoes nor hides the
    // connection of Codex.
    EXPECT_EQ(window->resultLines(),
              (std::vector<Line>{{Agent::codex, Kind::connected, "Codex", "Start a new session."},
                                 {Agent::cursor, Kind::failed, "Cursor",
                                  "Couldn't read " + (home / ".cursor/mcp.json") +
                                      ". Fix or remove it, then try again."}}));
    // One connection out of two is enough for this title; the failure is told by its line alone.
    EXPECT_EQ(window->title(), "You're connected");
}

// Looks at the state between the press and the drain, when the apply has begun but no result has
// been delivered.
TEST_F(ConnectModelTest, WhileApplyingTheChooserAndItsButtonWait) {
    install(Agent::codex, AgentStatus::notConnected);
    const auto window = open(false);
    int redraws = 0;
    const auto subscription = window->addListener([&] { ++redraws; });
    window->pressPrimary();

    EXPECT_TRUE(window->applying());
    EXPECT_FALSE(window->finished());
    EXPECT_EQ(window->body(), Body::chooser);
    EXPECT_FALSE(window->chooserEnabled());
    EXPECT_FALSE(window->primaryEnabled());
    EXPECT_EQ(window->primaryTitle(), "Connect");
    // A lower bound, because what matters is that listeners hear of the change, not how many
    // notifications it takes.
    EXPECT_GE(redraws, 1);
    window->pressPrimary();  // a second press while applying does nothing

    platform.loop.drain();
    EXPECT_FALSE(window->applying());
    EXPECT_TRUE(window->finished());
    EXPECT_EQ(window->resultLines().size(), 1u);
}

TEST_F(ConnectModelTest, TheLoginBoxAsksOnlyWhileTheLoginItemIsOff) {
    struct Case {
        const char* name;
        LoginItemStatus before;
        bool ticked;
        bool boxShown;
        int registrations;
    };
    const Case cases[] = {
        {"off, box ticked", LoginItemStatus::notRegistered, true, true, 1},
        {"off, box unticked", LoginItemStatus::notRegistered, false, true, 0},
        {"already on", LoginItemStatus::enabled, true, false, 0},
    };
    install(Agent::codex, AgentStatus::notConnected);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh fake for each row sets the call counts back to zero; otherwise the one
        // registration of the first row would still be counted in the second, which expects none.
        // The refresh below must follow setStatus, so that app->loginItem picks up the new status
        // before the window is built.
        platform.loginItems = FakeLoginItems();
        platform.loginItems.setStatus(row.before);
        app->loginItem.refresh();
        const auto window = open(false);
        EXPECT_EQ(window->showsOpenAtLogin(), row.boxShown);
        // The choice starts ticked even when the box is hidden. In the "already on" row it stays
        // true and still causes no registration, since the item is enabled already.
        EXPECT_TRUE(window->openAtLogin());
        window->setOpenAtLogin(row.ticked);
        window->pressPrimary();
        // While the edits run the chooser keeps its shape, though the login item is now on.
        EXPECT_EQ(window->showsOpenAtLogin(), row.boxShown);
        platform.loop.drain();
        EXPECT_EQ(platform.loginItems.registerCalls(), row.registrations);
        // Leaving the box unticked means only "do not register"; it does not turn a login item
        // off.
        EXPECT_EQ(platform.loginItems.unregisterCalls(), 0);
    }
}

TEST_F(ConnectModelTest, WithNoAgentInstalledOnlyDoneIsOffered) {
    const auto window = open(true);
    EXPECT_EQ(window->body(), Body::noAgents);
    EXPECT_EQ(
        ConnectModel::noAgentsText,
        "No agents found. Nocturo works with Claude Code, Codex, Cursor, and the Claude app.");
    EXPECT_EQ(window->title(), "Connect your agents");
    EXPECT_EQ(window->cancelTitle(), std::nullopt);
    EXPECT_EQ(window->primaryTitle(), "Done");
    EXPECT_TRUE(window->primaryEnabled());
    // With no agents the button goes straight to closing and starts no apply, so there is nothing
    // to drain.
    window->pressPrimary();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(agents().working().get());
}

TEST_F(ConnectModelTest, EachShowingReadsTheStatusesAgainAndCancelCloses) {
    // Built without open, which would call shown() at once; the test needs the moment between
    // building and showing.
    const auto window =
        std::make_unique<ConnectModel>(agents(), app->loginItem, false, [this] { ++closed; });
    install(Agent::codex, AgentStatus::notConnected);
    EXPECT_EQ(window->body(), Body::noAgents) << "not shown yet: the statuses are those of start";
    window->shown();
    EXPECT_EQ(window->body(), Body::chooser);
    EXPECT_EQ(window->selection(), std::set<Agent>{Agent::codex});
    // Cancelling runs the same close callback as the Done button and starts no work.
    window->cancel();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(agents().working().get());
}

TEST_F(ConnectModelTest, AWindowClosedWhileApplyingLeavesTheApplyToFinish) {
    install(Agent::cursor, AgentStatus::notConnected);
    auto window = open(false);
    window->pressPrimary();
    // Destroys the model while its apply is pending. The work belongs to the AgentsModel, so the
    // drain must complete it without touching the window that is gone.
    window.reset();
    platform.loop.drain();
    // Both values are read from the AgentsModel, which has the new status without any window being
    // shown again.
    EXPECT_EQ(agents().statuses().get().at(Agent::cursor), AgentStatus::connected);
    EXPECT_EQ(agents().results().get().size(), 1u);
}

TEST_F(ConnectModelTest, ThePanelsAgentsRowReadsTheSameModel) {
    PanelModel panel(app->panelParts(&agents()), platform.loop, platform.defaults);
    int redraws = 0;
    const auto subscriptions = panel.observe([&] { ++redraws; });
    // No agent is installed yet, so the panel has no agents row at all.
    EXPECT_EQ(panel.state().agents, std::nullopt);

    install(Agent::codex, AgentStatus::notConnected);
    // Opening the panel reads the statuses again, as shown() does for a window; without it the new
    // Codex folder would not appear.
    panel.opened();
    EXPECT_GE(redraws, 1);
    EXPECT_EQ(panel.state().agents,
              (AgentsRow{"Connect your agents to start this from chat", "Connect"}));

    const auto window = open(true);
    // Needed because a managing window leaves an agent that is not connected unticked.
    window->setSelected(Agent::codex, true);
    window->pressPrimary();
    // Taken after the press, so the increase checked below can come only from the finished apply
    // reaching the panel, not from its start.
    const int before = redraws;
    platform.loop.drain();
    EXPECT_GT(redraws, before);
    EXPECT_EQ(panel.state().agents, (AgentsRow{"Agents: Codex", "Manage"}));
}

}  // namespace
}  // namespace nocturo
