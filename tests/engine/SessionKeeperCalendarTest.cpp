// The session keeper taking a new calendar when the machine's time zone changes while it runs.

#include <gtest/gtest.h>

#include "tests/engine/AppFixture.h"

namespace nocturo {
namespace {

using noxa::Seconds;

// The app serves before each test body, so requests get replies and the state file can be read
// from the start.
struct SessionKeeperCalendarTest : test::AppFixture {
    void SetUp() override { app->startServing(); }
};

TEST_F(SessionKeeperCalendarTest, LaterSentencesAndTypedTimesUseTheNewZone) {
    // 10:00 AM in New York is 11:00 PM in Tokyo.
    const auto before = ask(test::onRequest(now(), Seconds(3600)));
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(
        before->message,
        "Nocturo is on. Your computer stays awake until 11:00 AM (1h). Your screen still locks "
        "as usual.");

    keeper().setCalendar(*noxa::Calendar::make("Asia/Tokyo", "en_US"));
    EXPECT_EQ(keeper().calendar().zoneId(), "Asia/Tokyo");
    // The start is now 11:00 PM on the Tokyo clock, so two hours lead past midnight and the
    // sentence needs "tomorrow".
    const auto after = ask(test::onRequest(now(), Seconds(2 * 3600)));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->message,
              "Nocturo is on. Your computer stays awake until 1:00 AM tomorrow (2h). Your screen "
              "still locks as usual.");

    startFor("6pm");
    ASSERT_TRUE(keeper().session().get().has_value());
    // From 11:00 PM in Tokyo the next 6 PM is 19 hours away; read on the New York clock it would
    // be only 8.
    EXPECT_EQ(keeper().session().get()->awakeUntil, test::kStart + Seconds(19 * 3600));
}

TEST_F(SessionKeeperCalendarTest, TheStateFileCarriesTheClockTextsOfTheEndsInTheCurrentZone) {
    EXPECT_EQ(state()->clockTexts, std::nullopt);  // no session, no ends
    ASSERT_TRUE(ask(test::onRequest(now(), Seconds(3600))).has_value());
    auto texts = state()->clockTexts;
    ASSERT_TRUE(texts.has_value());
    EXPECT_EQ(texts->key, keeper().calendar().clockTextsKey());
    ASSERT_EQ(texts->times.size(), 1u);
    // The text is matched to its end by whole seconds, so the end is rounded the same way before
    // comparing.
    EXPECT_EQ(texts->times[0].at, noxa::wholeSeconds(*state()->awakeUntil));
    EXPECT_EQ(texts->times[0].time, "11:00\u202fAM");

    // The zone changes while the session runs: the texts follow at once.
    keeper().setCalendar(*noxa::Calendar::make("Asia/Tokyo", "en_US"));
    texts = state()->clockTexts;
    ASSERT_TRUE(texts.has_value());
    EXPECT_EQ(texts->key.zone, "Asia/Tokyo");
    // The end itself has not moved: 11:00 AM in New York is the same moment as midnight in Tokyo,
    // and only its text is new.
    EXPECT_EQ(texts->times[0].time, "12:00\u202fAM");

    // Replies carry the state without them.
    const auto reply = ask(test::onRequest(now(), Seconds(600)));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->state.clockTexts, std::nullopt);
    keeper().turnOff("menu bar", false);
    EXPECT_EQ(state()->clockTexts, std::nullopt);
}

TEST_F(SessionKeeperCalendarTest, ListenersHearOfAChangedZoneOnly) {
    int changes = 0;
    const auto listening = keeper().addListener([&] { ++changes; });

    // This is the zone the keeper already has, so nobody is told.
    keeper().setCalendar(*noxa::Calendar::make("America/New_York", "en_US"));
    EXPECT_EQ(changes, 0);
    keeper().setCalendar(*noxa::Calendar::make("Europe/Berlin", "en_US"));
    EXPECT_EQ(changes, 1);
    // This POSIX rule describes Central European time, one hour ahead of UTC with summer time from
    // March to October. It still counts as a change from Berlin, so equal clock readings are not
    // enough to keep listeners quiet.
    keeper().setCalendar(*noxa::Calendar::make("CET-1CEST,M3.5.0,M10.5.0/3", "en_US"));
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace nocturo
