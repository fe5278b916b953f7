/*
 * Checks the conversion between points in time and UTC texts such as 2026-06-12T14:20:00Z.
 * `isoDate` drops the fraction of a second and gives nothing outside the years 0000 to 9999;
 * `parseIsoDate` reads exactly the form that `isoDate` writes and gives nothing for other text. A
 * time with a fraction therefore comes back as its whole second.
 */
#include "core/IsoDate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

namespace noxa {
namespace {

TEST(IsoDateTest, TimesAreWrittenAsTheWholeSecondBelow) {
    // Rounding goes down, not towards zero: -0.25 belongs to second -1, which is 23:59:59 on the
    // day before 1970.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {1781274000.0, "2026-06-12T14:20:00Z"}, {1781274000.999, "2026-06-12T14:20:00Z"},
        {0.0, "1970-01-01T00:00:00Z"},          {-0.25, "1969-12-31T23:59:59Z"},
        {951782400.0, "2000-02-29T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isoDate(fromUnixSeconds(c.seconds)), c.text);
        EXPECT_EQ(parseIsoDate(c.text), wholeSeconds(fromUnixSeconds(c.seconds)));
    }
}

TEST(IsoDateTest, OnlyTimesOfTheYearsZeroToNineThousandNineHundredNinetyNineHaveText) {
    const double inf = std::numeric_limits<double>::infinity();
    // Half a second past 253402300799 still rounds down into 9999, and 253402300800 is the first
    // second of year 10000. At the other end, -62167219200.5 rounds down into the year before
    // 0000.
    const struct {
        double seconds;
        std::optional<std::string> text;
    } cases[] = {
        {253402300799.0, "9999-12-31T23:59:59Z"},
        {253402300799.5, "9999-12-31T23:59:59Z"},
        {-62167219200.0, "0000-01-01T00:00:00Z"},
        {253402300800.0, std::nullopt},
        {-62167219200.5, std::nullopt},
        {1e300, std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(isoDate(fromUnixSeconds(c.seconds)), c.text);
    }
    EXPECT_EQ(parseIsoDate("9999-12-31T23:59:59Z"), fromUnixSeconds(253402300799.0));
    EXPECT_EQ(parseIsoDate("0000-01-01T00:00:00Z"), fromUnixSeconds(-62167219200.0));
}

// Each step is 97 days, 1 hour and 7 seconds, so the time of day moves along with the date. That
// makes some 37,600 samples, all whole seconds that a double holds exactly.
TEST(IsoDateTest, TextsNameTheCalendarDateAndTimeOfDay) {
    // Days spread over all ten thousand years, at times of day spread over the day.
    for (double seconds = -62167219200.0; seconds < 253402300800.0;
         seconds += 86400.0 * 97 + 3607) {
        using namespace std::chrono;
        const sys_seconds whole{std::chrono::seconds(static_cast<std::int64_t>(seconds))};
        // The expected text comes from the calendar of std::chrono. `floor` matters before 1970,
        // where cutting towards zero would give a negative time of day.
        const year_month_day date{floor<days>(whole)};
        const hh_mm_ss time{whole - floor<days>(whole)};
        char expected[32];
        std::snprintf(expected, sizeof expected, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ",
                      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                      static_cast<long>(time.minutes().count()),
                      static_cast<long>(time.seconds().count()));
        // ASSERT ends the test at the first difference, where EXPECT could report thousands.
        ASSERT_EQ(isoDate(fromUnixSeconds(seconds)), expected);
        ASSERT_EQ(parseIsoDate(expected), fromUnixSeconds(seconds));
    }
}

TEST(IsoDateTest, OnlyTheWrittenFormIsRead) {
    // "+026" and "0 Z" keep the right length of 20, so each digit has to be checked. 2026 is no
    // leap year, and second 60 is refused as well.
    const char* const cases[] = {
        "2026-06-12T14:20:00.0Z", "2026-06-12T14:20:00",  "2026-06-12T14:20:00+00:00",
        "2026-06-12t14:20:00z",   "2026-06-12 14:20:00Z", "2026-6-12T14:20:00Z",
        "2026-13-01T00:00:00Z",   "2026-02-29T00:00:00Z", "2026-06-31T00:00:00Z",
        "2026-06-12T24:00:00Z",   "2026-06-12T14:60:00Z", "2026-06-12T14:20:60Z",
        "+026-06-12T14:20:00Z",   "2026-06-12T14:20:0 Z", "",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseIsoDate(text), std::nullopt);
    }
}

}  // namespace
}  // namespace noxa
