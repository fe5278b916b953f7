/*
 * Checks AwakeController on a fake platform: agent requests and panel calls go in, and the tests
 * read back the session, the power holds, the state file in the mailbox, the notifications and the
 * log. The controller is reached through c(). The first group has it serving before each test,
 * while the start and login item groups arrange the platform first and start it themselves. Time
 * moves only when a test advances the fake loop, so end times and hold timeouts can be compared
 * exactly.
 */
#include "AwakeController.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ControllerFixture.h"
#include "Messages.h"
#include "TimeParser.h"

namespace nocturo {
namespace {

using noxa::Mode;
using noxa::ReplyCode;
using noxa::Request;
using noxa::Seconds;
using test::kStart;

struct AwakeControllerTest : test::ControllerFixture {
    // `start` has two meanings in these tests: with a bool it brings the controller up, serving
    // the mailbox or in preview, and with a text such as "2h" it starts a session and gives back
    // none or the sentence to show.
    void SetUp() override { c().start(true); }

    // Hands a request straight to the controller, past the mailbox, and expects an answer at once.
    // After a missing reply it gives an empty one, so the test can go on and report its other
    // failures.
    noxa::Reply handle(const Request& request) {
        auto reply = c().handle(request);
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(noxa::Reply{});
    }
};

TEST_F(AwakeControllerTest, FirstAgentRequestStartsTheSession) {
    const noxa::Reply reply = handle(test::onRequest(now(), Seconds(3600)));

    EXPECT_EQ(reply.code, ReplyCode::ok);
    EXPECT_EQ(
        reply.message,
        "Nocturo is on. Your computer stays awake until 11:00 AM (1h). Your screen still locks "
        "as usual.");
    ASSERT_TRUE(c().session().get().has_value());
    EXPECT_EQ(c().session().get()->awakeUntil, kStart + Seconds(3600));
    // The attribution is the line shown for the session, and `lastChangedBy` is the bare name that
    // also goes into the state file.
    EXPECT_EQ(c().attribution().get(), "Started by Claude Code");
    EXPECT_EQ(c().lastChangedBy(), "Claude Code");
    EXPECT_TRUE(reply.state.active);
    EXPECT_EQ(reply.state.pid, 4242);

    ASSERT_EQ(systemHolds().size(), 1u);
    const HoldProperties hold = systemHolds()[0].properties;
    EXPECT_EQ(hold.name, "Nocturo: Computer awake until 11:00 AM");
    EXPECT_EQ(hold.details, "Started by Claude Code");
    // The hold outlasts the session by five seconds, 3600 + 5, so it can't expire before the
    // session's own end.
    EXPECT_EQ(hold.timeout, Seconds(3605));
    // The request didn't ask for the screen, so the system hold is the only one taken.
    EXPECT_TRUE(displayHolds().empty());

    ASSERT_TRUE(state().has_value());
    EXPECT_TRUE(state()->active);
    EXPECT_EQ(state()->lastChangedBy, "Claude Code");
    // The log uses the agent's raw name where the user sees "Claude Code", and the number after
    // the arrow is the reply code, 0 for ok.
    EXPECT_TRUE(platform.log.contains("session", LogLevel::info, "claude-code on → 0"));
    EXPECT_TRUE(
        platform.log.contains("session", LogLevel::info,
                              "Session by Claude Code: awake 2026-06-12T15:00:00Z, screen none"));
}

TEST_F(AwakeControllerTest, AgentRequestsOnlyExtend) {
    ASSERT_EQ(c().start("2h"), std::nullopt);
    // A copy, so that it keeps the session's first values after the controller's own session
    // changes.
    const noxa::Session started = *c().session().get();
    // Counts the holds ever taken, not those held now: releasing one and taking another would
    // leave one held but raise this number.
    const std::size_t holdsTaken = platform.power.created().size();

    // One hour lies within the two already running, so there is nothing to extend: no new hold is
    // taken, the panel's choice stays, and Codex gets no credit.
    const noxa::Reply shorter =
        handle(test::onRequest(now(), Seconds(3600), Mode::lockScreen, "codex"));
    EXPECT_EQ(shorter.code, ReplyCode::ok);
    EXPECT_EQ(shorter.message, noxa::Messages::unchanged(started, now(), calendar));
    EXPECT_EQ(c().session().get(), started);
    EXPECT_EQ(platform.power.created().size(), holdsTaken);
    EXPECT_EQ(c().activeChoice().get(), "2h");
    EXPECT_EQ(c().attribution().get(), std::nullopt);

    const std::uint32_t oldHold = systemHolds()[0].id;
    // Three hours reach past the two running, so the end moves while the start stays. The choice
    // "2h" no longer describes the session and is cleared.
    const noxa::Reply longer =
        handle(test::onRequest(now(), Seconds(3 * 3600), Mode::lockScreen, "codex"));
    EXPECT_EQ(longer.code, ReplyCode::ok);
    EXPECT_EQ(longer.message, noxa::Messages::on(*c().session().get(), now(), calendar));
    EXPECT_EQ(c().session().get()->awakeUntil, kStart + Seconds(3 * 3600));
    EXPECT_EQ(c().session().get()->startedAt, started.startedAt);
    EXPECT_EQ(c().attribution().get(), "Extended by Codex");
    EXPECT_EQ(c().activeChoice().get(), std::nullopt);
    // The replaced hold must be given back exactly once.
    EXPECT_EQ(platform.power.releaseCount(oldHold), 1);
    EXPECT_EQ(systemHolds().size(), 1u);

    // Ten minutes are again within what runs, so Cursor's request doesn't take the credit from
    // Codex.
    handle(test::onRequest(now(), Seconds(600), Mode::lockScreen, "cursor"));
    EXPECT_EQ(c().attribution().get(), "Extended by Codex");
    EXPECT_EQ(c().lastChangedBy(), "Codex");
}

TEST_F(AwakeControllerTest, OffRequestEndsWhatRunsOrSaysItWasOff) {
    // Turning off what is already off is a success; only the sentence tells the difference.
    const noxa::Reply alreadyOff = handle(test::request(Request::Action::off, now()));
    EXPECT_EQ(alreadyOff.code, ReplyCode::ok);
    EXPECT_EQ(alreadyOff.message, noxa::Messages::alreadyOff());

    ASSERT_EQ(c().start("1h"), std::nullopt);
    const noxa::Reply off =
        handle(test::request(Request::Action::off, now(), Mode::lockScreen, std::nullopt, "codex"));
    EXPECT_EQ(off.code, ReplyCode::ok);
    EXPECT_EQ(off.message, noxa::Messages::off());
    EXPECT_FALSE(c().isOn());
    EXPECT_EQ(c().lastChangedBy(), "Codex");
    EXPECT_TRUE(platform.power.held().empty());

    // Nothing runs: who asked is not recorded, but the state file is rewritten.
    removeStateFile();
    handle(test::request(Request::Action::off, now(), Mode::lockScreen, std::nullopt, "cursor"));
    EXPECT_EQ(c().lastChangedBy(), "Codex");
    ASSERT_TRUE(state().has_value());
    EXPECT_FALSE(state()->active);
    EXPECT_EQ(state()->lastChangedBy, "Codex");
}

TEST_F(AwakeControllerTest, RequestRefusedByTheRulesChangesNothing) {
    struct Case {
        Mode mode;
        std::optional<noxa::TimePoint> endsAt;
        std::string sentence;
    };
    // Each row breaks one rule: an end ten seconds in the past, five hours of screen where an
    // agent may ask for four, and a screen request without an end.
    const Case cases[] = {
        {Mode::lockScreen, kStart - Seconds(10), "That time has already passed."},
        {Mode::screenOn, kStart + Seconds(5 * 3600),
         "Computer + screen can last 4h at most from here."},
        {Mode::screenOn, std::nullopt,
         "Computer + screen needs an end time from here, like 2h. Only the panel can keep the "
         "screen on until you turn it off."},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.sentence);
        const noxa::Reply reply =
            handle(test::request(Request::Action::on, now(), cs.mode, cs.endsAt));
        EXPECT_EQ(reply.code, ReplyCode::invalid);
        EXPECT_EQ(reply.message, cs.sentence);
        EXPECT_FALSE(c().isOn());
        // The list keeps released holds too, so an empty one shows that the refusal came before
        // any hold was taken.
        EXPECT_TRUE(platform.power.created().empty());
    }
}

TEST_F(AwakeControllerTest, ScreenRequestWhileLockedOrAsleepKeepsOnlyTheMacAwake) {
    struct Case {
        bool locked;
        bool asleep;
    };
    for (const Case cs : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << "locked " << cs.locked);
        // Ends the session left by the previous row so that both start from off; the first time
        // round nothing is running.
        c().stop("menu bar", false);
        platform.screen.setLocked(cs.locked);
        platform.screen.setDisplayAsleep(cs.asleep);

        const noxa::Reply reply = handle(test::onRequest(now(), Seconds(3600), Mode::screenOn));
        // The code isn't ok although a session did start: it tells the agent that the screen part
        // was left out.
        EXPECT_EQ(reply.code, ReplyCode::screenLocked);
        EXPECT_EQ(reply.message,
                  noxa::Messages::screenLocked(c().session().get(), now(), calendar));
        ASSERT_TRUE(c().isOn());
        EXPECT_EQ(c().displayedMode(), Mode::lockScreen);
        EXPECT_EQ(systemHolds().size(), 1u);
        EXPECT_TRUE(displayHolds().empty());
    }
}

TEST_F(AwakeControllerTest, ScreenRequestTakesTheDisplayHold) {
    const noxa::Reply reply = handle(test::onRequest(now(), Seconds(3600), Mode::screenOn));
    EXPECT_EQ(reply.code, ReplyCode::ok);
    // An agent's request moves the displayed mode as well, just as a choice in the panel would.
    EXPECT_EQ(c().selectedMode().get(), Mode::screenOn);
    ASSERT_EQ(displayHolds().size(), 1u);
    EXPECT_EQ(displayHolds()[0].properties.name, "Nocturo: Screen on until 11:00 AM");
    EXPECT_EQ(displayHolds()[0].properties.timeout, Seconds(3605));
}

// The state file tells only what is held: without the display hold the screen part is left out,
// and the session itself keeps it, to be told again once the hold is back.
TEST_F(AwakeControllerTest, ALostDisplayHoldLeavesTheScreenPartOutOfTheStateUntilItIsBack) {
    ASSERT_EQ(handle(test::onRequest(now(), Seconds(3600), Mode::screenOn)).code, ReplyCode::ok);
    const std::uint32_t display = displayHolds().at(0).id;
    ASSERT_TRUE(state()->screenUntil);

    platform.power.lose(systemHolds().at(0).id);  // the system part does not touch the screen
    EXPECT_TRUE(c().screenHeld().get());
    platform.power.regain(systemHolds().at(0).id);

    // Losing the hold changes `screenHeld` and rewrites the state file within this call; no time
    // has to pass.
    platform.power.lose(display);
    EXPECT_FALSE(c().screenHeld().get());
    EXPECT_TRUE(state()->active);
    EXPECT_EQ(state()->screenUntil, std::nullopt);
    EXPECT_FALSE(state()->screenUntilOff);
    // The system hold is in place, so the computer part of the state is still told in full.
    EXPECT_EQ(state()->awakeUntil, kStart + Seconds(3600));
    EXPECT_TRUE(c().session().get()->screenUntil);  // still asked for
    // A reply carries the same state.
    EXPECT_EQ(handle(test::onRequest(now(), Seconds(60))).state.screenUntil, std::nullopt);

    // The end that comes back is the session's own, one hour from the start: the request for sixty
    // seconds made in between didn't shorten it.
    platform.power.regain(display);
    EXPECT_TRUE(c().screenHeld().get());
    EXPECT_EQ(state()->screenUntil, kStart + Seconds(3600));

    // `screenHeld` speaks of a loss, not of a hold being there, so it must go back to true once
    // the session that lost its hold is over.
    platform.power.lose(display);
    c().stop("menu bar", false);  // no hold, nothing lost
    EXPECT_TRUE(c().screenHeld().get());
}

TEST_F(AwakeControllerTest, FailedDisplayHoldLeavesTheSessionAndGivesBackTheNewSystemHold) {
    ASSERT_EQ(c().start("1h"), std::nullopt);
    const noxa::Session before = *c().session().get();
    const std::uint32_t runningHold = systemHolds()[0].id;
    // Only the display is refused, so the system hold for the longer session is still granted and
    // then has to be given back.
    platform.power.refuse(HoldKind::display);

    const noxa::Reply reply = handle(test::onRequest(now(), Seconds(2 * 3600), Mode::screenOn));
    EXPECT_EQ(reply.code, ReplyCode::notRunning);
    EXPECT_EQ(reply.message, "Couldn't keep your screen on. Try again.");
    EXPECT_EQ(c().problem().get(), "Couldn't keep your screen on. Try again.");
    // Nothing of the failed request may stick: the end, the choice and the running hold are all
    // those of the "1h" session.
    EXPECT_EQ(c().session().get(), before);
    EXPECT_EQ(c().activeChoice().get(), "1h");
    ASSERT_EQ(systemHolds().size(), 1u);
    EXPECT_EQ(systemHolds()[0].id, runningHold);
    // The hold taken last is the new system hold. It is released once, while the session's earlier
    // hold is still held under its old id, so the computer is not left without one in between.
    const std::uint32_t justTaken = platform.power.created().back().id;
    EXPECT_NE(justTaken, runningHold);
    EXPECT_EQ(platform.power.releaseCount(justTaken), 1);
    EXPECT_TRUE(platform.log.contains(
        "power", LogLevel::error,
        "Could not create PreventUserIdleDisplaySleep assertion: -536870199"));

    // The next success clears the problem.
    platform.power.allow(HoldKind::display);
    // The same request as before, now granted.
    handle(test::onRequest(now(), Seconds(2 * 3600), Mode::screenOn));
    EXPECT_EQ(c().problem().get(), std::nullopt);
}

TEST_F(AwakeControllerTest, FailedSystemHoldRepliesNotRunning) {
    platform.power.refuse(HoldKind::system);
    const noxa::Reply reply = handle(test::onRequest(now(), Seconds(3600)));
    // The code is the same as for a refused display hold; the sentence tells which of the two
    // failed.
    EXPECT_EQ(reply.code, ReplyCode::notRunning);
    EXPECT_EQ(reply.message, "Couldn't keep your computer awake. Try again.");
    EXPECT_FALSE(c().isOn());
    // An agent is credited only for a session that really started.
    EXPECT_EQ(c().attribution().get(), std::nullopt);
}

TEST_F(AwakeControllerTest, HoldTimeoutsCountTheRemainingTimePlusFiveSeconds) {
    ASSERT_EQ(c().start("10m"), std::nullopt);
    // Ten minutes are 600 seconds, and five more make 605.
    EXPECT_EQ(systemHolds().at(0).properties.timeout, Seconds(605));

    ASSERT_EQ(c().start("forever"), std::nullopt);
    // A session without an end has nothing to count from, so its hold gets no timeout.
    EXPECT_FALSE(systemHolds().at(0).properties.timeout.has_value());
    EXPECT_EQ(systemHolds().at(0).properties.name, "Nocturo: Computer awake until turned off");
    // The hold of the "10m" session was given back when "forever" replaced it.
    EXPECT_EQ(systemHolds().size(), 1u);
}

TEST_F(AwakeControllerTest, UpdateRequestGoesToTheUpdateHookWithoutReply) {
    std::vector<std::string> taken;
    c().setHooks({.update = [&](const Request& request) { taken.push_back(request.id.text()); }});
    const Request update = test::request(Request::Action::update, now());
    // Calls the controller itself, since the fixture's `handle` expects a reply. None means that
    // the answer comes later, when the update has ended.
    EXPECT_EQ(c().handle(update), std::nullopt);
    EXPECT_EQ(taken, std::vector<std::string>{update.id.text()});
    EXPECT_FALSE(answered(update));
}

TEST_F(AwakeControllerTest, UpdateRequestWithoutUpdaterIsRefusedAtOnce) {
    // No hook is there to take the request, so the reply comes in the same call.
    const noxa::Reply reply = handle(test::request(Request::Action::update, now()));
    EXPECT_EQ(reply.code, ReplyCode::updateFailed);
    EXPECT_EQ(reply.message, "Updates aren't available in this build.");
    EXPECT_TRUE(platform.log.contains("session", LogLevel::info, "claude-code update → 5"));
}

TEST_F(AwakeControllerTest, UpdateRequestFromTheMailboxIsAnsweredLaterBySend) {
    useUpdater();
    // SetUp started the controller before the updater was plugged in, so it is started again with
    // it.
    c().start(true);
    const Request update = drop(test::request(Request::Action::update, now()));
    // The dropped request is just a file until this event makes the server look into the folder.
    platform.watcher.notify(mailbox.requestsDirectory());
    ASSERT_EQ(updater.installsRunning(), 1u);
    // The request stays open while the install runs; the helper has no reply to read yet.
    EXPECT_FALSE(answered(update));

    // The end of the install is what writes the reply, filed under the id of the request that
    // began it.
    updater.finishInstall(UpdateProblem::offline());
    auto reply = mailbox.reply(update.id);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->code, ReplyCode::updateFailed);
    EXPECT_EQ(reply->message,
              "Couldn't update Nocturo. Couldn't reach the update server. Check your connection "
              "and try again.");
}

TEST_F(AwakeControllerTest, PanelStartReplacesAndRemembersTimedChoices) {
    // Five hours from an agent, so that the panel's two hours below are a real cut. Another
    // agent's request for two hours would have changed nothing.
    handle(test::onRequest(now(), Seconds(5 * 3600)));
    ASSERT_EQ(c().start("2h"), std::nullopt);  // the panel may shorten
    EXPECT_EQ(c().session().get()->awakeUntil, kStart + Seconds(7200));
    EXPECT_EQ(c().activeChoice().get(), "2h");
    // The attribution names agents only, so a start from the panel clears it, while
    // `lastChangedBy` does record the panel.
    EXPECT_EQ(c().attribution().get(), std::nullopt);
    EXPECT_EQ(c().lastChangedBy(), "menu bar");
    EXPECT_EQ(platform.defaults.text("lastTimedChoice"), "2h");

    ASSERT_EQ(c().start("forever"), std::nullopt);
    EXPECT_EQ(c().activeChoice().get(), "forever");
    // "forever" has no length to offer again, so the last timed choice is kept.
    EXPECT_EQ(platform.defaults.text("lastTimedChoice"), "2h");
}

TEST_F(AwakeControllerTest, UnreadablePanelTextChangesNothing) {
    const std::string text = "soon-ish";
    // The expected sentence comes from the parser, so the test holds the panel to passing on the
    // parser's words and not to any wording.
    auto expected = noxa::TimeParser::parse(text, now(), calendar);
    ASSERT_FALSE(expected.ok());
    EXPECT_EQ(c().start(text), expected.error().message());
    EXPECT_FALSE(c().isOn());
    EXPECT_TRUE(platform.power.created().empty());
    // A text that can't be read must not be offered again later as the last choice.
    EXPECT_FALSE(platform.defaults.contains("lastTimedChoice"));
}

TEST_F(AwakeControllerTest, PanelStartUsesTheDisplayedMode) {
    // With no session running, `select` only notes the mode for the next start and takes no hold.
    c().select(Mode::screenOn);
    EXPECT_EQ(c().selectedMode().get(), Mode::screenOn);
    EXPECT_FALSE(c().isOn());
    EXPECT_TRUE(platform.power.created().empty());

    // The panel may keep the screen on without an end, which an agent's request is refused.
    ASSERT_EQ(c().start("forever"), std::nullopt);
    EXPECT_TRUE(c().session().get()->screenUntilOff);
    ASSERT_EQ(displayHolds().size(), 1u);
    EXPECT_FALSE(displayHolds()[0].properties.timeout.has_value());
}

TEST_F(AwakeControllerTest, SwitchingARunningSessionToScreenKeepsThePreset) {
    ASSERT_EQ(c().start("3h"), std::nullopt);
    handle(test::onRequest(now(), Seconds(60)));  // unchanged; attribution stays absent
    // With a session running, `select` changes it at once: the display hold gets the session's
    // remaining time, three hours and five seconds.
    c().select(Mode::screenOn);
    // The end hasn't moved, so the choice still fits; an agent's extension, which does move the
    // end, clears it.
    EXPECT_EQ(c().activeChoice().get(), "3h");
    EXPECT_EQ(c().displayedMode(), Mode::screenOn);
    ASSERT_EQ(displayHolds().size(), 1u);
    EXPECT_EQ(displayHolds()[0].properties.timeout, Seconds(3 * 3600 + 5));

    // Going back gives up the display hold alone, and the session runs on under its system hold.
    c().select(Mode::lockScreen);
    EXPECT_TRUE(displayHolds().empty());
    EXPECT_EQ(systemHolds().size(), 1u);
    EXPECT_EQ(c().activeChoice().get(), "3h");
}

TEST_F(AwakeControllerTest, StopPostsOnlyWhenAskedAndSomethingRan) {
    struct Case {
        bool running;
        bool notify;
        bool posted;
    };
    // A notification needs both conditions, a session that ran and a caller that asked for it, so
    // the second and third row each lack one.
    const Case cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(testing::Message() << "running " << cs.running << ", notify " << cs.notify);
        // Posted notifications pile up over the rows, so each row is measured against the count
        // before it: the first adds one, the others none.
        const std::size_t before = platform.notifications.posted().size();
        if (cs.running) {
            ASSERT_EQ(c().start("1h"), std::nullopt);
        }
        c().stop("menu bar", cs.notify);
        EXPECT_FALSE(c().isOn());
        // Stopping also puts the mode back, so a screen choice doesn't carry over to the next
        // session.
        EXPECT_EQ(c().selectedMode().get(), Mode::lockScreen);
        EXPECT_TRUE(platform.power.held().empty());
        EXPECT_EQ(platform.notifications.posted().size(), before + (cs.posted ? 1 : 0));
        if (cs.posted) {
            EXPECT_EQ(platform.notifications.posted().back().title,
                      "Your computer can sleep again");
            EXPECT_EQ(platform.notifications.posted().back().body, "Nocturo's timer ended.");
        }
    }
}

TEST_F(AwakeControllerTest, PermissionIsAskedOnceAndOnlyForTimedSessions) {
    ASSERT_EQ(c().start("forever"), std::nullopt);
    // A session that runs until turned off has no timer end to announce, so no permission is asked
    // for it.
    EXPECT_EQ(platform.notifications.authorizationRequests(), 0);
    ASSERT_EQ(c().start("1h"), std::nullopt);
    ASSERT_EQ(c().start("2h"), std::nullopt);
    // Two timed sessions have started by now, but the first has already asked.
    EXPECT_EQ(platform.notifications.authorizationRequests(), 1);
}

// What a listener sees when it is called: the view draws from exactly this.
struct Seen {
    bool on;
    std::optional<std::string> problem;
    std::optional<std::string> choice;
    noxa::Mode mode;
    // Comparing lists of these checks two things at once: how often the listener was called and
    // what it could see each time.
    bool operator==(const Seen&) const = default;
};

TEST_F(AwakeControllerTest, EachActionNotifiesOnceWithItsWholeState) {
    c().start(true);
    // A failed start leaves a problem behind, so the next one has to clear it as well as start the
    // session, all within one notification.
    platform.power.refuse(HoldKind::system);
    ASSERT_EQ(c().start("2h"), AwakeController::cannotKeepAwake());
    platform.power.allow(HoldKind::system);

    std::vector<Seen> seen;
    // Reads the state during the call, so a notification sent halfway through an action would be
    // caught with half of its changes.
    auto listening = c().addListener([&] {
        seen.push_back(
            {c().isOn(), c().problem().get(), c().activeChoice().get(), c().displayedMode()});
    });
    // Empties the list as it hands it over, so each check sees just the calls made since the last
    // one.
    const auto take = [&] { return std::exchange(seen, {}); };

    ASSERT_EQ(c().start("2h"), std::nullopt);
    EXPECT_EQ(take(), (std::vector<Seen>{{true, std::nullopt, "2h", noxa::Mode::lockScreen}}));

    c().select(noxa::Mode::screenOn);
    EXPECT_EQ(take(), (std::vector<Seen>{{true, std::nullopt, "2h", noxa::Mode::screenOn}}));

    c().stop("menu bar", false);
    EXPECT_EQ(take(),
              (std::vector<Seen>{{false, std::nullopt, std::nullopt, noxa::Mode::lockScreen}}));

    c().stop("menu bar", false);  // nothing changes, nobody is told
    EXPECT_TRUE(take().empty());
}

TEST_F(AwakeControllerTest, LidChangeIsStoredAndWrittenOnlyWhenItDiffers) {
    int changes = 0;
    auto listening = c().addListener([&] { ++changes; });
    // With the file gone, any needless write would show as a new one.
    removeStateFile();
    // The controller already holds this hint, so neither the listeners nor the file have anything
    // to learn.
    c().lidChanged(noxa::LidHint::notLaptop);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(stateFileExists());

    // This time the hint arrives the way it does in use: the platform's answer changes first, and
    // the power source event makes the controller take it up.
    platform.lid.setHint(noxa::LidHint::keepOpen);
    platform.lid.firePowerSourceChanged();
    EXPECT_EQ(c().lid().get(), noxa::LidHint::keepOpen);
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(state().has_value());
    EXPECT_EQ(state()->lid, noxa::LidHint::keepOpen);
}

TEST_F(AwakeControllerTest, StateThatCannotBeWrittenIsLogged) {
    removeStateFile();
    std::filesystem::create_directory(mailbox.statePath());
    // A folder with something in it can't be replaced by a file, so the write of the state has to
    // fail.
    std::filesystem::create_directory(mailbox.statePath() + "/in-the-way");
    // Stopping writes the state even when nothing was running, which is enough to meet the
    // obstacle.
    c().stop("menu bar", false);
    const auto lines = platform.log.messages("session");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Could not write state: ", 0), 0u) << lines.back();
}

TEST_F(AwakeControllerTest, RequestAfterTheControllerIsGoneIsToldItIsQuitting) {
    const Request request = test::onRequest(now(), Seconds(60));
    // Needs no controller, so it still works when that is gone; the pid and the time have to be
    // passed in.
    const noxa::Reply reply = AwakeController::quittingReply(request, 77, now());
    EXPECT_EQ(reply.id, request.id);
    EXPECT_EQ(reply.code, ReplyCode::notRunning);
    EXPECT_EQ(reply.message, "Nocturo is quitting.");
    EXPECT_FALSE(reply.state.active);
    EXPECT_EQ(reply.state.lid, noxa::LidHint::notLaptop);
    EXPECT_EQ(reply.state.lastChangedBy, std::nullopt);
    EXPECT_EQ(reply.state.pid, 77);
    EXPECT_EQ(reply.state.updatedAt, now());
}

TEST_F(AwakeControllerTest, DestroyingTheControllerGivesEverythingBack) {
    ASSERT_EQ(c().start("1h"), std::nullopt);
    // Destroyed in the middle of a session, without a stop. A timer or observer left behind would
    // later call into an object that no longer exists.
    controller.reset();
    EXPECT_TRUE(platform.power.held().empty());
    EXPECT_TRUE(platform.loop.timers().empty());
    EXPECT_EQ(platform.workspace.wakeObservers(), 0);
    EXPECT_EQ(platform.lid.subscriberCount(), 0);
    EXPECT_EQ(platform.watcher.openWatches(mailbox.requestsDirectory()), 0);
}

// Starting to serve, and preview.

struct ControllerStartTest : test::ControllerFixture {};

TEST_F(ControllerStartTest, StartReadsTheFactsServesAndStartsTheUpdater) {
    // Both facts are set before the start, so the controller has to read them itself and can't
    // have learned them from an event.
    platform.lid.setHint(noxa::LidHint::safe);
    platform.loginItems.setStatus(LoginItemStatus::enabled);
    useUpdater();
    c().start(true);

    EXPECT_EQ(c().lid().get(), noxa::LidHint::safe);
    EXPECT_TRUE(c().loginItemOn().get());
    EXPECT_EQ(platform.workspace.wakeObservers(), 1);
    EXPECT_EQ(platform.lid.subscriberCount(), 1);
    // There is a server only while the controller serves; in preview this is null.
    ASSERT_NE(c().server(), nullptr);
    EXPECT_TRUE(c().server()->isWatching());
    EXPECT_EQ(updater.starts(), 1);
    ASSERT_TRUE(state().has_value());
    EXPECT_EQ(state()->lid, noxa::LidHint::safe);
    EXPECT_EQ(state()->pid, 4242);
}

TEST_F(ControllerStartTest, PreviewWritesNoStateAndServesNobody) {
    useUpdater();
    // In preview sessions run as usual, but the mailbox and the updater are left alone.
    c().start(false);
    ASSERT_EQ(c().start("2h"), std::nullopt);
    c().select(Mode::screenOn);
    c().lidChanged(noxa::LidHint::keepOpen);
    c().panelOpened();
    c().stop("menu bar", false);
    // Passes the end of a two-hour session and leaves time for 360 rounds of a health check every
    // thirty seconds, had one been started.
    platform.loop.advance(Seconds(3 * 3600));

    EXPECT_FALSE(c().serving());
    EXPECT_EQ(c().server(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(mailbox.directory()));
    EXPECT_EQ(platform.watcher.watchesOpened(), 0);
    EXPECT_EQ(updater.starts(), 0);
    // Opening the panel above must not lead to an update check either.
    EXPECT_EQ(updater.staleChecks(), 0);
}

TEST_F(ControllerStartTest, ADeletedMailboxGetsTheRunningSessionBackInItsStateFile) {
    c().start(true);
    ASSERT_EQ(c().start("2h"), std::nullopt);
    std::filesystem::remove_all(mailbox.directory());

    // Lets the mailbox health check run once; it finds the folder missing and makes it anew.
    platform.loop.advance(Seconds(30));
    ASSERT_TRUE(state().has_value());
    EXPECT_TRUE(state()->active);
    EXPECT_EQ(state()->session(), c().session().get());
    // The name comes back from the controller's memory, as the file that held it was deleted.
    EXPECT_EQ(state()->lastChangedBy, "menu bar");
    // The lock went with the folder, so it has to be taken again along with the rewritten state.
    EXPECT_TRUE(mailbox.isServed());
}

TEST_F(ControllerStartTest, AStateFileRewrittenByAnotherProgramGetsTheSessionBackAtOnce) {
    c().start(true);
    ASSERT_EQ(c().start("2h"), std::nullopt);
    // This state claims that nothing runs, yet carries the app's own pid, so the pid alone
    // wouldn't give it away.
    ASSERT_TRUE(mailbox.write(
        noxa::AppState::make(std::nullopt, noxa::LidHint::notLaptop, std::nullopt, 4242, now())));
    // The folder's change event; no time passes.
    platform.watcher.notify(mailbox.directory());
    ASSERT_TRUE(state().has_value());
    EXPECT_EQ(state()->session(), c().session().get());
    EXPECT_EQ(state()->lastChangedBy, "menu bar");
}

TEST_F(ControllerStartTest, AnUnsafeMailboxIsSaidOnceInANotification) {
    // The folder is made first so that its permissions can be loosened before the controller looks
    // at it; 0755 lets every user read and enter it.
    ASSERT_TRUE(mailbox.prepare());
    std::filesystem::permissions(mailbox.directory(), std::filesystem::perms(0755));
    c().start(true);
    // Enough for three health checks that meet the same trouble, of which the user is told once.
    platform.loop.advance(Seconds(90));
    ASSERT_EQ(platform.notifications.posted().size(), 1u);
    EXPECT_EQ(platform.notifications.posted()[0].title, "Agents can't reach Nocturo");
    EXPECT_EQ(platform.notifications.posted()[0].body,
              "Nocturo can't use " + mailbox.directory() +
                  " because it is open to other users; set NOCTURO_MAILBOX to a private folder "
                  "of your own for Nocturo and noxa alike.");
}

TEST_F(ControllerStartTest, TheLockTakenAtLaunchIsKept) {
    // Taken before the controller exists and handed over through its services. If the controller
    // tried to take a second lock, it would find the mailbox already served and give up.
    noxa::MailboxLockResult lock = mailbox.lockServing();
    ASSERT_TRUE(lock);
    ControllerServices services = platform.services(mailbox, calendar);
    services.mailboxLock = std::move(lock).value();
    AwakeController launched(std::move(services));
    launched.start(true);
    // One health check has to pass with the handed-over lock still accepted as the controller's
    // own.
    platform.loop.advance(Seconds(30));
    EXPECT_TRUE(launched.serving());
    EXPECT_TRUE(mailbox.isServed());
    EXPECT_EQ(state()->pid, 4242);
}

// The state another copy of the app writes.
noxa::AppState otherCopysState(TimePoint now) {
    // The pid differs from the 4242 that the controller writes, so the tests can tell whose state
    // file they are reading.
    return noxa::AppState::make(std::nullopt, noxa::LidHint::notLaptop, std::nullopt, 999, now);
}

TEST_F(ControllerStartTest, WhenAnotherCopyTakesTheMailboxOverTheSessionEndsQuietly) {
    int told = 0;
    c().setHooks({.mailboxLost = [&] { ++told; }});
    c().start(true);
    ASSERT_EQ(c().start("2h"), std::nullopt);
    ASSERT_EQ(systemHolds().size(), 1u);

    // The folder is deleted, and another copy makes it anew before the health check does.
    std::filesystem::remove_all(mailbox.directory());
    noxa::MailboxLockResult other = mailbox.lockServing();
    ASSERT_TRUE(other);
    ASSERT_TRUE(mailbox.write(otherCopysState(now())));
    // The health check finds the new folder's lock in other hands, so the controller steps back
    // and doesn't write its own state over the other's.
    platform.loop.advance(Seconds(30));

    EXPECT_EQ(told, 1);
    EXPECT_FALSE(c().serving());
    EXPECT_FALSE(c().isOn());
    // A session can't outlive the serving: with the other copy in charge, this one must not keep
    // the computer awake unseen.
    EXPECT_TRUE(systemHolds().empty());
    EXPECT_EQ(state()->pid, 999);  // the state file is the other copy's
    EXPECT_TRUE(platform.notifications.posted().empty());
    // Quitting normally writes the state, but after the loss the file must be left to the other
    // copy.
    c().stop("quit", false);
    EXPECT_EQ(state()->pid, 999);
}

TEST_F(ControllerStartTest, StartingBesideAnotherCopyServesNothing) {
    noxa::MailboxLockResult other = mailbox.lockServing();
    ASSERT_TRUE(other);
    int told = 0;
    useUpdater({.mailboxLost = [&] { ++told; }});
    c().start(true);
    // The same hook covers a mailbox that was never gained, not just one lost while serving.
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(c().serving());
    EXPECT_FALSE(stateFileExists());
    // The updater belongs to the copy that serves, so it isn't started here.
    EXPECT_EQ(updater.starts(), 0);
}

// Login item.

struct LoginItemTest : test::ControllerFixture {};

// The hint of a platform whose login items wait for approval; XDG autostart never does, so on
// Linux there is none to show.
std::optional<std::string> approvalHint() {
    // Taken from the build's own words, so the tests below hold on either kind of platform: where
    // there is no sentence, both sides of the comparison are none.
    const auto& sentence = noxa::PlatformWords::thisBuild().loginItemApproval;
    return sentence ? std::optional<std::string>(*sentence) : std::nullopt;
}

TEST_F(LoginItemTest, LaunchWithApprovalPendingShowsTheHintWithoutOpeningSettings) {
    platform.loginItems.setStatus(LoginItemStatus::requiresApproval);
    c().start(true);
    EXPECT_FALSE(c().loginItemOn().get());
    EXPECT_EQ(c().loginItemMessage().get(), approvalHint());
    // The user hasn't touched the switch at this point, so a launch only shows the hint; the
    // settings open when the login item is turned on.
    EXPECT_EQ(platform.loginItems.settingsOpened(), 0);
}

TEST_F(LoginItemTest, TurningOnWhenApprovalIsNeededOpensSettings) {
    c().start(true);
    // Registering succeeds here but leaves the item waiting, so the switch stays off until it is
    // approved.
    platform.loginItems.setRegisterResult(LoginItemStatus::requiresApproval);
    c().setLoginItem(true);
    EXPECT_FALSE(c().loginItemOn().get());
    EXPECT_EQ(c().loginItemMessage().get(), approvalHint());
    EXPECT_EQ(platform.loginItems.settingsOpened(), 1);
}

TEST_F(LoginItemTest, ErrorsShowAndASuccessClearsThem) {
    c().start(true);
    platform.loginItems.failRegister("The operation couldn't be completed.");
    c().setLoginItem(true);
    EXPECT_FALSE(c().loginItemOn().get());
    EXPECT_EQ(c().loginItemMessage().get(), "The operation couldn't be completed.");

    // Takes the failure away again, so the same call now succeeds and has to clear the old
    // message.
    platform.loginItems.failRegister(std::nullopt);
    c().setLoginItem(true);
    EXPECT_TRUE(c().loginItemOn().get());
    EXPECT_EQ(c().loginItemMessage().get(), std::nullopt);
    EXPECT_EQ(platform.loginItems.settingsOpened(), 0);

    // Off when already off: the platform's answer decides.
    c().setLoginItem(false);
    // The item is off by now, and the next call still reaches the platform: its error could not
    // show if the controller skipped a change that looks needless.
    platform.loginItems.failUnregister("Not registered.");
    c().setLoginItem(false);
    EXPECT_FALSE(c().loginItemOn().get());
    EXPECT_EQ(c().loginItemMessage().get(), "Not registered.");
}

}  // namespace
}  // namespace nocturo
