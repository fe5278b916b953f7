/*
 * Drives a serving controller through fake time and checks when its sessions end, how often the
 * countdown ticks and what a wake or an opened panel brings up to date. A session has one change
 * timer, set to its next end (screen part or whole session), and a tick timer that speeds up near
 * the end. Advancing the fake loop runs timers as they fall due, while its sleep only moves the
 * clock and leaves them overdue until the loop is drained. The tests use that difference to choose
 * whether the timer or the wake comes first.
 */
#include <gtest/gtest.h>

#include "AgentTestHome.h"
#include "AwakeController.h"
#include "ControllerFixture.h"

namespace nocturo {
namespace {

using noxa::Mode;
using noxa::Request;
using noxa::Seconds;
using noxa::Session;
using test::kStart;

struct ControllerTimingTest : test::ControllerFixture {
    void SetUp() override { c().start(true); }

    // Counts notices by exact title over the whole test, so a count of 1 after a second event also
    // proves that the event posted nothing more.
    int posted(const std::string& title) const {
        int count = 0;
        for (const auto& p : platform.notifications.posted()) count += p.title == title ? 1 : 0;
        return count;
    }
};

// 90 seconds is below the two-minute threshold, so the fast tick applies from the start and no
// slow phase comes first.
TEST_F(ControllerTimingTest, ShortSessionTicksEverySecondFromTheStart) {
    ASSERT_EQ(c().start("90s"), std::nullopt);
    EXPECT_EQ(c().tickInterval(), Seconds(1));
    ASSERT_EQ(tickTimers().size(), 1u);
    EXPECT_EQ(tickTimers()[0].tolerance, Seconds(0.1));
    ASSERT_EQ(changeTimers().size(), 1u);
    EXPECT_EQ(changeTimers()[0].due, kStart + Seconds(90));
    EXPECT_EQ(changeTimers()[0].tolerance, Seconds(0.2));
}

TEST_F(ControllerTimingTest, LongSessionTicksSlowlyThenFastThenStops) {
    ASSERT_EQ(c().start("3h"), std::nullopt);
    EXPECT_EQ(c().tickInterval(), Seconds(15));
    EXPECT_EQ(tickTimers().at(0).tolerance, Seconds(2));

    int nowChanges = 0;
    auto listening = c().now().addListener([&] { ++nowChanges; });
    // 10680 s at one tick every 15 s makes 712 ticks. The 3 hours are 10800 s, so exactly 120 s
    // remain, and the switch to the fast tick needs less than that.
    platform.loop.advance(Seconds(10680));  // 120 s left: not yet below the threshold
    EXPECT_EQ(c().tickInterval(), Seconds(15));
    EXPECT_EQ(nowChanges, 712);
    EXPECT_EQ(c().now().get(), kStart + Seconds(10680));

    // The interval is chosen anew on a tick, so the switch comes with the next slow one, at 105 s
    // left and not at 119.
    platform.loop.advance(Seconds(15));  // 105 s left
    EXPECT_EQ(c().tickInterval(), Seconds(1));
    EXPECT_EQ(tickTimers().at(0).tolerance, Seconds(0.1));
    EXPECT_TRUE(c().isOn());

    // The change timer ends the session at 10800 s. Both timers must go with it, and the end is
    // credited to the timer instead of whoever started the session.
    platform.loop.advance(Seconds(105));
    EXPECT_FALSE(c().isOn());
    EXPECT_EQ(c().tickInterval(), Seconds(0));
    EXPECT_TRUE(tickTimers().empty());
    EXPECT_TRUE(changeTimers().empty());
    EXPECT_EQ(c().lastChangedBy(), "timer");
    EXPECT_EQ(posted("Your computer can sleep again"), 1);
    EXPECT_EQ(platform.notifications.posted().back().body, "Nocturo's timer ended.");
    ASSERT_TRUE(state().has_value());
    EXPECT_FALSE(state()->active);
    EXPECT_EQ(state()->lastChangedBy, "timer");
}

TEST_F(ControllerTimingTest, ScreenPartEndsInsideTheSession) {
    const Session session{.startedAt = kStart,
                          .awakeUntil = kStart + Seconds(4 * 3600),
                          .screenUntil = kStart + Seconds(2 * 3600),
                          .screenUntilOff = false};
    ASSERT_TRUE(c().apply(session, "menu bar", "4h"));
    EXPECT_EQ(displayHolds().size(), 1u);
    // Of the two ends the earlier one gets the timer. The end of the session is armed only after
    // the screen part is over.
    EXPECT_EQ(changeTimers().at(0).due, kStart + Seconds(2 * 3600));

    platform.loop.advance(Seconds(2 * 3600));
    ASSERT_TRUE(c().isOn());
    // Only the screen part is taken out of the session; its start and its end stay. The panel's
    // choice is cleared, because "4h" no longer describes what runs, but the credit stays with the
    // menu bar and doesn't pass to the timer.
    EXPECT_EQ(c().session().get()->screenUntil, std::nullopt);
    EXPECT_EQ(c().session().get()->awakeUntil, session.awakeUntil);
    EXPECT_EQ(c().session().get()->startedAt, kStart);
    EXPECT_EQ(c().displayedMode(), Mode::lockScreen);
    EXPECT_EQ(c().activeChoice().get(), std::nullopt);
    EXPECT_EQ(c().lastChangedBy(), "menu bar");
    EXPECT_TRUE(displayHolds().empty());
    ASSERT_EQ(systemHolds().size(), 1u);
    // The system hold is taken anew for the time left, 2 hours, plus 5 s. The margin lets the
    // controller's own timer end the session before the hold can run out by itself.
    EXPECT_EQ(systemHolds()[0].properties.timeout, Seconds(2 * 3600 + 5));

    ASSERT_EQ(platform.notifications.posted().size(), 1u);
    EXPECT_EQ(platform.notifications.posted()[0].title, "Your screen can lock again");
    EXPECT_EQ(platform.notifications.posted()[0].body,
              "Nocturo is still on. Your computer stays awake until 2:00 PM.");
    ASSERT_EQ(changeTimers().size(), 1u);
    EXPECT_EQ(changeTimers()[0].due, kStart + Seconds(4 * 3600));
}

TEST_F(ControllerTimingTest, ScreenPartOfAnEndlessSessionSaysUntilYouTurnItOff) {
    const Session session{.startedAt = kStart,
                          .awakeUntil = std::nullopt,
                          .screenUntil = kStart + Seconds(600),
                          .screenUntilOff = false};
    ASSERT_TRUE(c().apply(session, "Codex", std::nullopt));
    // With the screen part over, no end is left to wait for or count down to, so neither a change
    // timer nor a tick remains and the notice names no time.
    platform.loop.advance(Seconds(600));
    EXPECT_TRUE(c().isOn());
    EXPECT_EQ(platform.notifications.posted().at(0).body,
              "Nocturo is still on. Your computer stays awake until you turn it off.");
    EXPECT_EQ(c().lastChangedBy(), "Codex");
    EXPECT_TRUE(changeTimers().empty());
    EXPECT_EQ(c().tickInterval(), Seconds(0));
}

TEST_F(ControllerTimingTest, ScreenEndThatCannotBeAppliedStillEndsTheSessionOnTime) {
    const Session session{.startedAt = kStart,
                          .awakeUntil = kStart + Seconds(4 * 3600),
                          .screenUntil = kStart + Seconds(2 * 3600),
                          .screenUntilOff = false};
    ASSERT_TRUE(c().apply(session, "menu bar", "4h"));
    // Refused only now, after the session has its holds, so the failure hits the change at the end
    // of the screen part and not the start.
    platform.power.refuse(HoldKind::system);

    platform.loop.advance(Seconds(2 * 3600));
    // The failed change leaves the old session in place, with a screen end that has now been
    // reached. The timer must skip that end and go to the 4-hour one, or it would fire again at
    // once.
    EXPECT_EQ(c().session().get(), session);
    EXPECT_EQ(c().problem().get(), "Couldn't keep your computer awake. Try again.");
    EXPECT_EQ(posted("Your screen can lock again"), 1);
    ASSERT_EQ(changeTimers().size(), 1u);
    EXPECT_EQ(changeTimers()[0].due, kStart + Seconds(4 * 3600));

    // Stopping needs no new hold, so it works although the system hold is still refused.
    platform.loop.advance(Seconds(2 * 3600));
    EXPECT_FALSE(c().isOn());
    EXPECT_EQ(posted("Your computer can sleep again"), 1);
    EXPECT_TRUE(platform.power.held().empty());
}

TEST_F(ControllerTimingTest, EndlessSessionWithEndlessScreenHasNoTimers) {
    // The mode must be chosen before the start: it makes the screen part as endless as the
    // session, which leaves no end to arm a timer for.
    c().select(Mode::screenOn);
    ASSERT_EQ(c().start("forever"), std::nullopt);
    EXPECT_FALSE(c().hasChangeTimer());
    EXPECT_EQ(c().tickInterval(), Seconds(0));
    EXPECT_TRUE(changeTimers().empty());
    EXPECT_TRUE(tickTimers().empty());
}

TEST_F(ControllerTimingTest, WakeAfterTheEndStopsAtOnceAndScansTheMailbox) {
    ASSERT_TRUE(c().handle(test::onRequest(now(), Seconds(3600))).has_value());
    platform.loop.sleep(Seconds(2 * 3600));
    // Dropped without an event, so only the scan made on waking can find it.
    const Request waiting = drop(test::onRequest(now(), Seconds(600), Mode::lockScreen, "codex"));

    platform.workspace.fireWake();
    // The request waiting in the mailbox was answered after the stop and started anew.
    EXPECT_EQ(posted("Your computer can sleep again"), 1);
    EXPECT_TRUE(answered(waiting));
    // "Started" and not "Extended" proves the order: the overdue session was stopped before the
    // mailbox was scanned.
    EXPECT_EQ(c().attribution().get(), "Started by Codex");

    // The overdue change timer of the old session was cancelled by the stop.
    platform.loop.drain();
    EXPECT_EQ(posted("Your computer can sleep again"), 1);
}

TEST_F(ControllerTimingTest, OverdueTimerFirstThenWakeOnlyScans) {
    ASSERT_EQ(c().start("1h"), std::nullopt);
    platform.loop.sleep(Seconds(2 * 3600));
    // Here the overdue timer runs before the wake and ends the session. The wake then finds
    // nothing to stop and must not post a second notice.
    platform.loop.drain();
    EXPECT_FALSE(c().isOn());
    platform.workspace.fireWake();
    EXPECT_EQ(posted("Your computer can sleep again"), 1);
    EXPECT_FALSE(c().isOn());
}

TEST_F(ControllerTimingTest, WakeWithTimeLeftTakesFreshHolds) {
    ASSERT_TRUE(c().handle(test::onRequest(now(), Seconds(3600))).has_value());
    const std::uint32_t before = systemHolds().at(0).id;
    platform.loop.sleep(Seconds(20 * 60));

    platform.workspace.fireWake();
    ASSERT_EQ(systemHolds().size(), 1u);
    // A wake replaces the hold even though the session goes on. The new timeout counts from now:
    // 60 minutes less 20 asleep leaves 40, plus the 5 s margin. The old hold is released exactly
    // once.
    EXPECT_NE(systemHolds()[0].id, before);
    EXPECT_EQ(platform.power.releaseCount(before), 1);
    EXPECT_EQ(systemHolds()[0].properties.timeout, Seconds(40 * 60 + 5));
    EXPECT_EQ(systemHolds()[0].properties.details, "Started by Claude Code");
    EXPECT_EQ(c().lastChangedBy(), "Claude Code");
    EXPECT_EQ(c().now().get(), now());
    EXPECT_EQ(changeTimers().at(0).due, kStart + Seconds(3600));
}

// Taking the holds anew must not look like a new start: the panel's choice and the credit survive
// it.
TEST_F(ControllerTimingTest, WakeKeepsThePanelsChoice) {
    ASSERT_EQ(c().start("1h"), std::nullopt);
    platform.loop.sleep(Seconds(60));
    platform.workspace.fireWake();
    EXPECT_EQ(c().activeChoice().get(), "1h");
    EXPECT_EQ(c().lastChangedBy(), "menu bar");
}

TEST_F(ControllerTimingTest, OpeningThePanelRefreshesScansAndWritesState) {
    noxa::testing::AgentTestHome home;
    ControllerServices services = platform.services(mailbox, calendar);
    services.agentConnector = home.connector(home / "Nocturo.app/Contents/Helpers/noxa");
    // The old controller goes first, so that two never serve the same mailbox at once.
    controller.reset();
    controller = std::make_unique<AwakeController>(std::move(services));
    c().start(true);
    ASSERT_NE(c().agents(), nullptr);
    EXPECT_EQ(c().agents()->statuses().get().at(noxa::Agent::codex),
              noxa::AgentStatus::notInstalled);
    home.makeFolder(".codex");
    platform.loop.sleep(Seconds(42));
    platform.lid.setHint(noxa::LidHint::keepOpen);
    platform.loginItems.setStatus(LoginItemStatus::enabled);
    const Request waiting = drop(test::onRequest(now(), Seconds(600)));
    // Removed so that the file can only be there again if opening the panel writes it.
    removeStateFile();

    c().panelOpened();
    EXPECT_EQ(c().now().get(), kStart + Seconds(42));
    EXPECT_EQ(c().agents()->statuses().get().at(noxa::Agent::codex),
              noxa::AgentStatus::notConnected);
    EXPECT_EQ(c().lid().get(), noxa::LidHint::keepOpen);
    EXPECT_TRUE(c().loginItemOn().get());
    EXPECT_TRUE(answered(waiting));
    ASSERT_TRUE(state().has_value());
    EXPECT_EQ(state()->lid, noxa::LidHint::keepOpen);

    // Nothing changed since: the state file is still written.
    removeStateFile();
    c().panelOpened();
    EXPECT_TRUE(stateFileExists());
}

}  // namespace
}  // namespace nocturo
