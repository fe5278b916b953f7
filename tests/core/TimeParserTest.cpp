/*
 * Checks how typed text becomes a length, an end time, forever or an error, read against a fixed
 * instant in New York. Most tables go through expectAll, which gives each input to the parser and
 * to a second reader built on ICU's regular expressions, and compares both with the expected
 * result in written form. Other tests cover days when the clocks change, digits of other scripts,
 * broken UTF-8, huge numbers and the wording of messages. The last two expect no fixed results and
 * hold the character classes and edge texts against the regex side directly.
 */
#include "core/TimeParser.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "tests/core/RegexTimeParser.h"
#include "tests/core/TestTime.h"

namespace noxa {
namespace {

using ParseResult = Result<TimeSpec, TimeParseError>;

using timetest::instant;

// A readable, exact form of a result, so that a failing row says what came out.
std::string describe(const ParseResult& result) {
    char buffer[64];
    if (!result) {
        const TimeParseError& e = result.error();
        const char* kind = e.kind() == TimeParseError::Kind::bareNumber   ? "bareNumber"
                           : e.kind() == TimeParseError::Kind::unreadable ? "unreadable"
                                                                          : "empty";
        // The text kept in the error is part of the description, so a right kind with the wrong
        // text still fails.
        return std::string(kind) + "(" + e.text() + ")";
    }
    switch (result->kind()) {
        case TimeSpec::Kind::duration:
            // Seventeen significant digits tell any two doubles apart, so results that differ only
            // in the last bit are described differently.
            std::snprintf(buffer, sizeof buffer, "duration(%.17g)", result->length().count());
            return buffer;
        case TimeSpec::Kind::until:
            std::snprintf(buffer, sizeof buffer, "until(%.17g)", unixSeconds(result->end()));
            return buffer;
        case TimeSpec::Kind::forever:
            return "forever";
    }
    // Reached only for a value outside the enumeration.
    return "?";
}

// This and the next helpers return the full result type, so that successes and errors can stand in
// one column of a table.
ParseResult duration(double seconds) {
    return TimeSpec::duration(Seconds(seconds));
}
// The expected end is written with its UTC offset and worked out without a calendar, so a fault in
// the zone rules can't hide in both sides.
ParseResult until(const char* wallTime) {
    return TimeSpec::until(instant(wallTime));
}
ParseResult forever() {
    return TimeSpec::forever();
}
// Takes just the number: "for 10" is expected to keep "10".
ParseResult bareNumber(const char* text) {
    return TimeParseError::bareNumber(text);
}
// Takes the whole input as typed, with its spaces and capitals.
ParseResult unreadable(std::string input) {
    return TimeParseError::unreadable(std::move(input));
}
ParseResult empty() {
    return TimeParseError::empty();
}

struct Case {
    std::string input;
    ParseResult expected;
};

class TimeParserTest : public ::testing::Test {
protected:
    // Each case read by the parser and by the reference on ICU's regular expressions.
    void expectAll(const std::vector<Case>& cases, TimePoint now) const {
        for (const Case& c : cases) {
            SCOPED_TRACE("input \"" + c.input + "\"");
            // Both readers face the same expected text. A wrong expectation fails twice, while a
            // fault in one reader fails once and names it.
            EXPECT_EQ(describe(TimeParser::parse(c.input, now, m_newYork)), describe(c.expected));
            EXPECT_EQ(describe(RegexTimeParser::parse(c.input, now, m_newYork)),
                      describe(c.expected));
        }
    }

    // The optional is dereferenced unchecked, so the zone must be one that Calendar::make knows.
    const Calendar m_newYork = *Calendar::make("America/New_York", "en_US");
    // Thursday 14:20:00.
    const TimePoint m_thursday = instant("2026-06-11 14:20 -04:00");
};

TEST_F(TimeParserTest, WorkedExamples) {
    // The instant is Thursday 14:20, so "6pm" is still today while "2pm" has passed and means
    // Friday. Without am or pm the hour is read on the 24-hour clock, which makes "until 6" the
    // next morning. A lone "6" has neither a unit nor a word such as "until" or "at", and is
    // reported as a bare number.
    std::vector<Case> cases = {
        {"10h", duration(36000)},
        {"90m", duration(5400)},
        {"1h30m", duration(5400)},
        {"1h 30m", duration(5400)},
        {"2 hours and 30 minutes", duration(9000)},
        {"1.5h", duration(5400)},
        {"45 secs", duration(45)},
        {"For 3H", duration(10800)},
        {"6pm", until("2026-06-11 18:00 -04:00")},
        {"6 PM", until("2026-06-11 18:00 -04:00")},
        {"until 6pm", until("2026-06-11 18:00 -04:00")},
        {"till 6:30p", until("2026-06-11 18:30 -04:00")},
        {"18:30", until("2026-06-11 18:30 -04:00")},
        {"2pm", until("2026-06-12 14:00 -04:00")},
        {"at 9", until("2026-06-12 09:00 -04:00")},
        {"until 6", until("2026-06-12 06:00 -04:00")},
        {"12am", until("2026-06-12 00:00 -04:00")},
        {"12pm", until("2026-06-12 12:00 -04:00")},
        {"Forever", forever()},
        {"until forever", forever()},
        {"\u221E", forever()},
        {"10", bareNumber("10")},
        {"6", bareNumber("6")},
        {"for 10", bareNumber("10")},
        {"1.5", bareNumber("1.5")},
        {"", empty()},
        {"   ", empty()},
        {"0h", duration(0)},
    };
    // These are close to valid forms: an hour outside 1 to 12 with am or pm, a minute above 59, an
    // unknown unit, a last number without its unit, a trailing dot.
    for (const char* text :
         {"13pm", "0am", "24:00", "6:75", "at noon", "2 days", "10hx", "1h30", "90m."}) {
        cases.push_back({text, unreadable(text)});
    }
    expectAll(cases, m_thursday);
}

TEST_F(TimeParserTest, LengthsAndWords) {
    // Units add up, so "2 hrs 3 mins 4 sec" is 7200 + 180 + 4 = 7384 seconds. Spaces may be any
    // Unicode white space, and an "and" may come before the first part as well as between parts.
    // Leading zeros stay in a bare number.
    std::vector<Case> cases = {
        {"  2   H  ", duration(7200)},
        {"\t2 H\r\n", duration(7200)},
        {"\n\n1H\u00A0\u2003 30M\u3000", duration(5400)},
        {"and 2h", duration(7200)},
        {"1h and 30m", duration(5400)},
        {"1 hour 1 minute 1 second", duration(3661)},
        {"2 hrs 3 mins 4 sec", duration(7384)},
        {"1hr", duration(3600)},
        {"0.25 hours", duration(900)},
        {"for 90 minutes", duration(5400)},
        {"for forever", forever()},
        {"for \u221E", forever()},
        {"INDEFINITELY", forever()},
        {"indefinite", forever()},
        {"inf", forever()},
        {"Always", forever()},
        {"at always", forever()},
        {"  for   10  ", bareNumber("10")},
        {"007", bareNumber("007")},
    };
    // "for" goes with lengths and "until" with clock times, so "for 6pm" and "until 2h" are
    // refused. An "and" needs a part after it, a decimal point needs digits on both sides, and
    // minutes after a colon need exactly two digits.
    for (const char* text :
         {"until", "for",    "at",    "2minx", "10 ms",   "1h, 30m",  "1h and and 30m", "1h and",
          ".5h",   "1.h",    "-5m",   "5 m s", "for 6pm", "until 2h", "at 6:",          "6:3",
          "6:300", "123:00", "6 :30", "6pmx",  "1d",      "1e3h",     "2h30m x"}) {
        cases.push_back({text, unreadable(text)});
    }
    expectAll(cases, m_thursday);
}

TEST_F(TimeParserTest, ClockTimes) {
    // The result must lie strictly after the instant asked from: at 14:20 sharp, "2:20pm" is
    // tomorrow and "2:21 pm" is today. "6:30" alone is the morning, so it falls on Friday, while
    // "6:30 PM" is still to come on Thursday.
    const std::vector<Case> cases = {
        {"2:20pm", until("2026-06-12 14:20 -04:00")},  // exactly now: tomorrow
        {"14:20", until("2026-06-12 14:20 -04:00")},
        {"2:21 pm", until("2026-06-11 14:21 -04:00")},
        {"6:30", until("2026-06-12 06:30 -04:00")},
        {"0:00", until("2026-06-12 00:00 -04:00")},
        {"00:00", until("2026-06-12 00:00 -04:00")},
        {"23:59", until("2026-06-11 23:59 -04:00")},
        {"at 0", until("2026-06-12 00:00 -04:00")},
        {"at 23", until("2026-06-11 23:00 -04:00")},
        {"11:59 PM", until("2026-06-11 23:59 -04:00")},
        {"12:30a", until("2026-06-12 00:30 -04:00")},
        {"til 07:05 a", until("2026-06-12 07:05 -04:00")},
        {"  UNTIL   6:30   PM ", until("2026-06-11 18:30 -04:00")},
        {"at 24", unreadable("at 24")},
        {"at 6:60", unreadable("at 6:60")},
    };
    expectAll(cases, m_thursday);
    // A second after the minute has begun, that minute is already over.
    expectAll({{"2:20pm", until("2026-06-12 14:20 -04:00")},
               {"2:21pm", until("2026-06-11 14:21 -04:00")}},
              m_thursday + Seconds(0.5));
}

TEST_F(TimeParserTest, ClockTimeInTheCalendarsOwnZone) {
    const Calendar tokyo = *Calendar::make("Asia/Tokyo", "ja_JP");
    // 14:20 in New York is 03:20 on Friday in Tokyo.
    EXPECT_EQ(describe(TimeParser::parse("6pm", m_thursday, tokyo)),
              describe(until("2026-06-12 18:00 +09:00")));
    // In Tokyo 3:00 passed twenty minutes ago, so it moves to Saturday the 13th, while 6pm above
    // is still ahead on Friday the 12th. Reckoning in New York time would give other days.
    EXPECT_EQ(describe(TimeParser::parse("3:00", m_thursday, tokyo)),
              describe(until("2026-06-13 03:00 +09:00")));
}

// A time inside the gap becomes the first instant after it, so "2:30" gives 03:00 and not 03:30.
// That result is then held against the current time: at 03:10 the 03:00 has passed, so "2:30"
// moves to the next day, where it exists as written.
TEST_F(TimeParserTest, SkippedTimeTakesTheNextTimeThatExists) {
    // On 2026-03-08 New York's clocks jump from 02:00 EST to 03:00 EDT.
    expectAll({{"2:30", until("2026-03-08 03:00 -04:00")},
               {"2:00am", until("2026-03-08 03:00 -04:00")},
               {"3:00", until("2026-03-08 03:00 -04:00")},
               {"3:30", until("2026-03-08 03:30 -04:00")},
               {"1:59", until("2026-03-08 01:59 -05:00")},
               {"0:30", until("2026-03-09 00:30 -04:00")}},
              instant("2026-03-08 01:00 -05:00"));
    // Once the jump is behind, the skipped time means the next day.
    expectAll({{"2:30", until("2026-03-09 02:30 -04:00")}}, instant("2026-03-08 03:10 -04:00"));
}

// On this day 01:30 comes twice, at 05:30 and at 06:30 UTC. Asked at 00:10, the first is taken.
// Asked at 01:40 EDT, which is 05:40 UTC, the first is ten minutes gone and the second fifty
// minutes ahead, so the second is taken. "0:50" comes only once and moves to the next day.
TEST_F(TimeParserTest, RepeatedTimeTakesItsFirstOccurrenceStillAhead) {
    // On 2026-11-01 New York's clocks fall back from 02:00 EDT to 01:00 EST.
    expectAll({{"1:30", until("2026-11-01 01:30 -04:00")},
               {"1:30am", until("2026-11-01 01:30 -04:00")},
               {"2:00", until("2026-11-01 02:00 -05:00")}},
              instant("2026-11-01 00:10 -04:00"));
    // Between the two occurrences the next 01:30 on the clock is the second one.
    expectAll({{"1:30", until("2026-11-01 01:30 -05:00")},
               {"1:20", until("2026-11-01 01:20 -05:00")},
               {"0:50", until("2026-11-02 00:50 -05:00")}},
              instant("2026-11-01 01:40 -04:00"));
    // At 01:40 EST both occurrences are over, so the next day's is taken.
    expectAll({{"1:30", until("2026-11-02 01:30 -05:00")}}, instant("2026-11-01 01:40 -05:00"));
}

TEST_F(TimeParserTest, DigitsOfAnyScript) {
    // Digits count by their value in any script, but unit letters have to be the plain ones.
    const std::vector<Case> cases = {
        {"\u0661\u0660h", duration(36000)},                               // Arabic-Indic 10
        {"\u0967.\u096Bh", duration(5400)},                               // Devanagari 1.5
        {"\u0666pm", until("2026-06-11 18:00 -04:00")},                   // Arabic-Indic 6
        {"\u0661\u0668:\u0663\u0660", until("2026-06-11 18:30 -04:00")},  // 18:30
        {"\u0661\u0660", bareNumber("\u0661\u0660")},
        {"\uFF11\uFF10\uFF48", unreadable("\uFF11\uFF10\uFF48")},  // full-width "h" is no unit
    };
    expectAll(cases, m_thursday);
    // The message repeats the digits as they were typed and doesn't turn them into ASCII.
    EXPECT_EQ(TimeParser::parse("\u0661\u0660", m_thursday, m_newYork).error().message(),
              "Add a unit: \u0661\u0660h or \u0661\u0660m.");
}

TEST_F(TimeParserTest, InvalidUtf8AndControlBytesAreUnreadableAndKeptAsPassed) {
    // The first literal is split because a hex escape takes in all hex digits that follow, so \xFF
    // and 10 written together would be one escape. The last two give their length, since a string
    // built from a plain literal would end at the zero byte.
    const std::string inputs[] = {
        ("\xFF"
         "10h"),
        "10h\xC3",
        "\xC0\xAF",
        "1\xED\xA0\x80h",    // an encoded surrogate
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        std::string("1h\0", 3),
        std::string("\0", 1),
    };
    for (const std::string& input : inputs) {
        // Prints the bytes in escaped form, as the raw input would garble the trace.
        SCOPED_TRACE(testing::PrintToString(input));
        const ParseResult result = TimeParser::parse(input, m_thursday, m_newYork);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), TimeParseError::unreadable(input));
    }
}

TEST_F(TimeParserTest, HugeNumbersStayNumbers) {
    // A number of 400 nines is far beyond the largest double, about 1.8e308, so the length becomes
    // infinite and is not an error.
    const std::string digits(400, '9');
    const ParseResult big = TimeParser::parse(digits + "h", m_thursday, m_newYork);
    ASSERT_TRUE(big.ok());
    EXPECT_TRUE(std::isinf(big->length().count()));
    // This is 1e-401, below the smallest positive double, so it becomes zero.
    const ParseResult tiny =
        TimeParser::parse("0." + std::string(400, '0') + "1s", m_thursday, m_newYork);
    EXPECT_EQ(describe(tiny), describe(duration(0)));
    const ParseResult bare = TimeParser::parse(digits, m_thursday, m_newYork);
    // A bare number is kept as text, so its size doesn't matter.
    EXPECT_EQ(bare.error(), TimeParseError::bareNumber(digits));
}

TEST_F(TimeParserTest, Messages) {
    EXPECT_EQ(TimeParser::parse("10", m_thursday, m_newYork).error().message(),
              "Add a unit: 10h or 10m.");
    // The spaces and the leading "For" are gone, because the advice is built from the bare number
    // alone.
    EXPECT_EQ(TimeParser::parse(" For 1.5 ", m_thursday, m_newYork).error().message(),
              "Add a unit: 1.5h or 1.5m.");
    // Here the input is quoted whole, with its outer spaces and its capital.
    EXPECT_EQ(TimeParser::parse("  1H30 ", m_thursday, m_newYork).error().message(),
              "Couldn't read \u201C  1H30 \u201D. Try 10h, 90m, or 6pm.");
    EXPECT_EQ(TimeParser::parse(" \n\t", m_thursday, m_newYork).error().message(),
              "Type a time, like 10h, 90m, or 6pm.");
}

// The code points that `pattern` matches on ICU's engine, found in one text holding them all.
std::vector<bool> matchedByRegex(const char16_t* pattern) {
    icu::UnicodeString all;
    std::vector<UChar32> at;  // the code point at each UTF-16 offset
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are no characters of their own, and a high one followed by a low one would
        // merge into a different code point.
        if (U_IS_SURROGATE(c))
            continue;
        // Runs before the append, while the length is still the offset at which `c` will begin. A
        // code point beyond U+FFFF takes two units, and both offsets then lead back to it.
        at.resize(static_cast<std::size_t>(all.length()) + U16_LENGTH(c), c);
        all.append(c);
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, where, status));
    EXPECT_TRUE(U_SUCCESS(status));
    // The matcher refers to the text and the pattern without copying them, so both must stay alive
    // and unchanged during the search.
    std::unique_ptr<icu::RegexMatcher> m(compiled->matcher(all, status));
    std::vector<bool> matched(0x110000, false);
    // Neighbouring code points of the class are found as one run, so every offset from the start
    // up to, but not including, the end is marked.
    while (m->find(status) && U_SUCCESS(status)) {
        for (int32_t i = m->start(status); i < m->end(status); ++i) {
            matched[static_cast<std::size_t>(at[static_cast<std::size_t>(i)])] = true;
        }
    }
    // An error ends the loop early and would leave later code points unmarked, so the status is
    // checked once more.
    EXPECT_TRUE(U_SUCCESS(status));
    return matched;
}

// The parser reads \s and \d with ICU's character properties; they must be what the regular
// expressions match, over every code point.
TEST(TimeParserCharacterClasses, AreThoseOfTheRegexEngine) {
    const std::vector<bool> spaces = matchedByRegex(u"\\s+");
    const std::vector<bool> digits = matchedByRegex(u"\\d+");
    int spaceCount = 0;
    int digitCount = 0;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (U_IS_SURROGATE(c))
            continue;
        const auto i = static_cast<std::size_t>(c);
        // Stops at the first difference; otherwise a wrong class could report over a million
        // failures.
        ASSERT_EQ(spaces[i], static_cast<bool>(u_isUWhiteSpace(c))) << "U+" << std::hex << c;
        ASSERT_EQ(digits[i], static_cast<bool>(u_isdigit(c))) << "U+" << std::hex << c;
        spaceCount += spaces[i];
        digitCount += digits[i];
    }
    // Both classes reach beyond ASCII: the check above compared something.
    EXPECT_GT(spaceCount, 20);
    EXPECT_GT(digitCount, 600);
}

// Texts at the edges of each pattern, read alike by the parser and the reference.
TEST_F(TimeParserTest, AgreesWithTheRegexReference) {
    // No results are written down here: the two readers must agree, be it on a value or on an
    // error, so a text can be added without working out its meaning.
    std::vector<std::string> texts = {
        "\U0001D7CF\U0001D7CEh",              // mathematical bold 10, beyond the BMP
        "\U000104A1:\U000104A0\U000104A0pm",  // Osmanya 1:00
        "\U0001D7CF\U0001D7CE",
        "\U0001D7CF\U0001D7CE\U0001D7CE:00",
        "\u0661\u0662:\u0663\u0660 pm",
        "6:\U0001D7CE",
        "1\u2028h",
        "1\u0085h",
        "1\u180Eh",  // no longer white space
        "1\u200Bh",  // zero width: never white space
        "1\uFEFFh",
        "1\u001Ch",
        "\u2003until\u3000 6\u00A0pm\u2029",
        "\u0130h",   // İ lowers to i and a combining dot
        "\u212A1h",  // the Kelvin sign lowers to k
        "1H\u0307",
        "6 a",
        "6 am ",
        "6 :30",
        "6: 30",
        "6::30",
        "6:30:00",
        "6.5pm",
        "06pm",
        "006pm",
        "at 006",
        "at 6 ",
        "until  at 6",
        "for for 1h",
        "for until 6pm",
        "at for 1h",
        "and",
        "and ",
        "and and 1h",
        "1h and",
        "1h  and  2m",
        "1 h",
        "1  h",
        "1. 5h",
        "1.5.5h",
        "1..5h",
        "1hours",
        "1hourz",
        "1hr5m",
        "1hrs5m",
        "1mins2secs",
        "1min2sec",
        "1minute2s",
        "2hh",
        "2h\u00E9",
        "2h\u0301",  // a combining mark is no letter
        "2h\u4E00",
        "2h1",
        "2h.",
        "2h 3",
        "2h 3.",
        "forever ",
        "for ever",
        "\u221E\u221E",
        "INF",
        "untilforever",
        "at forever",
        "12 am",
        "12:00 pm",
        "0:00am",
        "1:60",
        "99:99",
        "9:5",
        "at 9 p",
        "at 9p m",
    };
    // A text that grows by more than a few characters when lowered.
    std::string dottedCapitals;
    // Each of these capitals lowers to two code points, so twenty become forty, and an offset
    // taken from the lowered text no longer fits the typed one.
    for (int i = 0; i < 20; ++i) dottedCapitals += "\u0130";
    texts.push_back(dottedCapitals);
    texts.push_back("1H" + dottedCapitals);
    for (const std::string& text : texts) {
        SCOPED_TRACE("input \"" + text + "\"");
        const ParseResult ours = TimeParser::parse(text, m_thursday, m_newYork);
        const ParseResult reference = RegexTimeParser::parse(text, m_thursday, m_newYork);
        EXPECT_EQ(describe(ours), describe(reference));
        // Messages can be compared only when both readers failed. If just one did, the
        // descriptions above already differ, and the other has no error to ask for.
        if (!ours && !reference) {
            EXPECT_EQ(ours.error().message(), reference.error().message());
        }
    }
}

}  // namespace
}  // namespace noxa
