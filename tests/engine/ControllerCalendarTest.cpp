// The controller taking a new calendar when the machine's time zone changes while it runs.
#include "AwakeController.h"

#include <gtest/gtest.h>

#include "ControllerFixture.h"

namespace nocturo {
namespace {

using noxa::Seconds;

// The controller is already serving on the fixture's New York calendar when a test begins, so each
// test replaces a calendar in use.
struct ControllerCalendarTest : test::ControllerFixture {
    void SetUp() override { c().start(true); }
};

TEST_F(ControllerCalendarTest, LaterSentencesAndTypedTimesUseTheNewZone) {
    // 10:00 AM in New York is 11:00 PM in Tokyo.
    const auto before = c().handle(test::onRequest(now(), Seconds(3600)));
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(
        before->message,
        "Nocturo is on. Your computer stays awake until 11:00 AM (1h). Your screen still locks "
        "as usual.");

    c().setCalendar(*noxa::Calendar::make("Asia/Tokyo", "en_US"));
    EXPECT_EQ(c().calendar().zoneId(), "Asia/Tokyo");
    const auto after = c().handle(test::onRequest(now(), Seconds(2 * 3600)));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->message,
              "Nocturo is on. Your computer stays awake until 1:00 AM tomorrow (2h). Your screen "
              "still locks as usual.");

    ASSERT_EQ(c().start("6pm"), std::nullopt);
    ASSERT_TRUE(c().session().get().has_value());
    // The typed time is read in the new zone: it is 11 PM in Tokyo, so the next 6 PM is 19 hours
    // away. Read in New York, at 10 AM, it would be only 8.
    EXPECT_EQ(c().session().get()->awakeUntil, test::kStart + Seconds(19 * 3600));
}

TEST_F(ControllerCalendarTest, ListenersHearOfAChangedZoneOnly) {
    int changes = 0;
    const auto listening = c().addListener([&] { ++changes; });

    c().setCalendar(*noxa::Calendar::make("America/New_York", "en_US"));
    EXPECT_EQ(changes, 0);
    c().setCalendar(*noxa::Calendar::make("Europe/Berlin", "en_US"));
    EXPECT_EQ(changes, 1);
    // A POSIX rule string with the same offset and summer time as Berlin still counts as a change,
    // so equal clock times alone don't keep listeners quiet.
    c().setCalendar(*noxa::Calendar::make("CET-1CEST,M3.5.0,M10.5.0/3", "en_US"));
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace nocturo
