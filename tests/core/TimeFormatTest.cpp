/*
 * Checks the texts for lengths and clock times, and the calendar that supplies their zone and
 * locale. Clock tests use fixed instants with a calendar made by name, or set the environment and
 * ask for the machine's own calendar. freshClock rebuilds the expected text straight from ICU, as
 * the yardstick for formatters that are kept between calls. The hand-over tests take texts from
 * one calendar, pass them through an encoded state and give them to another, then plant a marker
 * that shows whether a text was taken over or written anew.
 */
#include "core/TimeFormat.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include "core/IsoDate.h"
#include "core/RecordReader.h"
#include "core/RecordWriter.h"
#include "core/Records.h"
#include "tests/core/ScopedEnv.h"
#include "tests/core/TestTime.h"

namespace noxa {
namespace {

using timetest::instant;

// An unknown zone fails the test but still yields a UTC calendar, so the caller never dereferences
// an empty optional. The check is an EXPECT because a fatal assertion can't be used in a function
// that returns a value.
Calendar calendar(const char* zone, const char* locale) {
    auto made = Calendar::make(zone, locale);
    EXPECT_TRUE(made.has_value()) << zone;
    return made ? *made : *Calendar::make("Etc/UTC", "en_US");
}

// Hours are never turned into days, so a week is 168h, and a minute part of zero is left out.
// 604830 seconds are 10080.5 minutes, which round to 10081 and give 168h 1m.
TEST(TimeFormatTest, LongForm) {
    // The rows sit on the edges of the rounding. Below 58 the seconds round up, so 57.2 gives 58s,
    // while 58 itself is already 1m. From there on the nearest minute counts, halves going up:
    // 89.9 gives 1m and 90 gives 2m. Hours come from the rounded minutes, so 3570 seconds, or 59.5
    // minutes, give 1h and not 60m.
    const std::pair<double, const char*> cases[] = {
        {0, "0s"},     {-5, "0s"},       {0.2, "1s"},      {1, "1s"},           {45, "45s"},
        {57, "57s"},   {57.2, "58s"},    {57.9, "58s"},    {58, "1m"},          {89, "1m"},
        {89.9, "1m"},  {90, "2m"},       {2700, "45m"},    {3569, "59m"},       {3570, "1h"},
        {3600, "1h"},  {5400, "1h 30m"}, {9000, "2h 30m"}, {7170, "2h"},        {7169, "1h 59m"},
        {14400, "4h"}, {86399, "24h"},   {604800, "168h"}, {604830, "168h 1m"},
    };
    for (auto [seconds, expected] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(TimeFormat::longForm(Seconds(seconds)), expected);
    }
}

TEST(TimeFormatTest, ShortForm) {
    // The rounding is that of the long form, but minutes after a full hour are dropped, not
    // rounded. 7140 seconds are 119 minutes and give 1h; 7170 are 119.5, round to 120 and give 2h.
    const std::pair<double, const char*> cases[] = {
        {0, "0s"},    {-1, "0s"},    {0.2, "1s"},   {57.2, "58s"}, {58, "1m"},
        {90, "2m"},   {2700, "45m"}, {3569, "59m"}, {3570, "1h"},  {3599, "1h"},
        {5400, "1h"}, {7140, "1h"},  {7170, "2h"},  {9000, "2h"},  {604800, "168h"},
    };
    for (auto [seconds, expected] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(TimeFormat::shortForm(Seconds(seconds)), expected);
    }
}

TEST(TimeFormatTest, ClockIsRelativeToTodayInTheCalendarsZone) {
    // Two calendars share the Berlin zone and differ in locale, so a wrong day and a wrong wording
    // show up in different rows.
    const Calendar newYork = calendar("America/New_York", "en_US");
    const Calendar berlin = calendar("Europe/Berlin", "en_US");
    const Calendar german = calendar("Europe/Berlin", "de_DE");
    struct Case {
        const char* date;
        const char* now;
        // Held by reference, so the calendars above must outlive the rows.
        const Calendar& calendar;
        const char* expected;
    };
    // Today shows the bare time, the next day adds "tomorrow", and any other day puts its weekday
    // in front, past days included. A week ahead shows the same weekday as today, with no date.
    // The word "tomorrow" stays English in the German rows, while the weekday and the time follow
    // the locale.
    const Case cases[] = {
        {"2026-06-11 18:30 -04:00", "2026-06-11 14:20 -04:00", newYork, "6:30 PM"},
        {"2026-06-11 09:05 -04:00", "2026-06-11 14:20 -04:00", newYork, "9:05 AM"},
        {"2026-06-12 18:30 -04:00", "2026-06-11 14:20 -04:00", newYork, "6:30 PM tomorrow"},
        {"2026-06-12 00:30 -04:00", "2026-06-11 23:00 -04:00", newYork, "12:30 AM tomorrow"},
        {"2026-06-13 18:30 -04:00", "2026-06-11 14:20 -04:00", newYork, "Sat 6:30 PM"},
        {"2026-06-18 18:30 -04:00", "2026-06-11 14:20 -04:00", newYork, "Thu 6:30 PM"},
        {"2026-06-10 18:30 -04:00", "2026-06-11 14:20 -04:00", newYork, "Wed 6:30 PM"},
        // Saturday 23:30 to Monday 00:15 is less than 24 hours of the 23-hour Sunday later, yet
        // two calendar days.
        {"2026-03-09 00:15 -04:00", "2026-03-07 23:30 -05:00", newYork, "Mon 12:15 AM"},
        {"2026-03-08 23:45 -04:00", "2026-03-07 23:30 -05:00", newYork, "11:45 PM tomorrow"},
        // The same instants seen from Berlin, six hours ahead.
        {"2026-06-11 18:30 -04:00", "2026-06-11 14:20 -04:00", berlin, "12:30 AM tomorrow"},
        {"2026-06-11 18:30 -04:00", "2026-06-11 14:20 -04:00", german, "00:30 tomorrow"},
        {"2026-06-11 12:30 -04:00", "2026-06-11 14:20 -04:00", german, "18:30"},
        {"2026-06-12 12:30 -04:00", "2026-06-11 14:20 -04:00", german, "18:30 tomorrow"},
        {"2026-06-13 12:30 -04:00", "2026-06-11 14:20 -04:00", german, "Sa. 18:30"},
        {"2026-06-12 12:30 -04:00", "2026-06-10 14:20 -04:00", german, "Fr. 18:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " seen at " + c.now);
        EXPECT_EQ(TimeFormat::clock(instant(c.date), instant(c.now), c.calendar), c.expected);
    }
}

TEST(TimeFormatTest, ClockSeparatesAmPmWithAnOrdinarySpace) {
    const TimePoint now = instant("2026-06-11 14:20 -04:00");
    for (const char* locale : {"en_US", "en_US_POSIX", "en_CA", "en_AU"}) {
        SCOPED_TRACE(locale);
        const std::string text = TimeFormat::clock(instant("2026-06-11 18:30 -04:00"), now,
                                                   calendar("America/New_York", locale));
        // U+202F is the narrow no-break space that newer ICU locale data puts before AM and PM.
        EXPECT_EQ(text.find("\u202F"), std::string::npos);
        // Only the part up to the space is looked for, since the spelling of the afternoon marker
        // differs between these locales.
        EXPECT_NE(text.find("6:30 "), std::string::npos) << text;
    }
}

TEST(TimeFormatTest, ClockWithoutALocaleUsesTheUsersOne) {
    const TimePoint now = instant("2026-06-11 14:20 -04:00");
    const TimePoint date = instant("2026-06-11 18:30 -04:00");
    {
        const ScopedEnv env{{"LC_ALL", "de_DE.UTF-8"}};
        // The calendar is made and used while the variable is set, so the test holds whichever of
        // the two steps reads the locale.
        EXPECT_EQ(TimeFormat::clock(date, now, *Calendar::make("America/New_York")), "18:30");
    }
    {
        // LC_ALL and LC_TIME have to be cleared here, because either would win over LANG.
        const ScopedEnv env{{"LC_ALL", nullptr}, {"LC_TIME", nullptr}, {"LANG", "en_US.UTF-8"}};
        EXPECT_EQ(TimeFormat::clock(date, now, *Calendar::make("America/New_York")), "6:30 PM");
    }
}

// The clock text as ICU gives it with formatters and a calendar made for this one call.
std::string freshClock(TimePoint date, TimePoint now, const Calendar& calendar) {
    // ICU counts time in milliseconds since the epoch, as a double.
    const UDate when = unixSeconds(date) * 1000.0;
    // A new formatter starts in ICU's default zone, so the calendar's zone is set before each use.
    // The narrow space becomes an ordinary one because the clock text under test does the same;
    // otherwise every AM or PM text could differ.
    const auto text = [&](icu::DateFormat& format) {
        format.setTimeZone(calendar.zone());
        icu::UnicodeString out;
        format.format(when, out);
        out.findAndReplace(icu::UnicodeString(UChar32(0x202F)), icu::UnicodeString(u' '));
        std::string utf8;
        out.toUTF8String(utf8);
        return utf8;
    };
    const std::unique_ptr<icu::DateFormat> shortTime(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, calendar.locale()));
    std::string time = text(*shortTime);
    // ICU calls do nothing once the status they are given holds a failure, so this one variable
    // carries an error from the constructor through to the check after the addition.
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar days(calendar.zone(), status);
    // Reads the date of whatever instant `days` holds at that moment, so it must be called after
    // setTime or add. The year is part of the result, which keeps the same day of another year
    // from passing as today.
    const auto dayOf = [&days] {
        UErrorCode ignored = U_ZERO_ERROR;
        return std::tuple(days.get(UCAL_EXTENDED_YEAR, ignored), days.get(UCAL_MONTH, ignored),
                          days.get(UCAL_DATE, ignored));
    };
    days.setTime(when, status);
    const auto target = dayOf();
    days.setTime(unixSeconds(now) * 1000.0, status);
    if (dayOf() == target)
        return time;
    // Adds a calendar day and not 86400 seconds. From Saturday 23:30 before a 23-hour Sunday, 24
    // hours lead to Monday 00:30, and Sunday would not be found as tomorrow.
    days.add(UCAL_DATE, 1, status);
    if (U_SUCCESS(status) && dayOf() == target)
        return time + " tomorrow";
    icu::SimpleDateFormat weekday(icu::UnicodeString(u"EEE"), calendar.locale(), status);
    return text(weekday) + " " + time;
}

TEST(TimeFormatTest, KeptFormattersWriteWhatFreshOnesWrite) {
    // Each calendar (and its copy) formats many times in turn, so that a formatter or calendar
    // kept from one call that carried anything into the next would show.
    const char* locales[] = {"en_US",       "en_GB",  "de_DE", "fr_FR", "ja_JP", "zh_TW", "ko_KR",
                             "ar_EG",       "fa_IR",  "hi_IN", "bn_BD", "he_IL", "ru_RU", "sv_SE",
                             "en_US_POSIX", "es_419", "pt_BR", "th_TH", "my_MM", "am_ET"};
    // Among these are an offset with a half hour (Kolkata), a summer change of only half an hour
    // (Lord Howe) and a zone given as a POSIX rule in place of an id.
    const char* zones[] = {"America/New_York",    "Europe/Berlin", "Asia/Kolkata",
                           "Australia/Lord_Howe", "Pacific/Apia",  "EST5EDT,M3.2.0,M11.1.0"};
    // The first start is the night New York's clocks go forward, and the last is the evening
    // before Samoa skipped 30 December 2011.
    const char* nows[] = {"2026-03-07 23:30 -05:00", "2026-06-11 14:20 -04:00",
                          "2026-10-31 23:59 +00:00", "2011-12-29 20:00 -10:00"};
    // Seconds from the start, up to a week. From the first start, 9000 seconds after 23:30 land
    // exactly on New York's jump from 02:00 to 03:00.
    const double offsets[] = {0, 59, 3600, 9000, 36000, 86400, 90000, 172800, 604800};
    for (const char* zone : zones) {
        for (const char* locale : locales) {
            const Calendar kept = calendar(zone, locale);
            const Calendar copy = kept;
            // Odd turns go to the original and even ones to the copy. With nine offsets a start,
            // the same offset changes sides at the next start: it is turn 1 for the first and turn
            // 10 for the second.
            int turn = 0;
            for (const char* now : nows) {
                for (const double offset : offsets) {
                    const TimePoint start = instant(now);
                    const TimePoint date = start + Seconds(offset);
                    SCOPED_TRACE(std::string(zone) + " " + locale + " " + now + " + " +
                                 std::to_string(offset));
                    // freshClock takes only the zone and locale from the calendar, so nothing kept
                    // inside it can reach the expected text.
                    EXPECT_EQ(TimeFormat::clock(date, start, ++turn % 2 ? kept : copy),
                              freshClock(date, start, kept));
                }
            }
        }
    }
}

// The clock texts an app with `calendar` leaves in the state file for `instants`, as a reader
// of the file gets them back.
std::optional<ClockTexts> leftInStateFile(const Calendar& calendar,
                                          const std::vector<TimePoint>& instants) {
    const std::optional<ClockTexts> texts = calendar.clockTexts(instants);
    if (!texts)
        return std::nullopt;
    AppState state;
    state.clockTexts = texts;
    const auto read = decodeAppState(encode(state).value_or(""));
    // Texts lost or altered on the way through the encoded state fail here. The function returns
    // what was read, not what was written, so callers test the reader's side.
    EXPECT_TRUE(read && read->clockTexts == texts);
    return read ? read->clockTexts : std::nullopt;
}

TEST(TimeFormatTest, TheAppsClockTextsAreWhatFreshFormattersWrite) {
    // The helper's calendar is made afresh and knows the texts the app's calendar left; every
    // text it writes is ICU's own, wherever it comes from.
    const char* locales[] = {"en_US",       "en_GB",  "de_DE", "fr_FR", "ja_JP", "zh_TW", "ko_KR",
                             "ar_EG",       "fa_IR",  "hi_IN", "bn_BD", "he_IL", "ru_RU", "sv_SE",
                             "en_US_POSIX", "es_419", "pt_BR", "th_TH", "my_MM", "am_ET"};
    const char* zones[] = {"America/New_York",    "Europe/Berlin", "Asia/Kolkata",
                           "Australia/Lord_Howe", "Pacific/Apia",  "EST5EDT,M3.2.0,M11.1.0"};
    const char* nows[] = {"2026-03-07 23:30 -05:00", "2026-06-11 14:20 -04:00",
                          "2026-10-31 23:59 +00:00", "2011-12-29 20:00 -10:00"};
    const double offsets[] = {0, 59, 3600, 9000, 36000, 86400, 90000, 172800, 604800};
    for (const char* zone : zones) {
        for (const char* locale : locales) {
            // One calendar serves all starts and offsets, as in a long-running app, while the
            // helper below is new for each.
            const Calendar app = calendar(zone, locale);
            for (const char* now : nows) {
                for (const double offset : offsets) {
                    const TimePoint start = instant(now);
                    // A fraction of a second, which the state file drops.
                    const TimePoint date = start + Seconds(offset + 0.75);
                    SCOPED_TRACE(std::string(zone) + " " + locale + " " + now + " + " +
                                 std::to_string(offset));
                    // The second instant makes the list longer than one entry; entry 0 belongs to
                    // `date` and is the one marked further down.
                    const auto texts = leftInStateFile(app, {date, date + Seconds(1800)});
                    // Has to stop the test, because the next line dereferences the optional.
                    ASSERT_TRUE(texts.has_value());
                    const Calendar helper = calendar(zone, locale).knowing(*texts);
                    // The lookup uses the whole second, which is the instant as the file holds it.
                    EXPECT_EQ(TimeFormat::clock(wholeSeconds(date), start, helper),
                              freshClock(wholeSeconds(date), start, app));
                    // And the helper did take the app's text.
                    ClockTexts marked = *texts;
                    // A helper that ignored the texts and formatted for itself would pass the
                    // check above. No formatter writes this word, so finding it proves that the
                    // stored time was used. It is searched for, not compared, because a weekday or
                    // "tomorrow" may stand beside it.
                    marked.times[0].time = "MARK";
                    EXPECT_NE(TimeFormat::clock(wholeSeconds(date), start,
                                                calendar(zone, locale).knowing(marked))
                                  .find("MARK"),
                              std::string::npos);
                }
            }
        }
    }
}

TEST(TimeFormatTest, KnownTextsAreTakenOnlyWhereTheyAreTheCalendarsOwn) {
    const Calendar newYork = calendar("America/New_York", "en_US");
    const TimePoint now = instant("2026-06-11 14:20 -04:00");
    const TimePoint date = instant("2026-06-13 18:30 -04:00");
    // The date lies two days after `now`, so the text needs both the weekday and the time, and
    // both markers must appear when the entry is taken.
    ClockTexts marked = *newYork.clockTexts({date});
    marked.times[0].time = "MARK";
    marked.times[0].weekday = "DAY";
    struct Case {
        const char* what;
        std::function<void(ClockTexts&)> change;
        const char* zone;
        const char* locale;
        const char* expected;
    };
    // Changes nothing, for the rows that vary the reader's zone or locale instead of the texts.
    const auto none = [](ClockTexts&) {};
    // Apart from the first, each row breaks one part of the match, and the clock must then give
    // the calendar's own text with neither marker.
    const Case cases[] = {
        {"the same calendar", none, "America/New_York", "en_US", "DAY MARK"},
        // Same offset, other id: the zone is part of the key.
        {"another zone", none, "America/Toronto", "en_US", "Sat 6:30 PM"},
        {"another locale", none, "America/New_York", "en_GB", "Sat 18:30"},
        {"another offset at the instant",
         [](ClockTexts& texts) { texts.times[0].offset -= 3600000; }, "America/New_York", "en_US",
         "Sat 6:30 PM"},
        {"another instant", [](ClockTexts& texts) { texts.times[0].at += Seconds(60); },
         "America/New_York", "en_US", "Sat 6:30 PM"},
        {"another default locale", [](ClockTexts& texts) { texts.key.fallbackLocale += "x"; },
         "America/New_York", "en_US", "Sat 6:30 PM"},
        {"another ICU or data file", [](ClockTexts& texts) { texts.key.icu += "x"; },
         "America/New_York", "en_US", "Sat 6:30 PM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy for each row, so that one row's change doesn't carry over into the next.
        ClockTexts texts = marked;
        c.change(texts);
        EXPECT_EQ(TimeFormat::clock(date, now, calendar(c.zone, c.locale).knowing(texts)),
                  c.expected);
    }
    // The same day and the next are the reader's reckoning, with the app's time.
    EXPECT_EQ(TimeFormat::clock(date, instant("2026-06-13 09:00 -04:00"), newYork.knowing(marked)),
              "MARK");
    // The marked weekday stays out of both results: it is used only when the date is neither today
    // nor tomorrow.
    EXPECT_EQ(TimeFormat::clock(date, instant("2026-06-12 09:00 -04:00"), newYork.knowing(marked)),
              "MARK tomorrow");
}

TEST(TimeFormatTest, TheMachinesCalendarKnowsTextsLeftUnderTheSameEnvironment) {
    // TZ as a POSIX rule, a path into zoneinfo and an id; the locale from LC_ALL or LANG.
    const TimePoint now = instant("2026-06-11 14:20 -04:00");
    const TimePoint date = instant("2026-06-13 18:30 -04:00");
    for (const char* tz :
         {"EST5EDT,M3.2.0,M11.1.0", "/usr/share/zoneinfo/Europe/Berlin", ":Asia/Kolkata", ""}) {
        for (const char* lang : {"de_DE.UTF-8", "C", "ja_JP"}) {
            SCOPED_TRACE(std::string(tz) + " " + lang);
            // With LC_ALL and LC_TIME cleared, LANG alone decides the locale, whatever the tests
            // were started with.
            const ScopedEnv env{
                {"TZ", tz}, {"LC_ALL", nullptr}, {"LC_TIME", nullptr}, {"LANG", lang}};
            auto texts = leftInStateFile(Calendar::current(), {date});
            ASSERT_TRUE(texts.has_value());
            texts->times[0].time = "MARK";
            // A second calendar made from the same environment has to arrive at the same key, or
            // the texts left by the first would be refused.
            const Calendar helper = Calendar::current();
            EXPECT_NE(TimeFormat::clock(date, now, helper.knowing(*texts)).find("MARK"),
                      std::string::npos);
            // Another locale or zone in the reader's environment: its own texts.
            const ScopedEnv other{{"TZ", "Asia/Tokyo"}, {"LANG", "fr_FR"}};
            // Equality with the fresh text also shows that the marker was refused. LC_ALL and
            // LC_TIME are still cleared by the outer guard, so the new LANG takes effect, and the
            // inner guard is destroyed first.
            EXPECT_EQ(TimeFormat::clock(date, now, Calendar::current().knowing(*texts)),
                      freshClock(date, now, Calendar::current()));
        }
    }
}

TEST(TimeCalendarTest, MakeKnowsOnlyRealZones) {
    const auto made = Calendar::make("Asia/Tokyo", "ja_JP");
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->zoneId(), "Asia/Tokyo");
    EXPECT_EQ(made->localeId(), "ja_JP");
    EXPECT_STREQ(made->locale().getName(), "ja_JP");

    const auto plain = Calendar::make("Europe/Berlin");
    ASSERT_TRUE(plain.has_value());
    // A locale that wasn't given stays absent and is not filled in with the default.
    EXPECT_EQ(plain->localeId(), std::nullopt);

    // "Etc/Unknown" is ICU's own id for a zone it couldn't resolve, so accepting it would let a
    // failed lookup pass as a real zone. The last entry has a space where the id has an
    // underscore.
    for (const char* zone : {"Mars/Olympus_Mons", "", "Etc/Unknown", "america/new york"}) {
        SCOPED_TRACE(zone);
        EXPECT_FALSE(Calendar::make(zone, "en_US").has_value());
    }
}

TEST(TimeCalendarTest, CurrentReadsTheEnvironment) {
    struct Case {
        const char* tz;
        const char* lcAll;
        const char* lcTime;
        const char* lang;
        const char* zone;
        const char* locale;
    };
    // LC_ALL wins over LC_TIME, and LC_TIME over LANG. The encoding and the part after "@" are cut
    // off, so en_GB.UTF-8@euro becomes en_GB. C, POSIX and no setting at all give en_US_POSIX. A
    // zone may come with a leading colon or as a path into zoneinfo, and both are reduced to the
    // id.
    const Case cases[] = {
        {"Asia/Tokyo", nullptr, nullptr, "de_DE.UTF-8", "Asia/Tokyo", "de_DE"},
        {":Europe/Paris", "fr_FR.UTF-8", "de_DE", "en_US", "Europe/Paris", "fr_FR"},
        {"/usr/share/zoneinfo/Europe/Berlin", "", "en_GB.UTF-8@euro", "de_DE", "Europe/Berlin",
         "en_GB"},
        {"America/Chicago", nullptr, nullptr, "sv_SE@euro", "America/Chicago", "sv_SE"},
        {"UTC", nullptr, nullptr, "C", "UTC", "en_US_POSIX"},
        {"UTC", "POSIX", nullptr, "de_DE", "UTC", "en_US_POSIX"},
        {"UTC", "C.UTF-8", nullptr, nullptr, "UTC", "en_US_POSIX"},
        {"UTC", nullptr, nullptr, nullptr, "UTC", "en_US_POSIX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        // All four variables are given in every row, null included, so nothing from the
        // surrounding environment can decide the result.
        const ScopedEnv env{
            {"TZ", c.tz}, {"LC_ALL", c.lcAll}, {"LC_TIME", c.lcTime}, {"LANG", c.lang}};
        const Calendar current = Calendar::current();
        EXPECT_EQ(current.zoneId(), c.zone);
        EXPECT_EQ(current.localeId(), c.locale);
        EXPECT_STREQ(current.locale().getName(), c.locale);
    }
}

TEST(TimeCalendarTest, PosixLocaleWritesTwelveHourClock) {
    // C is read as ICU's en_US_POSIX, which has AM and PM, although the C library's own C locale
    // writes times with 24 hours.
    const ScopedEnv env{{"TZ", "America/New_York"}, {"LC_ALL", "C"}};
    EXPECT_EQ(TimeFormat::clock(instant("2026-06-11 18:30 -04:00"),
                                instant("2026-06-11 14:20 -04:00"), Calendar::current()),
              "6:30 PM");
}

TEST(TimeCalendarTest, UnknownTzFallsBackToAKnownZone) {
    const ScopedEnv env{{"TZ", "Nowhere/Atlantis"}};
    // Which zone comes out depends on the machine, so the test only asks that it is neither the
    // unknown id nor the bad name, and that Calendar::make accepts it.
    const std::string zone = Calendar::current().zoneId();
    EXPECT_NE(zone, "Etc/Unknown");
    EXPECT_NE(zone, "Nowhere/Atlantis");
    EXPECT_TRUE(Calendar::make(zone).has_value()) << zone;
}

}  // namespace
}  // namespace noxa
