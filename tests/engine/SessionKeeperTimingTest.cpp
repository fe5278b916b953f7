// The session keeper's clock work, told by the fake run loop's timers and the observables: the
// change timer, the countdown tick, catching up after a wake, and opening the panel.
#include <gtest/gtest.h>

#include "tests/core/AgentTestHome.h"
#include "tests/engine/AppFixture.h"

namespace nocturo {
namespace {

using noxa::Mode;
using noxa::Request;
using noxa::Seconds;
using noxa::Session;
using test::kStart;

// Tests move time only through platform.loop: advance() fires timers as the clock passes them,
// sleep() moves the clock and leaves them overdue, and drain() then runs the overdue ones.
// fireWake() is a separate event, so a test chooses whether the wake or the timer comes first.
struct SessionKeeperTimingTest : test::AppFixture {
    void SetUp() override { app->startServing(); }

    // Counts exact title matches, so an expected 1 catches a notification posted twice as well as
    // one never posted.
    int posted(const std::string& title) const {
        int count = 0;
        for (const auto& p : platform.notifications.posted()) count += p.title == title ? 1 : 0;
        return count;
    }
};

TEST_F(SessionKeeperTimingTest, ShortSessionTicksEverySecondFromTheStart) {
    startFor("90s");
    EXPECT_EQ(tickTimers().at(0).interval, Seconds(1));
    ASSERT_EQ(tickTimers().size(), 1u);
    EXPECT_EQ(tickTimers()[0].tolerance, Seconds(0.1));
    ASSERT_EQ(changeTimers().size(), 1u);
    // The due time is absolute: 10:00:00 plus 90 s is 10:01:30. With 90 s left the session is
    // already under the two-minute threshold, hence the one-second tick from the start.
    EXPECT_EQ(changeTimers()[0].due, kStart + Seconds(90));
    EXPECT_EQ(changeTimers()[0].tolerance, Seconds(0.2));
}

TEST_F(SessionKeeperTimingTest, LongSessionTicksSlowlyThenFastThenStops) {
    startFor("3h");
    EXPECT_EQ(tickTimers().at(0).interval, Seconds(15));
    EXPECT_EQ(tickTimers().at(0).tolerance, Seconds(2));

    int nowChanges = 0;
    auto listening = keeper().now().addListener([&] { ++nowChanges; });
    // 3h is 10800 s, so advancing 10680 s leaves exactly 120 s. The boundary itself still belongs
    // to the slow tick.
    platform.loop.advance(Seconds(10680));  // 120 s left: not yet below the threshold
    EXPECT_EQ(tickTimers().at(0).interval, Seconds(15));
    // One change per slow tick: 10680 / 15 = 712. An extra update of now() between ticks would
    // raise the count.
    EXPECT_EQ(nowChanges, 712);
    EXPECT_EQ(keeper().now().get(), kStart + Seconds(10680));

    // The next slow tick falls at 10695 s, finds 105 s left and swaps in the one-second timer.
    platform.loop.advance(Seconds(15));  // 105 s left
    EXPECT_EQ(tickTimers().at(0).interval, Seconds(1));
    EXPECT_EQ(tickTimers().at(0).tolerance, Seconds(0.1));
    EXPECT_TRUE(keeper().isOn());

    // The last 105 s bring the clock to exactly 10800 s, where the change timer ends the session
    // and both kinds of timer must be gone.
    platform.loop.advance(Seconds(105));
    EXPECT_FALSE(keeper().isOn());
    EXPECT_TRUE(tickTimers().empty());
    EXPECT_TRUE(tickTimers().empty());
    EXPECT_TRUE(changeTimers().empty());
    EXPECT_EQ(keeper().lastChangedBy(), "timer");
    EXPECT_EQ(posted("Your computer can sleep again"), 1);
    EXPECT_EQ(platform.notifications.posted().back().body, "Nocturo's timer ended.");
    // The published state has to agree with the keeper after an end that nobody asked for.
    ASSERT_TRUE(state().has_value());
    EXPECT_FALSE(state()->active);
    EXPECT_EQ(state()->lastChangedBy, "timer");
}

TEST_F(SessionKeeperTimingTest, ScreenPartEndsInsideTheSession) {
    const Session session{.startedAt = kStart,
                          .awakeUntil = kStart + Seconds(4 * 3600),
                          .screenUntil = kStart + Seconds(2 * 3600),
                          .screenUntilOff = false};
    ASSERT_TRUE(keeper().putInForce(session, {.who = "menu bar", .choice = "4h"}).ok());
    EXPECT_EQ(displayHolds().size(), 1u);
    // With two ends ahead, the single change timer aims at the nearer one, the screen's at two
    // hours.
    EXPECT_EQ(changeTimers().at(0).due, kStart + Seconds(2 * 3600));

    platform.loop.advance(Seconds(2 * 3600));
    ASSERT_TRUE(keeper().isOn());
    // Only the screen part is cleared. The awake end and the start stay as they were, so the
    // session continues rather than starting anew.
    EXPECT_EQ(keeper().session().get()->screenUntil, std::nullopt);
    EXPECT_EQ(keeper().session().get()->awakeUntil, session.awakeUntil);
    EXPECT_EQ(keeper().session().get()->startedAt, kStart);
    EXPECT_EQ(keeper().displayedMode(), Mode::lockScreen);
    // What remains no longer matches the panel choice "4h", so the choice is dropped, but the
    // change is still credited to whoever started the session and not to "timer".
    EXPECT_EQ(keeper().activeChoice().get(), std::nullopt);
    EXPECT_EQ(keeper().lastChangedBy(), "menu bar");
    EXPECT_TRUE(displayHolds().empty());
    ASSERT_EQ(systemHolds().size(), 1u);
    // Two hours remain, so the hold asks for 7200 + 5 = 7205 s. The five extra seconds put its own
    // timeout after the change timer's due time.
    EXPECT_EQ(systemHolds()[0].properties.timeout, Seconds(2 * 3600 + 5));

    ASSERT_EQ(platform.notifications.posted().size(), 1u);
    EXPECT_EQ(platform.notifications.posted()[0].title, "Your screen can lock again");
    EXPECT_EQ(platform.notifications.posted()[0].body,
              "Nocturo is still on. Your computer stays awake until 2:00 PM.");
    // The timer is set again for the second end, still counted from the start of the session.
    ASSERT_EQ(changeTimers().size(), 1u);
    EXPECT_EQ(changeTimers()[0].due, kStart + Seconds(4 * 3600));
}

TEST_F(SessionKeeperTimingTest, ScreenPartOfAnEndlessSessionSaysUntilYouTurnItOff) {
    const Session session{.startedAt = kStart,
                          .awakeUntil = std::nullopt,
                          .screenUntil = kStart + Seconds(600),
                          .screenUntilOff = false};
    // No awake end is given, so the screen's end after 600 s is the only moment to wait for. Once
    // it has passed, neither a change timer nor a tick may remain.
    ASSERT_TRUE(keeper().putInForce(session, {.who = "Codex"}).ok());
    platform.loop.advance(Seconds(600));
    EXPECT_TRUE(keeper().isOn());
    EXPECT_EQ(platform.notifications.posted().at(0).body,
              "Nocturo is still on. Your computer stays awake until you turn it off.");
    EXPECT_EQ(keeper().lastChangedBy(), "Codex");
    EXPECT_TRUE(changeTimers().empty());
    EXPECT_TRUE(tickTimers().empty());
}

TEST_F(SessionKeeperTimingTest, ScreenEndThatCannotBeAppliedStillEndsTheSessionOnTime) {
    const Session session{.startedAt = kStart,
                          .awakeUntil = kStart + Seconds(4 * 3600),
                          .screenUntil = kStart + Seconds(2 * 3600),
                          .screenUntilOff = false};
    ASSERT_TRUE(keeper().putInForce(session, {.who = "menu bar", .choice = "4h"}).ok());
    // Refusing only now lets the session start normally. What fails is the system hold needed at
    // two hours, when the screen part ends.
    platform.power.refuse(HoldKind::system);

    platform.loop.advance(Seconds(2 * 3600));
    // The failed switch leaves the session exactly as it was, with a screen end that has now been
    // reached.
    EXPECT_EQ(keeper().session().get(), session);
    EXPECT_EQ(keeper().problem().get(), "Couldn't keep your computer awake. Try again.");
    EXPECT_EQ(posted("Your screen can lock again"), 1);
    // The next timer must skip the screen end already reached and aim at four hours. Otherwise the
    // session would miss its own end.
    ASSERT_EQ(changeTimers().size(), 1u);
    EXPECT_EQ(changeTimers()[0].due, kStart + Seconds(4 * 3600));

    // The refusal is still in place, yet the end must work, because stopping takes no new hold.
    platform.loop.advance(Seconds(2 * 3600));
    EXPECT_FALSE(keeper().isOn());
    EXPECT_EQ(posted("Your computer can sleep again"), 1);
    EXPECT_TRUE(platform.power.held().empty());
}

TEST_F(SessionKeeperTimingTest, EndlessSessionWithEndlessScreenHasNoTimers) {
    // The mode is selected first so that the session starts with the screen on. With neither part
    // limited, there is nothing to count down or to change.
    keeper().select(Mode::screenOn);
    startFor("forever");
    EXPECT_TRUE(tickTimers().empty());
    EXPECT_TRUE(changeTimers().empty());
    EXPECT_TRUE(tickTimers().empty());
}

TEST_F(SessionKeeperTimingTest, WakeAfterTheEndStopsAtOnceAndScansTheMailbox) {
    ASSERT_TRUE(ask(test::onRequest(now(), Seconds(3600))).has_value());
    // The session had one hour and the sleep lasts two, so the change timer is an hour overdue
    // when the wake arrives.
    platform.loop.sleep(Seconds(2 * 3600));
    // The request is issued after the sleep and only placed in the mailbox, with no watcher event,
    // so the wake itself has to find it.
    const Request waiting = drop(test::onRequest(now(), Seconds(600), Mode::lockScreen, "codex"));

    platform.workspace.fireWake();
    // The request waiting in the mailbox was answered after the stop and started anew.
    EXPECT_EQ(posted("Your computer can sleep again"), 1);
    EXPECT_TRUE(answered(waiting));
    EXPECT_EQ(keeper().attribution().get(), "Started by Codex");

    // The overdue change timer of the old session was cancelled by the stop.
    platform.loop.drain();
    EXPECT_EQ(posted("Your computer can sleep again"), 1);
}

TEST_F(SessionKeeperTimingTest, OverdueTimerFirstThenWakeOnlyScans) {
    startFor("1h");
    platform.loop.sleep(Seconds(2 * 3600));
    // Here the overdue timer runs before the wake event, the reverse of the test above. The wake
    // then finds no session and must not announce the end again.
    platform.loop.drain();
    EXPECT_FALSE(keeper().isOn());
    platform.workspace.fireWake();
    EXPECT_EQ(posted("Your computer can sleep again"), 1);
    EXPECT_FALSE(keeper().isOn());
}

TEST_F(SessionKeeperTimingTest, WakeWithTimeLeftTakesFreshHolds) {
    ASSERT_TRUE(ask(test::onRequest(now(), Seconds(3600))).has_value());
    // The id is kept to prove that the wake replaces the hold instead of extending the old one.
    const std::uint32_t before = systemHolds().at(0).id;
    platform.loop.sleep(Seconds(20 * 60));

    platform.workspace.fireWake();
    ASSERT_EQ(systemHolds().size(), 1u);
    EXPECT_NE(systemHolds()[0].id, before);
    // Exactly one release: none would leak the old hold, and two would release it twice.
    EXPECT_EQ(platform.power.releaseCount(before), 1);
    // Of 60 minutes, 20 were slept through, so the fresh hold asks for 2400 + 5 = 2405 s, while
    // the session's end stays at its original time.
    EXPECT_EQ(systemHolds()[0].properties.timeout, Seconds(40 * 60 + 5));
    EXPECT_EQ(systemHolds()[0].properties.details, "Started by Claude Code");
    EXPECT_EQ(keeper().lastChangedBy(), "Claude Code");
    EXPECT_EQ(keeper().now().get(), now());
    EXPECT_EQ(changeTimers().at(0).due, kStart + Seconds(3600));
}

TEST_F(SessionKeeperTimingTest, WakeKeepsThePanelsChoice) {
    startFor("1h");
    // Unlike the end of a screen part, taking fresh holds after a wake leaves the session the
    // same, so the choice and its author stay.
    platform.loop.sleep(Seconds(60));
    platform.workspace.fireWake();
    EXPECT_EQ(keeper().activeChoice().get(), "1h");
    EXPECT_EQ(keeper().lastChangedBy(), "menu bar");
}

TEST_F(SessionKeeperTimingTest, OpeningThePanelRefreshesScansAndWritesState) {
    noxa::testing::AgentTestHome home;
    const noxa::AgentConnector connector =
        home.connector(home / "Nocturo.app/Contents/Helpers/noxa");
    AgentsModel agents(connector, platform.loop, platform.defaults, platform.log);
    useUpdater();
    // SetUp has already called startServing(), but before useUpdater(). The panel comes after both
    // calls because it takes its parts from app.
    app->startServing();
    PanelModel panel(app->panelParts(&agents), platform.loop, platform.defaults);
    // The starting point: without a .codex folder Codex counts as not installed. The folder made
    // next must show up only through the scan that opening the panel starts.
    EXPECT_EQ(agents.statuses().get().at(noxa::Agent::codex), noxa::AgentStatus::notInstalled);
    home.makeFolder(".codex");
    platform.loop.sleep(Seconds(42));
    platform.lid.setHint(noxa::LidHint::keepOpen);
    platform.loginItems.setStatus(LoginItemStatus::enabled);
    const Request waiting = drop(test::onRequest(now(), Seconds(600)));
    // With the file gone, a state found after opened() can only have been written by it.
    removeStateFile();

    panel.opened();
    EXPECT_EQ(keeper().now().get(), kStart + Seconds(42));
    EXPECT_EQ(agents.statuses().get().at(noxa::Agent::codex), noxa::AgentStatus::notConnected);
    EXPECT_EQ(updater.staleChecks(), 1);
    EXPECT_EQ(keeper().lid().get(), noxa::LidHint::keepOpen);
    EXPECT_TRUE(app->loginItem.on().get());
    EXPECT_TRUE(answered(waiting));
    ASSERT_TRUE(state().has_value());
    EXPECT_EQ(state()->lid, noxa::LidHint::keepOpen);

    // Nothing changed since: the state file is still written.
    removeStateFile();
    panel.opened();
    EXPECT_TRUE(stateFileExists());
}

}  // namespace
}  // namespace nocturo
