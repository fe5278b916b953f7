// The session keeper: the panel's starts, the mode switch, turning off, the holds behind a
// session, the listeners, the lid and the state file.
#include "engine/SessionKeeper.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/Messages.h"
#include "core/TimeParser.h"
#include "tests/engine/AppFixture.h"

namespace nocturo {
namespace {

using noxa::Mode;
using noxa::ReplyCode;
using noxa::Request;
using noxa::Seconds;
using test::kStart;

// Each test starts with an app that already serves, which is why the state file exists before any
// session is started.
struct SessionKeeperTest : test::AppFixture {
    void SetUp() override { app->startServing(); }
};

// The state file tells only what is held: without the display hold the screen part is left out,
// and the session itself keeps it, to be told again once the hold is back.
TEST_F(SessionKeeperTest, ALostDisplayHoldLeavesTheScreenPartOutOfTheStateUntilItIsBack) {
    // A screen session takes two holds, one for the system and one for the display, so that each
    // can be lost on its own below.
    ASSERT_EQ(handle(test::onRequest(now(), Seconds(3600), Mode::screenOn)).code, ReplyCode::ok);
    const std::uint32_t display = displayHolds().at(0).id;
    ASSERT_TRUE(state()->screenUntil);

    platform.power.lose(systemHolds().at(0).id);  // the system part does not touch the screen
    EXPECT_TRUE(keeper().screenHeld().get());
    platform.power.regain(systemHolds().at(0).id);

    platform.power.lose(display);
    EXPECT_FALSE(keeper().screenHeld().get());
    EXPECT_TRUE(state()->active);
    EXPECT_EQ(state()->screenUntil, std::nullopt);
    EXPECT_FALSE(state()->screenUntilOff);
    EXPECT_EQ(state()->awakeUntil, kStart + Seconds(3600));
    EXPECT_TRUE(keeper().session().get()->screenUntil);  // still asked for
    // A reply carries the same state.
    EXPECT_EQ(handle(test::onRequest(now(), Seconds(60))).state.screenUntil, std::nullopt);

    platform.power.regain(display);
    EXPECT_TRUE(keeper().screenHeld().get());
    // The end comes back from the session, not from a new count: it is still one hour after the
    // start, and the 60-second request in between did not shorten it.
    EXPECT_EQ(state()->screenUntil, kStart + Seconds(3600));

    platform.power.lose(display);
    keeper().turnOff("menu bar", false);  // no hold, nothing lost
    EXPECT_TRUE(keeper().screenHeld().get());
}

// Replacing a session is all or nothing. The new system hold is taken while the old one is still
// held; when the display hold is then refused, the new one is released and the old session, its
// choice and its hold stay as they were. Releasing the old hold first would leave the computer
// free to sleep after a failed request.
TEST_F(SessionKeeperTest, FailedDisplayHoldLeavesTheSessionAndGivesBackTheNewSystemHold) {
    startFor("1h");
    const noxa::Session before = *keeper().session().get();
    const std::uint32_t runningHold = systemHolds()[0].id;
    platform.power.refuse(HoldKind::display);

    const noxa::Reply reply = handle(test::onRequest(now(), Seconds(2 * 3600), Mode::screenOn));
    EXPECT_EQ(reply.code, ReplyCode::notRunning);
    EXPECT_EQ(reply.message, "Couldn't keep your screen on. Try again.");
    EXPECT_EQ(keeper().problem().get(), "Couldn't keep your screen on. Try again.");
    EXPECT_EQ(keeper().session().get(), before);
    EXPECT_EQ(keeper().activeChoice().get(), "1h");
    ASSERT_EQ(systemHolds().size(), 1u);
    EXPECT_EQ(systemHolds()[0].id, runningHold);
    // The last hold created is the system hold of the failed attempt; its single release shows
    // that it did not leak.
    const std::uint32_t justTaken = platform.power.created().back().id;
    EXPECT_NE(justTaken, runningHold);
    EXPECT_EQ(platform.power.releaseCount(justTaken), 1);
    EXPECT_TRUE(platform.log.contains(
        "power", LogLevel::error,
        "Could not create PreventUserIdleDisplaySleep assertion: -536870199"));

    // The next success clears the problem.
    platform.power.allow(HoldKind::display);
    handle(test::onRequest(now(), Seconds(2 * 3600), Mode::screenOn));
    EXPECT_EQ(keeper().problem().get(), std::nullopt);
}

// The extra seconds put the hold's own timeout after the session's end: ten minutes are 600
// seconds, and the hold gets 605. A session without an end gets a hold without a timeout, and it
// replaces the earlier hold instead of adding a second one.
TEST_F(SessionKeeperTest, HoldTimeoutsCountTheRemainingTimePlusFiveSeconds) {
    startFor("10m");
    EXPECT_EQ(systemHolds().at(0).properties.timeout, Seconds(605));

    startFor("forever");
    EXPECT_FALSE(systemHolds().at(0).properties.timeout.has_value());
    EXPECT_EQ(systemHolds().at(0).properties.name, "Nocturo: Computer awake until turned off");
    EXPECT_EQ(systemHolds().size(), 1u);
}

// A panel start replaces what runs, even with an earlier end: five hours become two. The
// remembered choice follows timed starts only, so "forever" becomes the active choice but leaves
// "2h" stored.
TEST_F(SessionKeeperTest, PanelStartReplacesAndRemembersTimedChoices) {
    handle(test::onRequest(now(), Seconds(5 * 3600)));
    startFor("2h");  // the panel may shorten
    EXPECT_EQ(keeper().session().get()->awakeUntil, kStart + Seconds(7200));
    EXPECT_EQ(keeper().activeChoice().get(), "2h");
    EXPECT_EQ(keeper().attribution().get(), std::nullopt);
    EXPECT_EQ(keeper().lastChangedBy(), "menu bar");
    EXPECT_EQ(platform.defaults.text("lastTimedChoice"), "2h");

    startFor("forever");
    EXPECT_EQ(keeper().activeChoice().get(), "forever");
    EXPECT_EQ(platform.defaults.text("lastTimedChoice"), "2h");
}

TEST_F(SessionKeeperTest, UnreadablePanelTextChangesNothing) {
    const std::string text = "soon-ish";
    // The same text, time and calendar go to the parser directly, so the keeper's error can be
    // compared with the parser's own message instead of a copied sentence.
    auto expected = noxa::TimeParser::parse(text, now(), calendar);
    ASSERT_FALSE(expected.ok());
    const auto started = keeper().startFor(text);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), expected.error().message());
    EXPECT_FALSE(keeper().isOn());
    EXPECT_TRUE(platform.power.created().empty());
    EXPECT_FALSE(platform.defaults.contains("lastTimedChoice"));
}

TEST_F(SessionKeeperTest, PanelStartUsesTheDisplayedMode) {
    // With nothing running, choosing a mode only stores it; the holds are taken by the start that
    // follows.
    keeper().select(Mode::screenOn);
    EXPECT_EQ(keeper().selectedMode().get(), Mode::screenOn);
    EXPECT_FALSE(keeper().isOn());
    EXPECT_TRUE(platform.power.created().empty());

    startFor("forever");
    EXPECT_TRUE(keeper().session().get()->screenUntilOff);
    ASSERT_EQ(displayHolds().size(), 1u);
    EXPECT_FALSE(displayHolds()[0].properties.timeout.has_value());
}

TEST_F(SessionKeeperTest, SwitchingARunningSessionToScreenKeepsThePreset) {
    startFor("3h");
    // One minute is already covered by the three-hour session, so the request leaves its end and
    // its preset alone.
    handle(test::onRequest(now(), Seconds(60)));  // unchanged; attribution stays absent
    keeper().select(Mode::screenOn);
    EXPECT_EQ(keeper().activeChoice().get(), "3h");
    EXPECT_EQ(keeper().displayedMode(), Mode::screenOn);
    ASSERT_EQ(displayHolds().size(), 1u);
    // The display hold gets the time left in the session plus the five seconds: 3 * 3600 + 5 =
    // 10805.
    EXPECT_EQ(displayHolds()[0].properties.timeout, Seconds(3 * 3600 + 5));

    // Switching back gives up the display hold alone; the system hold and the session go on.
    keeper().select(Mode::lockScreen);
    EXPECT_TRUE(displayHolds().empty());
    EXPECT_EQ(systemHolds().size(), 1u);
    EXPECT_EQ(keeper().activeChoice().get(), "3h");
}

TEST_F(SessionKeeperTest, StopPostsOnlyWhenAskedAndSomethingRan) {
    struct Case {
        bool running;
        bool notify;
        bool posted;
    };
    // The last case needs a keeper that is off, and it gets one because each round ends with
    // turnOff. Asking for a notification is not enough there, since no session has ended.
    const Case cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(testing::Message() << "running " << cs.running << ", notify " << cs.notify);
        // Posts pile up over the rounds on one fake, so each round compares with the count from
        // before it.
        const std::size_t before = platform.notifications.posted().size();
        if (cs.running) {
            startFor("1h");
        }
        keeper().turnOff("menu bar", cs.notify);
        EXPECT_FALSE(keeper().isOn());
        EXPECT_EQ(keeper().selectedMode().get(), Mode::lockScreen);
        EXPECT_TRUE(platform.power.held().empty());
        EXPECT_EQ(platform.notifications.posted().size(), before + (cs.posted ? 1 : 0));
        if (cs.posted) {
            EXPECT_EQ(platform.notifications.posted().back().title,
                      "Your computer can sleep again");
            EXPECT_EQ(platform.notifications.posted().back().body, "Nocturo's timer ended.");
        }
    }
}

// An open-ended session has no timer whose end could be announced, so it does not ask. The first
// timed start asks, and the second adds no further request.
TEST_F(SessionKeeperTest, PermissionIsAskedOnceAndOnlyForTimedSessions) {
    startFor("forever");
    EXPECT_EQ(platform.notifications.authorizationRequests(), 0);
    startFor("1h");
    startFor("2h");
    EXPECT_EQ(platform.notifications.authorizationRequests(), 1);
}

// What a listener sees when it is called: the view draws from exactly this.
struct Seen {
    bool on;
    std::optional<std::string> problem;
    std::optional<std::string> choice;
    noxa::Mode mode;
    bool operator==(const Seen&) const = default;
};

TEST_F(SessionKeeperTest, EachActionNotifiesOnceWithItsWholeState) {
    app->startServing();
    // The failed start leaves a problem behind before the listener is added. The next start then
    // has to clear the problem and set the session in a single notification; two separate ones
    // would show up as two entries.
    platform.power.refuse(HoldKind::system);
    EXPECT_EQ(keeper().startFor("2h"), noxa::Status<std::string>(SessionKeeper::cannotKeepAwake()));
    platform.power.allow(HoldKind::system);

    std::vector<Seen> seen;
    auto listening = keeper().addListener([&] {
        seen.push_back({keeper().isOn(), keeper().problem().get(), keeper().activeChoice().get(),
                        keeper().displayedMode()});
    });
    // Taking the entries also empties the list, so each comparison covers just the action before
    // it, and exactly one entry means exactly one call.
    const auto take = [&] { return std::exchange(seen, {}); };

    startFor("2h");
    EXPECT_EQ(take(), (std::vector<Seen>{{true, std::nullopt, "2h", noxa::Mode::lockScreen}}));

    keeper().select(noxa::Mode::screenOn);
    EXPECT_EQ(take(), (std::vector<Seen>{{true, std::nullopt, "2h", noxa::Mode::screenOn}}));

    keeper().turnOff("menu bar", false);
    EXPECT_EQ(take(),
              (std::vector<Seen>{{false, std::nullopt, std::nullopt, noxa::Mode::lockScreen}}));

    keeper().turnOff("menu bar", false);  // nothing changes, nobody is told
    EXPECT_TRUE(take().empty());
}

TEST_F(SessionKeeperTest, LidChangeIsStoredAndWrittenOnlyWhenItDiffers) {
    int changes = 0;
    auto listening = keeper().addListener([&] { ++changes; });
    // With the file gone, a needless write would show, because the file would be there again.
    removeStateFile();
    platform.lid.firePowerSourceChanged();  // still not a laptop
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(stateFileExists());

    platform.lid.setHint(noxa::LidHint::keepOpen);
    platform.lid.firePowerSourceChanged();
    EXPECT_EQ(keeper().lid().get(), noxa::LidHint::keepOpen);
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(state().has_value());
    EXPECT_EQ(state()->lid, noxa::LidHint::keepOpen);
}

TEST_F(SessionKeeperTest, StateThatCannotBeWrittenIsLogged) {
    removeStateFile();
    std::filesystem::create_directory(mailbox.statePath());
    // A directory with something in it can be neither overwritten by a file nor removed like an
    // empty one, so writing the state has to fail.
    std::filesystem::create_directory(mailbox.statePath() + "/in-the-way");
    // Nothing is running here, and turning off still tries to write the state, which is what
    // brings out the error.
    keeper().turnOff("menu bar", false);
    const auto lines = platform.log.messages("session");
    ASSERT_FALSE(lines.empty());
    // Only the start of the line is compared, since the rest is the reason for the failure and may
    // differ between systems.
    EXPECT_EQ(lines.back().rfind("Could not write state: ", 0), 0u) << lines.back();
}

TEST_F(SessionKeeperTest, DestroyingThePartsGivesEverythingBack) {
    startFor("1h");
    // The fake platform outlives the app, so a timer, observer, subscription or watch left behind
    // would still be there to call into destroyed objects. The running session makes sure there is
    // a hold to give back.
    app.reset();
    EXPECT_TRUE(platform.power.held().empty());
    EXPECT_TRUE(platform.loop.timers().empty());
    EXPECT_EQ(platform.workspace.wakeObservers(), 0);
    EXPECT_EQ(platform.lid.subscriberCount(), 0);
    EXPECT_EQ(platform.watcher.openWatches(mailbox.requestsDirectory()), 0);
}

}  // namespace
}  // namespace nocturo
