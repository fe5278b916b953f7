/*
 * Drives AgentsModel through construction, apply and launch repair against a test home folder, a
 * fake run loop and a fake defaults store, and checks the settings files it leaves as well as the
 * values it publishes. A test lays out agent folders and registrations first, then builds the
 * model, which reads the statuses at that moment, and then drains the loop so that the queued
 * edits run. The remembered list in the defaults ties the two operations together: an apply
 * rewrites it, and the repair reads it to choose which agents to reconnect.
 */
#include "engine/AgentsModel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fake/CapturingLog.h"
#include "platform/fake/FakeDefaults.h"
#include "platform/fake/FakeRunLoop.h"
#include "tests/core/AgentTestHome.h"
#include "tests/engine/TestSupport.h"

namespace nocturo {
namespace {

using noxa::Agent;
using noxa::AgentStatus;
using noxa::ConnectError;
using noxa::testing::AgentTestHome;
using Change = AgentsModel::Change;
using Outcome = AgentsModel::Outcome;
using Results = AgentsModel::Results;
using Texts = std::vector<std::string>;

// A home folder, a virtual clock and a defaults store: everything a model stands on.
struct AgentsScene {
    // Must stay the first member: the helper paths below are built from it, and members are
    // initialised in the order they are declared.
    AgentTestHome home;
    FakeRunLoop loop{test::kStart};
    FakeDefaults defaults;
    CapturingLog log;
    // Where the app runs now, and where it ran before it was moved.
    const std::string helper = home / "Applications/Nocturo.app/Contents/Helpers/noxa";
    // Differs from `helper` only in the folder the bundle lies in, which is enough for a
    // registration made with it to count as needsRepair.
    const std::string oldHelper = home / "Downloads/Nocturo.app/Contents/Helpers/noxa";

    // Folders and registrations that the first statuses should show must be laid out before this
    // call.
    std::unique_ptr<AgentsModel> makeModel() {
        return std::make_unique<AgentsModel>(home.connector(helper), loop, defaults, log);
    }

    // Lays out an agent in `status`: installed by its folder, connected to this copy of the app
    // or to the one it was moved from.
    void prepare(Agent agent, AgentStatus status) {
        // The folder alone gives notConnected; the branches below put a registration on top.
        // notInstalled can't be asked for here, as the check at the end would fail.
        home.makeFolder(folderOf(agent));
        if (status == AgentStatus::connected) {
            ASSERT_TRUE(home.connector(helper).connect(agent));
        }
        if (status == AgentStatus::needsRepair) {
            ASSERT_TRUE(home.connector(oldHelper).connect(agent));
        }
        // Checks the layout itself, so that a wrong starting point is reported here and not as a
        // puzzling failure later. A failed ASSERT leaves only this helper; the calling test goes
        // on.
        ASSERT_EQ(home.connector(helper).status(agent), status);
    }

    static std::string folderOf(Agent agent) {
        switch (agent) {
            case Agent::claudeCode:
                return ".claude";
            case Agent::codex:
                return ".codex";
            case Agent::cursor:
                return ".cursor";
            case Agent::claudeApp:
                return ".config/Claude";
        }
        // The switch has no default case, so a compiler that warns about unhandled enumerators can
        // point here when an agent is added.
        return "";
    }

    // None and an empty list are different answers: a comparison with Texts{} passes only if an
    // empty list was really stored.
    std::optional<Texts> remembered() const {
        return defaults.textList(AgentsModel::rememberedKey);
    }

    // Applies `selection` and runs the edits; gives how often `done` ran.
    int applyAndDrain(AgentsModel& model, const std::set<Agent>& selection) {
        int done = 0;
        // The callback refers to a local, so the loop has to be drained before this function
        // returns.
        model.apply(selection, [&] { ++done; });
        // `working` is already true when apply returns, before the loop has run anything, and is
        // false again once the loop is empty.
        EXPECT_TRUE(model.working().get());
        loop.drain();
        EXPECT_FALSE(model.working().get());
        return done;
    }
};

// Joins the scene to a gtest fixture, so each test gets a fresh one; the plan test builds the same
// scene by hand because it needs many.
struct AgentsModelTest : testing::Test, AgentsScene {};

TEST_F(AgentsModelTest, TheFirstStatusesAreReadAtConstruction) {
    prepare(Agent::codex, AgentStatus::connected);
    prepare(Agent::claudeApp, AgentStatus::needsRepair);
    const auto model = makeModel();
    EXPECT_EQ(model->statuses().get(), (AgentsModel::Statuses{
                                           {Agent::claudeCode, AgentStatus::notInstalled},
                                           {Agent::codex, AgentStatus::connected},
                                           {Agent::cursor, AgentStatus::notInstalled},
                                           {Agent::claudeApp, AgentStatus::needsRepair},
                                       }));
    // A stale registration still counts as installed, so claudeApp is in this list, but only
    // codex, registered with the current helper, is in the connected one.
    EXPECT_EQ(model->installedAgents(), (std::vector<Agent>{Agent::codex, Agent::claudeApp}));
    EXPECT_EQ(model->connectedAgents(), std::vector<Agent>{Agent::codex});
    EXPECT_TRUE(model->results().get().empty());
    EXPECT_FALSE(model->working().get());
}

// A trailing slash on the bundle path must not lead to a doubled separator.
TEST_F(AgentsModelTest, HelperPathIsTheBundlesHelper) {
    EXPECT_EQ(AgentsModel::helperPathIn("/opt/Nocturo.app"),
              "/opt/Nocturo.app/Contents/Helpers/noxa");
    EXPECT_EQ(AgentsModel::helperPathIn("/opt/Nocturo.app/"),
              "/opt/Nocturo.app/Contents/Helpers/noxa");
}

// An entry appears in the results only where something had to change. needsRepair never matches a
// selection: ticked, the agent is connected anew, and unticked, it is disconnected.
TEST(AgentsModelPlanTest, EachRowOfThePlanForEveryAgent) {
    struct Row {
        AgentStatus before;
        bool selected;
        std::optional<Change> entry;  // none: no entry in the results
        AgentStatus after;
    };
    const Row rows[] = {
        {AgentStatus::connected, true, std::nullopt, AgentStatus::connected},
        {AgentStatus::connected, false, Change::disconnected, AgentStatus::notConnected},
        {AgentStatus::needsRepair, true, Change::connected, AgentStatus::connected},
        {AgentStatus::needsRepair, false, Change::disconnected, AgentStatus::notConnected},
        {AgentStatus::notConnected, true, Change::connected, AgentStatus::connected},
        {AgentStatus::notConnected, false, std::nullopt, AgentStatus::notConnected},
    };
    for (const Row& row : rows) {
        for (const Agent agent : noxa::allAgents) {
            SCOPED_TRACE(std::string(noxa::rawValue(agent)) + " " +
                         std::to_string(static_cast<int>(row.before)) +
                         (row.selected ? " ticked" : " unticked"));
            // Each pair of row and agent needs its own scene, since the registration and the
            // remembered list left by one would be the starting point of the next.
            AgentsScene scene;
            scene.prepare(agent, row.before);
            const auto model = scene.makeModel();

            std::set<Agent> selection;
            if (row.selected)
                selection.insert(agent);
            EXPECT_EQ(scene.applyAndDrain(*model, selection), 1);

            Results expected;
            if (row.entry)
                expected.insert_or_assign(agent, Outcome(*row.entry));
            EXPECT_EQ(model->results().get(), expected);
            EXPECT_EQ(model->statuses().get().at(agent), row.after);
            // What is stored follows the status afterwards, not the change made: a connected agent
            // that stays ticked has no entry in the results and is stored all the same.
            const Texts stored = row.after == AgentStatus::connected
                                     ? Texts{std::string(noxa::rawValue(agent))}
                                     : Texts{};
            EXPECT_EQ(scene.remembered(), stored);
        }
    }
}

TEST_F(AgentsModelTest, WithNothingInstalledAnApplyStillRefreshesAndStoresAnEmptyList) {
    // A leftover value, so that the empty list found at the end can only come from this apply.
    defaults.setTextList(AgentsModel::rememberedKey, {"codex"});
    const auto model = makeModel();
    int notified = 0;
    const auto subscription = model->addListener([&] { ++notified; });

    model->apply({Agent::claudeCode, Agent::codex, Agent::cursor, Agent::claudeApp});
    EXPECT_TRUE(model->working().get());
    // The listener is called from within apply, before the loop runs.
    EXPECT_EQ(notified, 1);
    home.makeFolder(".codex");  // appears while the (empty) edits run
    loop.drain();

    EXPECT_FALSE(model->working().get());
    EXPECT_TRUE(model->results().get().empty());
    // Statuses are read again after the edits, so the new folder shows. Codex was not installed
    // when the apply was asked for, so it stays unconnected although it was selected.
    EXPECT_EQ(model->statuses().get().at(Agent::codex), AgentStatus::notConnected);
    EXPECT_EQ(remembered(), Texts{});
    // Working, then the end of the apply: one notification each.
    EXPECT_EQ(notified, 2);
}

TEST_F(AgentsModelTest, AnAgentNotInstalledIsIgnoredEvenWhenSelected) {
    prepare(Agent::cursor, AgentStatus::notConnected);
    const auto model = makeModel();
    EXPECT_EQ(applyAndDrain(*model, {Agent::cursor, Agent::codex}), 1);
    EXPECT_EQ(model->results().get(), (Results{{Agent::cursor, Outcome(Change::connected)}}));
    // Connecting must not create the folder of an agent that has none, or the agent would look
    // installed from then on.
    EXPECT_FALSE(home.exists(".codex"));
    EXPECT_EQ(model->statuses().get().at(Agent::codex), AgentStatus::notInstalled);
    EXPECT_EQ(remembered(), Texts{"cursor"});
}

TEST_F(AgentsModelTest, AFailingConnectIsRecordedBesideTheOthersAndNotRemembered) {
    // Codex starts out remembered, so its absence from the stored list below shows that a failed
    // connect takes it off.
    defaults.setTextList(AgentsModel::rememberedKey, {"codex"});
    prepare(Agent::claudeCode, AgentStatus::notConnected);
    prepare(Agent::cursor, AgentStatus::notConnected);
    home.makeFolder(".codex/config.toml");  // there, but not a file that can be read
    const auto model = makeModel();

    // The failure stays with its own agent: the other two are connected, and `done` still runs
    // once for the whole apply.
    EXPECT_EQ(applyAndDrain(*model, {Agent::claudeCode, Agent::codex, Agent::cursor}), 1);
    const Results& results = model->results().get();
    EXPECT_EQ(results,
              (Results{{Agent::claudeCode, Outcome(Change::connected)},
                       {Agent::codex,
                        Outcome(ConnectError::unreadableSettings(home / ".codex/config.toml"))},
                       {Agent::cursor, Outcome(Change::connected)}}));
    EXPECT_EQ(
        results.at(Agent::codex).error().message(),
        "Couldn't read " + (home / ".codex/config.toml") + ". Fix or remove it, then try again.");
    EXPECT_EQ(model->statuses().get().at(Agent::codex), AgentStatus::notConnected);
    EXPECT_EQ(remembered(), (Texts{"claude-code", "cursor"}));
    EXPECT_EQ(log.messages("agents"),
              (Texts{"Changing Codex's settings failed: Couldn't read " +
                     (home / ".codex/config.toml") + ". Fix or remove it, then try again."}));
}

TEST_F(AgentsModelTest, AFailureIsLoggedWithTheReasonBehindItsSentence) {
    prepare(Agent::codex, AgentStatus::notConnected);
    // TOML closes an inline table where it is written, so no later table header may add to it. The
    // file can be read, but it can't take one more server table and stay valid.
    home.write(".codex/config.toml", "mcp_servers = { other = { command = \"o\" } }\n");
    const auto model = makeModel();

    EXPECT_EQ(applyAndDrain(*model, {Agent::codex}), 1);
    const std::string path = home / ".codex/config.toml";
    // The user gets the short sentence; the parser's reason goes to the log alone.
    EXPECT_EQ(model->results().get().at(Agent::codex).error().message(),
              "Couldn't write " + path + ".");
    const Texts lines = log.messages("agents");
    ASSERT_EQ(lines.size(), 1u);
    // rfind from position 0 can match only at the start, so this is a prefix test. The line number
    // and the parser's own words that follow are left open.
    EXPECT_EQ(lines[0].rfind("Changing Codex's settings failed: Couldn't write " + path +
                                 ". (with Nocturo's table it would not be valid TOML: line ",
                             0),
              0u)
        << lines[0];
}

TEST_F(AgentsModelTest, LaunchAfterTheAppMovedReconnectsTheRememberedAgents) {
    prepare(Agent::claudeCode, AgentStatus::needsRepair);
    prepare(Agent::codex, AgentStatus::needsRepair);
    prepare(Agent::cursor, AgentStatus::needsRepair);  // connected by the helper, not remembered
    defaults.setTextList(AgentsModel::rememberedKey, {"claude-code", "codex"});
    const auto model = makeModel();

    // Only queues the work: until the loop is drained the statuses stay as they were read, and
    // `working` stays false, because a repair, unlike an apply, doesn't count as working.
    model->repairMovedConnections();
    // The first statuses shown are the ones read at launch.
    for (const Agent agent : {Agent::claudeCode, Agent::codex, Agent::cursor})
        EXPECT_EQ(model->statuses().get().at(agent), AgentStatus::needsRepair);
    EXPECT_FALSE(model->working().get());
    loop.drain();

    EXPECT_EQ(model->statuses().get().at(Agent::claudeCode), AgentStatus::connected);
    EXPECT_EQ(model->statuses().get().at(Agent::codex), AgentStatus::connected);
    EXPECT_EQ(model->statuses().get().at(Agent::cursor), AgentStatus::needsRepair);
    // The registration must now name the current helper and no longer the one under Downloads.
    EXPECT_EQ(noxa::AgentConnector::jsonServerCommand(home / ".claude.json"), helper);
    EXPECT_FALSE(model->working().get());
    // Results tell what an apply did, so even a successful repair adds nothing to them.
    EXPECT_TRUE(model->results().get().empty());
    EXPECT_EQ(remembered(), (Texts{"claude-code", "codex"}));
}

TEST_F(AgentsModelTest, ARepairThatFailsIsDroppedAndOnlyLogged) {
    prepare(Agent::codex, AgentStatus::needsRepair);
    defaults.setTextList(AgentsModel::rememberedKey, {"codex"});
    // The instructions cannot be read, so they cannot be rewritten.
    std::filesystem::remove(home / ".codex/AGENTS.md");
    // The swap has to come after prepare, whose own connect would fail on instructions that can't
    // be read.
    home.makeFolder(".codex/AGENTS.md");
    const auto model = makeModel();
    model->repairMovedConnections();
    loop.drain();
    EXPECT_EQ(model->statuses().get().at(Agent::codex), AgentStatus::needsRepair);
    // Nobody asked for this change, so the failure isn't published; the unchanged status and the
    // log line are what remains of it.
    EXPECT_TRUE(model->results().get().empty());
    EXPECT_EQ(log.messages("agents"),
              (Texts{"Changing Codex's settings failed: Couldn't read " +
                     (home / ".codex/AGENTS.md") + ". Fix or remove it, then try again."}));
}

TEST_F(AgentsModelTest, ARememberedValueThatIsNotAListOfTextsRepairsNothing) {
    prepare(Agent::codex, AgentStatus::needsRepair);
    // The right key and a known agent's name, but stored as a single text instead of a list.
    defaults.setText(AgentsModel::rememberedKey, "codex");
    // Comparing the whole home before and after catches a write to any file, not just to Codex's
    // own.
    const auto before = home.snapshot();
    const auto model = makeModel();
    model->repairMovedConnections();
    loop.drain();
    EXPECT_EQ(home.snapshot(), before);
    EXPECT_EQ(model->statuses().get().at(Agent::codex), AgentStatus::needsRepair);
    // The odd value is left as it was, neither cleared nor turned into a list.
    EXPECT_EQ(defaults.text(AgentsModel::rememberedKey), "codex");
}

TEST_F(AgentsModelTest, AnApplyOverlappingTheRepairLeavesBothAgentsFilesWhole) {
    // The user's own settings beside the agents' registrations.
    home.write(".claude.json", R"({"numStartups": 7, "mcpServers": {"gh": {"command": "gh"}}})");
    // These files exist before prepare connects the agents, so the registrations are added to the
    // user's text and removing them has to give that text back.
    home.write(".claude/CLAUDE.md", "# Mine\nAlways answer in French.\n");
    const std::string codexConfig = "model = \"o3\"\n\n[mcp_servers.gh]\ncommand = \"gh\"\n";
    home.write(".codex/config.toml", codexConfig);
    home.write(".codex/AGENTS.md", "Run the tests first.\n");
    prepare(Agent::claudeCode, AgentStatus::needsRepair);
    prepare(Agent::codex, AgentStatus::needsRepair);
    defaults.setTextList(AgentsModel::rememberedKey, {"claude-code", "codex"});
    const auto model = makeModel();

    // The launch repair is still pending when the user keeps Claude Code and drops Codex.
    model->repairMovedConnections();
    // One drain runs the pending repair and the apply together, and the apply's selection has to
    // win: Codex, remembered and due for repair, must end up disconnected.
    EXPECT_EQ(applyAndDrain(*model, {Agent::claudeCode}), 1);

    // Claude Code gets its entry even though a repair for it was queued before the apply.
    EXPECT_EQ(model->results().get(), (Results{{Agent::claudeCode, Outcome(Change::connected)},
                                               {Agent::codex, Outcome(Change::disconnected)}}));
    EXPECT_EQ(model->statuses().get().at(Agent::claudeCode), AgentStatus::connected);
    EXPECT_EQ(model->statuses().get().at(Agent::codex), AgentStatus::notConnected);
    const nlohmann::json claudeJson = nlohmann::json::parse(home.contents(".claude.json").value());
    EXPECT_EQ(claudeJson["numStartups"], 7);
    EXPECT_EQ(claudeJson["mcpServers"]["gh"], nlohmann::json::parse(R"({"command": "gh"})"));
    EXPECT_EQ(noxa::AgentConnector::jsonServerCommand(home / ".claude.json"), helper);
    // Claude Code stays connected, so more text may follow the user's lines and only the start is
    // compared.
    EXPECT_EQ(home.contents(".claude/CLAUDE.md")->rfind("# Mine\nAlways answer in French.\n", 0),
              0u);
    // Codex was disconnected, so both its files must be back to exactly what the user wrote.
    EXPECT_EQ(home.contents(".codex/config.toml"), codexConfig);
    EXPECT_EQ(home.contents(".codex/AGENTS.md"), "Run the tests first.\n");
    EXPECT_EQ(remembered(), Texts{"claude-code"});
}

TEST_F(AgentsModelTest, ASecondApplyWaitsForTheFirstAndWorkingLastsUntilBothEnd) {
    prepare(Agent::cursor, AgentStatus::notConnected);
    prepare(Agent::codex, AgentStatus::notConnected);
    // Background work now runs inside the apply call, and just the continuation is left for the
    // drain. A second apply that didn't wait would thus show at once as a written config.toml.
    loop.setBackgroundImmediate(true);
    const auto model = makeModel();
    std::vector<std::string> ended;
    model->apply({Agent::cursor}, [&] {
        ended.push_back("first");
        // The second apply is still waiting when the first one ends, so `working` must not drop
        // between them.
        EXPECT_TRUE(model->working().get());
    });
    model->apply({Agent::codex}, [&] { ended.push_back("second"); });
    EXPECT_EQ(model->statuses().get().at(Agent::codex), AgentStatus::notConnected);
    EXPECT_FALSE(home.exists(".codex/config.toml")) << "the second apply did not wait";
    loop.drain();
    EXPECT_EQ(ended, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(model->working().get());
    // Each apply makes the agents match its own selection.
    EXPECT_EQ(model->results().get(), (Results{{Agent::codex, Outcome(Change::connected)}}));
    EXPECT_EQ(model->statuses().get().at(Agent::cursor), AgentStatus::connected);
}

TEST_F(AgentsModelTest, AModelDestroyedDuringAnApplyGetsNoContinuation) {
    prepare(Agent::cursor, AgentStatus::notConnected);
    loop.setBackgroundImmediate(true);
    auto model = makeModel();
    bool done = false;
    model->apply({Agent::cursor}, [&] { done = true; });
    // Destroys the model while its continuation is still queued; the drain then has to find it
    // gone.
    model.reset();
    loop.drain();
    EXPECT_FALSE(done);
    // The edit that had started still finished on its own copies.
    EXPECT_EQ(home.connector(helper).status(Agent::cursor), AgentStatus::connected);
    // Storing the list belongs to the continuation, so the key stays absent although Cursor did
    // get connected.
    EXPECT_FALSE(defaults.contains(AgentsModel::rememberedKey));
}

}  // namespace
}  // namespace nocturo
