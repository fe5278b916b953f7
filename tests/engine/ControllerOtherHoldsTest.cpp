// Other programs' holds in the controller: read when the panel opens, when a request arrives and
// with the mailbox's health check, never in between, and carried by the state file and replies.
#include <gtest/gtest.h>

#include <vector>

#include "ControllerFixture.h"

namespace nocturo {
namespace {

using noxa::OtherHold;
using noxa::Seconds;

const std::vector<OtherHold> firefox{{.who = "Firefox", .why = "Playing video", .what = "sleep"}};
const std::vector<OtherHold> both{{.who = "Firefox", .why = "Playing video", .what = "sleep"},
                                  {.who = "GNOME Software", .why = std::nullopt, .what = "sleep"}};

struct ControllerOtherHoldsTest : test::ControllerFixture {
    ControllerOtherHoldsTest() {
        platform.otherHolds.holds = firefox;
        c().start(true);
    }
    int reads() const { return platform.otherHolds.reads; }
};

TEST_F(ControllerOtherHoldsTest, TheFirstStateCarriesThemAndNothingReadsThemUnasked) {
    EXPECT_EQ(c().otherHolds().get(), firefox);
    ASSERT_TRUE(state());
    EXPECT_EQ(state()->otherHolds, firefox);
    const int before = reads();
    platform.otherHolds.holds = both;
    // A running session's countdown ticks, and no tick reads them.
    ASSERT_FALSE(c().start("2h"));
    platform.loop.advance(Seconds(29));
    EXPECT_EQ(reads(), before);
    EXPECT_EQ(state()->otherHolds, firefox);
}

TEST_F(ControllerOtherHoldsTest, OpeningThePanelReadsThemAndNotifiesOnlyOnAChange) {
    int notified = 0;
    auto listening = c().addListener([&] { ++notified; });
    platform.otherHolds.holds = both;
    c().panelOpened();
    EXPECT_EQ(c().otherHolds().get(), both);
    EXPECT_EQ(state()->otherHolds, both);
    platform.otherHolds.holds = {};
    c().panelOpened();
    EXPECT_TRUE(c().otherHolds().get().empty());
    EXPECT_TRUE(state()->otherHolds.empty());
    EXPECT_EQ(notified, 2);
}

TEST_F(ControllerOtherHoldsTest, EveryRequestReadsThemForItsReplyAndTheStateFile) {
    platform.otherHolds.holds = both;
    const auto started = c().handle(test::onRequest(now(), Seconds(7200)));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->state.otherHolds, both);
    // A request that changes nothing still brings the state file up to date.
    platform.otherHolds.holds = {};
    const auto covered = c().handle(test::onRequest(now(), Seconds(3600)));
    ASSERT_TRUE(covered);
    EXPECT_TRUE(covered->state.otherHolds.empty());
    EXPECT_TRUE(state()->otherHolds.empty());
    EXPECT_EQ(covered->message.find("keeping it awake"), std::string::npos);
}

TEST_F(ControllerOtherHoldsTest, ARequestIsAnsweredAtOnceAndTheStateFileFollowsTheReading) {
    platform.otherHolds.answerAtOnce = false;
    platform.otherHolds.holds = both;
    const auto reply = c().handle(test::onRequest(now(), Seconds(7200)));
    ASSERT_TRUE(reply);
    // The reading is under way: the reply tells the last list, and a second request starts no
    // second reading.
    EXPECT_EQ(reply->state.otherHolds, firefox);
    ASSERT_TRUE(c().handle(test::onRequest(now(), Seconds(3600))));
    EXPECT_EQ(platform.otherHolds.waiting(), 1u);
    platform.otherHolds.answer();
    EXPECT_EQ(c().otherHolds().get(), both);
    EXPECT_EQ(state()->otherHolds, both);
}

TEST_F(ControllerOtherHoldsTest, AReadingThatComesAfterTheControllerIsGoneDoesNothing) {
    platform.otherHolds.answerAtOnce = false;
    c().panelOpened();
    controller.reset();
    platform.otherHolds.answer();
    EXPECT_EQ(platform.otherHolds.waiting(), 0u);
}

TEST_F(ControllerOtherHoldsTest, TheHealthCheckReadsThem) {
    const int before = reads();
    platform.otherHolds.holds = both;
    platform.loop.advance(Seconds(30) + MailboxServer::healthTolerance);
    EXPECT_EQ(reads(), before + 1);
    EXPECT_EQ(state()->otherHolds, both);
}

TEST_F(ControllerOtherHoldsTest, TheHealthCheckComesAsOftenAsTheTimingsSay) {
    ControllerServices services = platform.services(mailbox, calendar);
    services.timings = noxa::Timings::parse("health=2");
    controller = std::make_unique<AwakeController>(std::move(services));
    c().start(true);
    const int before = reads();
    platform.otherHolds.holds = both;
    platform.loop.advance(Seconds(2));
    EXPECT_EQ(reads(), before + 1);
    EXPECT_EQ(state()->otherHolds, both);
}

}  // namespace
}  // namespace nocturo
