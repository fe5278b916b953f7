// The machine's calendar and the zones a POSIX TZ rule describes.
#include "core/Calendar.h"

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include "core/TimeFormat.h"
#include "core/TimeParser.h"
#include "tests/core/ScopedEnv.h"
#include "tests/core/TestTime.h"

namespace noxa {
namespace {

using timetest::instant;

// The zone's whole offset from UTC at `when`, in seconds.
int offsetAt(const Calendar& calendar, TimePoint when) {
    int32_t raw = 0;
    int32_t dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    // ICU counts in milliseconds, hence the factor on the way in and the division on the way out.
    // The false says that the time is UTC, not local. Standard offset and daylight saving come
    // back separately: New York in July gives -18000000 and 3600000, together -14400 seconds.
    calendar.zone().getOffset(unixSeconds(when) * 1000.0, false, raw, dst, status);
    EXPECT_TRUE(U_SUCCESS(status));
    return (raw + dst) / 1000;
}

TEST(CalendarTest, PosixRuleGivesTheOffsetsOfTheZoneItDescribes) {
    struct Case {
        const char* rule;
        const char* zone;
    };
    // POSIX offsets count westward, the reverse of the usual sign: "EST5" is UTC-5 and "JST-9" is
    // UTC+9. M3.2.0 means the second Sunday of March, and week 5 means the last one in the month.
    const Case cases[] = {
        {"EST5EDT,M3.2.0,M11.1.0", "America/New_York"},
        {"XST5XDT", "America/New_York"},  // daylight time on the default days
        {"CET-1CEST,M3.5.0,M10.5.0/3", "Europe/Berlin"},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", "Australia/Sydney"},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", "Pacific/Auckland"},
        {"<+0530>-5:30", "Asia/Kolkata"},
        {"JST-9", "Asia/Tokyo"},
        {"PST8PDT7,M3.2.0/2:00:00,M11.1.0/2:00:00", "America/Los_Angeles"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.rule);
        const auto posix = Calendar::make(row.rule, "en_US");
        ASSERT_TRUE(posix.has_value());
        // The rule text itself serves as the zone id, unchanged.
        EXPECT_EQ(posix->zoneId(), row.rule);
        const auto named = *Calendar::make(row.zone, "en_US");
        // Every 15 minutes through 2026, so that each change is met within its quarter hour.
        const TimePoint start = instant("2026-01-01 00:00 +00:00");
        // Differences are counted and checked once, so a wrong rule gives one failure with a
        // number instead of up to 35040 separate ones.
        int differences = 0;
        for (int quarter = 0; quarter < 365 * 96; ++quarter) {
            const TimePoint when = start + Seconds(quarter * 900.0);
            differences += offsetAt(*posix, when) != offsetAt(named, when);
        }
        EXPECT_EQ(differences, 0);
    }
}

TEST(CalendarTest, JulianDaysSkipFebruaryTheTwentyNinth) {
    // J60 names no time, so the change comes at the default 2:00 standard time, which is 07:00
    // UTC. J300/1 is 1:00 on the daylight clock, four hours behind UTC, so 05:00 UTC. The last two
    // rows of the table stand one minute before and exactly at these moments.
    const auto calendar = Calendar::make("XST5XDT,J60,J300/1", "en_US");
    ASSERT_TRUE(calendar.has_value());
    struct Case {
        const char* when;
        int offset;
    };
    // Day 60 is March 1 and day 300 October 27, in leap years too.
    const Case cases[] = {
        {"2028-02-29 12:00 +00:00", -5 * 3600}, {"2028-03-01 12:00 +00:00", -4 * 3600},
        {"2027-03-01 06:59 +00:00", -5 * 3600}, {"2027-03-01 07:00 +00:00", -4 * 3600},
        {"2027-10-27 04:59 +00:00", -4 * 3600}, {"2027-10-27 05:00 +00:00", -5 * 3600},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.when);
        EXPECT_EQ(offsetAt(*calendar, instant(row.when)), row.offset);
    }
}

TEST(CalendarTest, TextsThatAreNeitherZoneNorRuleMakeNoCalendar) {
    // The texts break one part of the rule at a time: a missing offset, a name under three
    // letters, a single change date, then month, week, weekday, hour or day out of range, and
    // trailing characters. "EST5EDT,60,300" has day numbers without the J and is refused too.
    for (const char* text :
         {"ABC", "AB5", "EST5EDT,M3.2.0", "EST5EDT,M13.2.0,M11.1.0", "EST5EDT,M3.6.0,M11.1.0",
          "EST5EDT,M3.2.7,M11.1.0", "EST5EDT,M3.2.0/25,M11.1.0", "EST5EDT,J0,J300",
          "EST5EDT,60,300", "EST25", "<EST5", "<E>5", "EST5EDT,M3.2.0,M11.1.0x", "EST5EDT4x",
          "5EST"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Calendar::make(text, "en_US").has_value());
    }
}

TEST(CalendarTest, TypedTimesInARuleZoneAreThoseOfTheNamedZone) {
    const auto posix = *Calendar::make("EST5EDT,M3.2.0,M11.1.0", "en_US");
    const auto named = *Calendar::make("America/New_York", "en_US");
    struct Case {
        const char* text;
        const char* now;
    };
    const Case cases[] = {
        {"6pm", "2026-06-11 14:20 -04:00"},
        {"until 9:15am", "2026-01-20 23:00 -05:00"},
        // 2:30 AM does not exist on March 8, 2026, and 1:30 AM twice on November 1.
        {"2:30am", "2026-03-08 00:10 -05:00"},
        {"1:30am", "2026-11-01 00:10 -04:00"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        const TimePoint now = instant(row.now);
        const auto inRule = TimeParser::parse(row.text, now, posix);
        const auto inNamed = TimeParser::parse(row.text, now, named);
        // Both results must hold a value before they are dereferenced below.
        ASSERT_TRUE(inRule && inNamed);
        EXPECT_EQ(*inRule, *inNamed);
        // Equal instants could still be shown differently, so the displayed text is compared too,
        // each in its own calendar.
        EXPECT_EQ(TimeFormat::clock(inRule->end(), now, posix),
                  TimeFormat::clock(inNamed->end(), now, named));
    }
}

TEST(CalendarTest, CurrentUsesTheZoneTheCLibraryUses) {
    struct Case {
        const char* tz;
        const char* zone;
        const char* clock;  // 2026-07-01 16:00 UTC, seen at 12:00 UTC
    };
    // A leading colon is dropped from the id. 16:00 UTC is noon at UTC-4 and 6 PM at UTC+2. In
    // Tokyo it is 1 AM on July 2 while the clock there still shows July 1, hence "tomorrow".
    const Case cases[] = {
        {"EST5EDT,M3.2.0,M11.1.0", "EST5EDT,M3.2.0,M11.1.0", "12:00 PM"},
        {":CET-1CEST,M3.5.0,M10.5.0/3", "CET-1CEST,M3.5.0,M10.5.0/3", "6:00 PM"},
        {"Asia/Tokyo", "Asia/Tokyo", "1:00 AM tomorrow"},
        // Empty, or unreadable to the C library as well: UTC.
        {"", "Etc/UTC", "4:00 PM"},
        {"Nowhere/Atlantis", "Etc/UTC", "4:00 PM"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.tz);
        // Must come before Calendar::current(), which depends on TZ. The locale is fixed because
        // the expected texts use the 12-hour clock.
        const ScopedEnv env{{"TZ", row.tz}, {"LC_ALL", "en_US.UTF-8"}};
        const Calendar current = Calendar::current();
        EXPECT_EQ(current.zoneId(), row.zone);
        EXPECT_EQ(TimeFormat::clock(instant("2026-07-01 16:00 +00:00"),
                                    instant("2026-07-01 12:00 +00:00"), current),
                  row.clock);
    }
}

TEST(CalendarTest, ARuleIcuCannotHoldIsTheCLibrarysOffsetNow) {
    // A change at -1:00 is past what ICU takes; the C library reads it.
    const ScopedEnv env{{"TZ", "XST5XDT,M3.2.0/-1,M11.1.0"}};
    // Makes sure that ICU really refuses the rule; otherwise the checks below would not reach the
    // fallback.
    EXPECT_FALSE(Calendar::make("XST5XDT,M3.2.0/-1,M11.1.0").has_value());
    const Calendar current = Calendar::current();
    ::tzset();
    // localtime_r need not reread TZ by itself, so tzset() has to come first.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ASSERT_NE(::localtime_r(&now, &local), nullptr);
    // tm_gmtoff is in seconds east of UTC, the same unit and sign as offsetAt(). The expected
    // value follows the date of the run: -18000 in winter, -14400 in summer.
    EXPECT_EQ(offsetAt(current, fromUnixSeconds(static_cast<double>(now))), local.tm_gmtoff);
    // Unlike the TZ text, the id of the fallback zone must be one that make() accepts.
    EXPECT_TRUE(Calendar::make(current.zoneId()).has_value()) << current.zoneId();
}

TEST(CalendarTest, SystemZoneGivenWhenTzIsUnset) {
    {
        // The inner block ends this setting before TZ is given a value further down.
        const ScopedEnv env{{"TZ", nullptr}};
        EXPECT_EQ(Calendar::current("Europe/Berlin").zoneId(), "Europe/Berlin");
        // A system zone without a name is the C library's.
        const std::string unnamed = Calendar::current("").zoneId();
        // The name depends on the machine running the test, so the check is only that make()
        // accepts it.
        EXPECT_TRUE(Calendar::make(unnamed).has_value()) << unnamed;
    }
    const ScopedEnv env{{"TZ", "America/New_York"}};
    // A TZ that is set wins over the system zone passed in.
    EXPECT_EQ(Calendar::current("Europe/Berlin").zoneId(), "America/New_York");
}

}  // namespace
}  // namespace noxa
