// Other programs' holds in the session keeper: read when the panel opens, when a request arrives
// and with the mailbox's health check, never in between, and carried by the state file and replies.
#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/AppFixture.h"

namespace nocturo {
namespace {

using noxa::OtherHold;
using noxa::Seconds;

const std::vector<OtherHold> firefox{{.who = "Firefox", .why = "Playing video", .what = "sleep"}};
const std::vector<OtherHold> both{{.who = "Firefox", .why = "Playing video", .what = "sleep"},
                                  {.who = "GNOME Software", .why = std::nullopt, .what = "sleep"}};

struct SessionKeeperOtherHoldsTest : test::AppFixture {
    SessionKeeperOtherHoldsTest() {
        platform.otherHolds.holds = firefox;
        app->startServing();
    }
    int reads() const { return platform.otherHolds.reads; }
};

TEST_F(SessionKeeperOtherHoldsTest, TheFirstStateCarriesThemAndNothingReadsThemUnasked) {
    EXPECT_EQ(keeper().otherHolds().get(), firefox);
    ASSERT_TRUE(state());
    EXPECT_EQ(state()->otherHolds, firefox);
    const int before = reads();
    platform.otherHolds.holds = both;
    // A running session's countdown ticks, and no tick reads them.
    startFor("2h");
    platform.loop.advance(Seconds(29));
    EXPECT_EQ(reads(), before);
    EXPECT_EQ(state()->otherHolds, firefox);
}

TEST_F(SessionKeeperOtherHoldsTest, OpeningThePanelReadsThemAndNotifiesOnlyOnAChange) {
    int notified = 0;
    auto listening = keeper().addListener([&] { ++notified; });
    platform.otherHolds.holds = both;
    openPanel();
    EXPECT_EQ(keeper().otherHolds().get(), both);
    EXPECT_EQ(state()->otherHolds, both);
    platform.otherHolds.holds = {};
    openPanel();
    EXPECT_TRUE(keeper().otherHolds().get().empty());
    EXPECT_TRUE(state()->otherHolds.empty());
    EXPECT_EQ(notified, 2);
}

TEST_F(SessionKeeperOtherHoldsTest, EveryRequestReadsThemForItsReplyAndTheStateFile) {
    platform.otherHolds.holds = both;
    const auto started = ask(test::onRequest(now(), Seconds(7200)));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->state.otherHolds, both);
    // A request that changes nothing still brings the state file up to date.
    platform.otherHolds.holds = {};
    const auto covered = ask(test::onRequest(now(), Seconds(3600)));
    ASSERT_TRUE(covered);
    EXPECT_TRUE(covered->state.otherHolds.empty());
    EXPECT_TRUE(state()->otherHolds.empty());
    EXPECT_EQ(covered->message.find("keeping it awake"), std::string::npos);
}

TEST_F(SessionKeeperOtherHoldsTest, ARequestIsAnsweredAtOnceAndTheStateFileFollowsTheReading) {
    platform.otherHolds.answerAtOnce = false;
    platform.otherHolds.holds = both;
    const auto reply = ask(test::onRequest(now(), Seconds(7200)));
    ASSERT_TRUE(reply);
    // The reading is under way: the reply tells the last list, and a second request starts no
    // second reading.
    EXPECT_EQ(reply->state.otherHolds, firefox);
    ASSERT_TRUE(ask(test::onRequest(now(), Seconds(3600))));
    EXPECT_EQ(platform.otherHolds.waiting(), 1u);
    platform.otherHolds.answer();
    EXPECT_EQ(keeper().otherHolds().get(), both);
    EXPECT_EQ(state()->otherHolds, both);
}

TEST_F(SessionKeeperOtherHoldsTest, AReadingThatComesAfterTheKeeperIsGoneDoesNothing) {
    platform.otherHolds.answerAtOnce = false;
    openPanel();
    app.reset();
    platform.otherHolds.answer();
    EXPECT_EQ(platform.otherHolds.waiting(), 0u);
}

TEST_F(SessionKeeperOtherHoldsTest, TheHealthCheckReadsThem) {
    const int before = reads();
    platform.otherHolds.holds = both;
    platform.loop.advance(Seconds(30) + MailboxServer::healthTolerance);
    EXPECT_EQ(reads(), before + 1);
    EXPECT_EQ(state()->otherHolds, both);
}

TEST_F(SessionKeeperOtherHoldsTest, TheHealthCheckComesAsOftenAsTheTimingsSay) {
    SessionKeeper quickKeeper(platform.sessionServices(calendar));
    RequestServices services = platform.requestServices(noxa::Mailbox(temp.path() + "/quick"));
    services.timings = noxa::Timings::parse("health=2");
    AgentRequests quick(quickKeeper, std::move(services));
    quick.start();
    const int before = reads();
    platform.otherHolds.holds = both;
    platform.loop.advance(Seconds(2));
    EXPECT_EQ(reads(), before + 1);
    EXPECT_EQ(quickKeeper.otherHolds().get(), both);
}

}  // namespace
}  // namespace nocturo
