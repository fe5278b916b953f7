// Every text the product can show a person or hand an agent, read through for the Mac's words:
// the reply, status and tray sentences over a table of sessions, the refusals and failures, the
// usage text, the agent texts, the MCP answers, the panel and connect-window texts, the update
// texts and the notifications.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/AgentTexts.h"
#include "core/CLICommand.h"
#include "core/MCPSession.h"
#include "core/Messages.h"
#include "core/SessionRules.h"
#include "core/TimeParser.h"
#include "engine/ConnectModel.h"
#include "engine/MenuBarLabel.h"
#include "engine/PanelModel.h"
#include "engine/UpdateProblem.h"
#include "tests/engine/AppFixture.h"
#include "tests/support/ForeignWords.h"

namespace nocturo {
namespace {

using noxa::LidHint;
using noxa::Mode;
using noxa::Seconds;
using noxa::Session;

// The agent texts quote this path. Its .app/Contents part must not count as a Mac word, which the
// path case in ForeignWordsTest also checks.
const std::string helper = "/opt/nocturo/Nocturo.app/Contents/Helpers/noxa";

// Each test gathers labelled texts with add() and scans them together at the end, so one run
// reports every offending sentence and where it came from.
struct TextScanTest : test::AppFixture {
    std::vector<std::pair<std::string, std::string>> texts;

    void add(std::string where, std::string text) {
        texts.emplace_back(std::move(where), std::move(text));
    }
    // Call it last, since texts added afterwards are not scanned. The check for an empty list
    // keeps a test that gathered nothing from passing.
    void expectNoForeignWords() const {
        ASSERT_FALSE(texts.empty());
        for (const auto& [where, text] : texts) {
            // Comparing with an empty vector, rather than asking for emptiness, makes a failure
            // print the words that were found.
            EXPECT_EQ(test::foreignWords(text), std::vector<std::string>{})
                << where << ": " << text;
        }
    }

    // Two other programs that keep the computer awake.
    static std::vector<noxa::OtherHold> otherHolds() {
        // One program gives a reason and the other gives none, because the sentence is built
        // differently for each.
        return {{.who = "Firefox", .why = "Playing video", .what = "sleep"},
                {.who = "GNOME Software", .why = std::nullopt, .what = "sleep"}};
    }

    // Sessions in every shape a sentence tells apart.
    std::vector<Session> sessions() const {
        // Ends are set relative to one reading of the clock, and each session began ten minutes
        // before it, so the past and future cases below stay exact.
        const TimePoint t = now();
        const auto session = [&](std::optional<TimePoint> awake, std::optional<TimePoint> screen,
                                 bool screenOff) {
            return Session{.startedAt = t - Seconds(600),
                           .awakeUntil = awake,
                           .screenUntil = screen,
                           .screenUntilOff = screenOff};
        };
        const TimePoint later = t + Seconds(9000);
        const TimePoint latest = t + Seconds(14400);
        // In order: a plain limit of 2.5 hours, no limit, a screen part ending before a four-hour
        // session, both ending together, a limited screen in an endless session, both endless, a
        // screen part that ended a minute ago, and a session that ended a second ago. The last two
        // cover the moment before a timer has caught up.
        return {
            session(later, std::nullopt, false),    session(std::nullopt, std::nullopt, false),
            session(latest, later, false),          session(later, later, false),
            session(std::nullopt, later, false),    session(std::nullopt, std::nullopt, true),
            session(later, t - Seconds(60), false), session(t - Seconds(1), std::nullopt, false)};
    }
};

// The scan finds what the original macOS texts say, and leaves identifiers and paths alone.
TEST(ForeignWordsTest, FindsTheMacWordsOnlyAsWords) {
    // The other tests expect the scan to find nothing, which proves something only if it can find
    // these words. Passing the macOS words explicitly gives it texts that must be caught.
    const noxa::PlatformWords& mac = noxa::PlatformWords::macOS();
    // Expected words are in the scanner's own spelling: "keep mac awake" yields "Mac". The last
    // three cases yield nothing, as the letters there belong to an identifier, a path or a longer
    // word.
    const struct {
        std::string text;
        std::vector<std::string> found;
    } cases[] = {
        {noxa::Messages::off(mac), {"Mac"}},
        {noxa::SessionError::screenOnNeedsLimit().message(mac), {"Mac", "menu bar"}},
        {noxa::ConnectError::unsafePath("/a`b").message(mac), {"Applications"}},
        {std::string(*mac.loginItemApproval), {"System Settings"}},
        {noxa::AgentTexts::skill(helper, mac), {"Mac", "caffeinate"}},
        {"keep mac awake", {"Mac"}},
        {"call keep_mac_awake", {}},
        {"Nocturo.app/Contents/MacOS/Nocturo", {}},
        {"Macintosh, Macs and emacs", {}},
    };
    for (const auto& c : cases) {
        // The skill text is long, so the trace shows only its first 60 characters.
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_EQ(test::foreignWords(c.text), c.found);
    }
}

TEST_F(TextScanTest, SentencesAboutSessions) {
    // One instant serves every sentence, so the sessions and the texts about them agree on how
    // much time is left.
    const TimePoint t = now();
    for (const Session& s : sessions()) {
        add("on", noxa::Messages::on(s, t, calendar));
        add("unchanged", noxa::Messages::unchanged(s, t, calendar));
        add("screen locked", noxa::Messages::screenLocked(s, t, calendar));
        add("headline", PanelModel::headline(s, t, calendar));
        const MenuBarLabel label = MenuBarLabel::of(s, t);
        // The tray may show no text beside its icon, but the accessible name is read out by
        // assistive tools and is scanned in each case.
        add("tray", label.text.value_or("") + " " + label.accessibleName);
        // Both modes are explained for each session, including the one the session is not in,
        // since the panel can offer a switch.
        for (const Mode mode : {Mode::lockScreen, Mode::screenOn})
            add("mode explanation", PanelModel::modeExplanation(mode, s, t, calendar));
        // Three lid hints, four names and three status calls give 36 sentences per session, or 288
        // for the eight sessions. "timer" and "quit" are included because they are not people or
        // agents and may be worded differently.
        for (const LidHint lid : {LidHint::safe, LidHint::keepOpen, LidHint::notLaptop}) {
            for (const char* by : {"menu bar", "timer", "quit", "Codex"}) {
                auto state = noxa::AppState::make(s, lid, by, 42, t);
                add("status", noxa::Messages::status(state, true, t, calendar));
                add("status", noxa::Messages::status(state, false, t, calendar));
                // The other programs are added after make(), so the same state is read first
                // without them and then with them.
                state.otherHolds = otherHolds();
                add("status", noxa::Messages::status(state, true, t, calendar));
            }
        }
    }
    add("screen locked", noxa::Messages::screenLocked(std::nullopt, t, calendar));
    add("headline", PanelModel::headline(std::nullopt, t, calendar));
    add("tray", MenuBarLabel::of(std::nullopt, t).accessibleName);
    add("mode explanation",
        PanelModel::modeExplanation(Mode::lockScreen, std::nullopt, t, calendar));
    add("mode explanation", PanelModel::modeExplanation(Mode::screenOn, std::nullopt, t, calendar));
    // No state at all is a different case from the state made below, which exists but has no
    // session.
    add("status", noxa::Messages::status(std::nullopt, true, t, calendar));
    auto offWithOthers = noxa::AppState::make(std::nullopt, LidHint::safe, "Codex", 42, t);
    offWithOthers.otherHolds = otherHolds();
    add("status", noxa::Messages::status(offWithOthers, true, t, calendar));
    for (std::size_t count = 1; count <= 4; ++count) {
        std::vector<noxa::OtherHold> some = otherHolds();
        // resize() cuts the list to Firefox alone for 1, leaves both programs for 2, and pads with
        // VLC for 3 and 4, so the sentence is read for one, two and more names.
        some.resize(count, noxa::OtherHold{.who = "VLC", .why = std::nullopt, .what = "idle"});
        add("other holds", noxa::Messages::otherHolds(some, true));
        add("other holds", noxa::Messages::otherHolds(some, false));
    }
    // A hold with nothing filled in reaches the wording used when a program does not say who it
    // is.
    add("other holds", noxa::Messages::otherHolds({noxa::OtherHold{}}, true));
    add("off", noxa::Messages::off());
    add("already off", noxa::Messages::alreadyOff());
    add("not running", noxa::Messages::notRunning());
    add("not answering", noxa::Messages::notAnswering());
    add("answer overdue", noxa::Messages::answerOverdue());
    // A hold's name is read for the screen and for the system, each with an end a minute away and
    // with no end.
    for (const bool screen : {false, true}) {
        add("hold", noxa::Messages::assertionName(screen, t + Seconds(60), t, calendar));
        add("hold", noxa::Messages::assertionName(screen, std::nullopt, t, calendar));
    }
    expectNoForeignWords();
}

TEST_F(TextScanTest, RefusalsAndFailures) {
    // These calls to message() name no platform, unlike those in ForeignWordsTest, so they give
    // the wording for the platform the tests run on.
    for (const auto& error :
         {noxa::SessionError::screenTooLong(Seconds(14400)),
          noxa::SessionError::screenOnNeedsLimit(), noxa::SessionError::tooShort(),
          noxa::SessionError::tooLong(), noxa::SessionError::inPast()}) {
        add("session error", error.message());
    }
    for (const auto& error :
         {noxa::TimeParseError::bareNumber("10"), noxa::TimeParseError::unreadable("soon"),
          noxa::TimeParseError::empty()}) {
        add("time error", error.message());
    }
    // The sample arguments contain no Mac word themselves. A message that quotes its argument
    // would otherwise fail the scan for the wrong reason.
    for (const auto& error :
         {noxa::CLIError::unknownCommand("go"), noxa::CLIError::unknownFlag("--fast"),
          noxa::CLIError::unexpected("now"), noxa::CLIError::unknownAgent("claude")}) {
        add("command line error", error.message());
    }
    // The backtick makes the last path an unsafe one. In the macOS wording this error names the
    // Applications folder, which must not appear here.
    for (const auto& error :
         {noxa::ConnectError::unreadableSettings("/home/jo/.cursor/mcp.json"),
          noxa::ConnectError::writeFailed("Codex"), noxa::ConnectError::commandFailed("claude"),
          noxa::ConnectError::unsafePath("/home/jo/A`b/noxa")}) {
        add("connect error", error.message());
    }
    // Unlike the other problems, fileSystem() is handed its sentence by the caller, so a sample
    // sentence is supplied.
    for (const auto& problem :
         {UpdateProblem::notInstalled(), UpdateProblem::offline(), UpdateProblem::badArchive(),
          UpdateProblem::notNewer(), UpdateProblem::untrusted(),
          UpdateProblem::fileSystem("Couldn't replace Nocturo.")}) {
        add("update problem", problem.message());
    }
    add("cannot keep awake", SessionKeeper::cannotKeepAwake());
    add("cannot keep the screen on", std::string(SessionKeeper::cannotKeepScreenOn));
    expectNoForeignWords();
}

TEST_F(TextScanTest, UsageAndAgentTexts) {
    add("usage", std::string(noxa::CLICommand::usage()));
    add("skill", noxa::AgentTexts::skill(helper));
    add("instructions", noxa::AgentTexts::instructions(helper));
    add("mcp instructions", std::string(noxa::AgentTexts::mcpInstructions()));
    add("keep awake tool", std::string(noxa::AgentTexts::keepAwakeTool()));
    add("duration", std::string(noxa::AgentTexts::durationField));
    add("screen", std::string(noxa::AgentTexts::screenField()));
    add("stop tool", std::string(noxa::AgentTexts::stopTool()));
    add("status tool", std::string(noxa::AgentTexts::statusTool()));

    // The handler is a stub returning an empty answer. The two messages sent below are not tool
    // calls, so only the session's own texts matter.
    noxa::MCPSession session(
        "1.2.0", [](const std::string&, const nlohmann::json&, const std::optional<std::string>&) {
            return std::pair<std::string, bool>{"", false};
        });
    // The whole JSON reply is scanned rather than chosen fields, so instructions and names inside
    // it are covered too.
    add("initialize", session
                          .handle(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)"
                                  R"({"protocolVersion":"2025-06-18","capabilities":{},)"
                                  R"("clientInfo":{"name":"codex","version":"1"}}})")
                          .value_or(""));
    // This has to stay the last add() before the two checks below, because they read texts.back().
    // They also show that a real list came back, since an absent reply would be an empty string.
    add("tools/list",
        session.handle(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})").value_or(""));
    // The tools' names are identifiers the agents' settings hold; only they may name the Mac.
    EXPECT_NE(texts.back().second.find("\"keep_mac_awake\""), std::string::npos);
    // The tool's readable title uses the neutral word even though its identifier keeps "mac".
    EXPECT_NE(texts.back().second.find("Keep the computer awake"), std::string::npos);
    expectNoForeignWords();
}

TEST_F(TextScanTest, PanelAndConnectWindowTexts) {
    const TimePoint t = now();
    // One set of facts is reused and overwritten on each pass. Fields set before the loop, such as
    // the current version, hold for all passes.
    PanelFacts facts;
    facts.now = t;
    facts.clockNow = t;
    facts.currentVersion = "1.4";
    for (const Session& s : sessions()) {
        for (const LidHint lid : {LidHint::safe, LidHint::keepOpen}) {
            facts.session = s;
            facts.lid = lid;
            // The mode is derived from the session so that the panel is never asked to show a
            // combination in which the two disagree.
            facts.displayedMode = s.screenIsOn(t) ? Mode::screenOn : Mode::lockScreen;
            facts.attribution = "Started by Codex";
            facts.otherHolds = otherHolds();
            facts.problem = SessionKeeper::cannotKeepAwake();
            // Two agents are installed but only one is connected, which leaves Cursor for the
            // panel to mention.
            facts.installedAgents = {noxa::Agent::codex, noxa::Agent::cursor};
            facts.connectedAgents = {noxa::Agent::codex};
            // A version above the current 1.4 is needed for the update texts to have something to
            // say.
            facts.updateAvailable = "1.5";
            facts.customText = "10";
            facts.customError = "Add a unit, like 10h or 10m.";
            const PanelState state = PanelModel::render(facts, calendar);
            add("headline", state.headline);
            // Which parts appear depends on the session and the lid. An absent part is added as an
            // empty string, which the scan passes.
            add("mode explanation", state.modeExplanation);
            add("attribution", state.attribution.value_or(""));
            add("other holds", state.otherHolds.value_or(""));
            add("lid", state.lid ? state.lid->text : "");
            add("problem", state.problem ? state.problem->text : "");
            add("agents", state.agents ? state.agents->text + " " + state.agents->button : "");
            if (state.update) {
                add("update", state.update->title + " " + state.update->failure.value_or("") + " " +
                                  state.update->note.value_or("") + " " + state.update->button);
            }
        }
    }
    // The facts still hold the last pass: the session that ended a second ago and the keepOpen
    // lid. Only the agents and the update phase change, to reach the wording for no connected
    // agent and for a failed update.
    facts.connectedAgents = {};
    facts.updatePhase = UpdatePhase::failed(UpdateProblem::offline().message());
    const PanelState state = PanelModel::render(facts, calendar);
    add("agents", state.agents ? state.agents->text : "");
    add("update", state.update ? state.update->failure.value_or("") : "");

    for (const std::string_view text :
         {ConnectModel::chooseTitle, ConnectModel::connectedTitle, ConnectModel::doneTitle,
          ConnectModel::finishedSubtitle, ConnectModel::noAgentsText, ConnectModel::openAtLoginText,
          ConnectModel::nothingChangedText, ConnectModel::disconnectedText,
          ConnectModel::connectedLabel, ConnectModel::needsRepairLabel}) {
        add("connect window", std::string(text));
    }
    add("connect window", ConnectModel::chooseSubtitle());
    add("connect window", ConnectModel::noteText());
    expectNoForeignWords();
}

// What the parts themselves say: its replies, its notifications and the update texts.
TEST_F(TextScanTest, RepliesNotificationsAndUpdates) {
    useUpdater();
    app->startServing();
    // Sends a request through the mailbox and keeps the text of its reply. A request without a
    // reply adds nothing.
    const auto handle = [&](const noxa::Request& request) {
        if (auto reply = ask(request))
            add("reply", reply->message);
    };
    // The order matters, because each request meets the session left by the one before. The second
    // asks for ten minutes while an hour is running, and the fourth asks for six hours of screen.
    handle(test::onRequest(now(), Seconds(3600)));
    handle(test::onRequest(now(), Seconds(600)));
    handle(test::onRequest(now(), Seconds(3600), Mode::screenOn));
    handle(test::onRequest(now(), Seconds(6 * 3600), Mode::screenOn));
    // The screen is locked for just this request, to draw out the reply for a screen that cannot
    // be kept on yet, and unlocked again for the steps after it.
    platform.screen.setLocked(true);
    handle(test::onRequest(now(), Seconds(7200), Mode::screenOn));
    platform.screen.setLocked(false);
    // The same request twice: the first ends the session, and the second finds nothing to end and
    // is answered differently.
    handle(test::request(noxa::Request::Action::off, now()));
    handle(test::request(noxa::Request::Action::off, now()));
    // The refusal brings out the failure reply. It is lifted at once, as the sessions started
    // below need system holds.
    platform.power.refuse(HoldKind::system);
    handle(test::onRequest(now(), Seconds(3600)));
    platform.power.allow(HoldKind::system);

    startFor("1h");
    keeper().select(Mode::screenOn);
    keeper().select(Mode::lockScreen);
    startFor("20m");
    startFor("forever");
    // A bare number has no unit and is refused. The result is true on success, so error() is read
    // only when the start was refused.
    const auto refused = keeper().startFor("10");
    add("panel refusal", refused ? std::string() : refused.error());
    // Going back to lockScreen gives the 3h session no screen part of its own. The request below
    // then adds one hour of screen inside it, which creates two separate ends.
    keeper().select(Mode::lockScreen);
    startFor("3h");
    handle(test::onRequest(now(), Seconds(3600), Mode::screenOn));
    // 3660 s pass the screen's end at 3600 s. Another 7200 s reach 10860 s, just beyond the
    // session's end at 10800 s, so each end posts its own notification.
    platform.loop.advance(Seconds(3600 + 60));  // the screen part ends
    platform.loop.advance(Seconds(2 * 3600));   // the session ends
    updater.find("1.5");
    for (const auto& posted : platform.notifications.posted())
        add("notification", posted.title + "\n" + posted.body);
    // An exact count shows that all three were raised and scanned, and that the requests and panel
    // starts before them posted nothing.
    EXPECT_EQ(platform.notifications.posted().size(), 3u);  // the screen, the end, the version

    // ask() is not used here, because the reply is read only after the install has finished and
    // the app may quit. The watcher event stands in for the file system noticing the dropped
    // request.
    const noxa::Request update = drop(test::request(noxa::Request::Action::update, now()));
    platform.watcher.notify(mailbox.requestsDirectory());
    updater.finishInstall(std::string("1.5"));
    updater.letQuit();
    add("update reply", mailbox.reply(update.id) ? mailbox.reply(update.id)->message : "");
    expectNoForeignWords();
}

}  // namespace
}  // namespace nocturo
