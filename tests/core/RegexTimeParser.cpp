#include "tests/core/RegexTimeParser.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace noxa {

namespace RegexTimeParser {
namespace {

using icu::UnicodeString;
using ParseResult = Result<TimeSpec, TimeParseError>;

// Today and the following days: enough to get past any clock change.
constexpr int kSearchDays = 4;

// Each pattern is compiled once and shared; null means ICU could not compile it.
std::unique_ptr<const icu::RegexPattern> compile(const char16_t* source) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    std::unique_ptr<const icu::RegexPattern> pattern(
        icu::RegexPattern::compile(UnicodeString(source), 0, error, status));
    return U_SUCCESS(status) ? std::move(pattern) : nullptr;
}

const icu::RegexPattern* whitespacePattern() {
    static const auto pattern = compile(u"\\s+");
    return pattern.get();
}

const icu::RegexPattern* anchorPattern() {
    static const auto pattern = compile(u"(until|till|til|at) ");
    return pattern.get();
}

const icu::RegexPattern* lengthPrefixPattern() {
    static const auto pattern = compile(u"for ");
    return pattern.get();
}

const icu::RegexPattern* clockPattern() {
    static const auto pattern = compile(u"(\\d{1,2})(?::(\\d{2}))? ?(am|pm|a|p)?");
    return pattern.get();
}

const icu::RegexPattern* bareNumberPattern() {
    static const auto pattern = compile(u"\\d+(\\.\\d+)?");
    return pattern.get();
}

const icu::RegexPattern* partPattern() {
    static const auto pattern = compile(
        u"(\\d+(?:\\.\\d+)?) ?(hours|hour|hrs|hr|h|minutes|minute|mins|min|m|seconds|second|secs|"
        u"sec|s)");
    return pattern.get();
}

std::string toUtf8(const UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The text as UTF-16, or nothing when the bytes are not well-formed UTF-8.
std::optional<UnicodeString> decode(std::string_view bytes) {
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return std::nullopt;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto size = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < size;) {
        UChar32 c;
        U8_NEXT(data, i, size, c);
        if (c < 0)
            return std::nullopt;
    }
    return UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), size));
}

// Trimmed of whitespace and line breaks, lower case, every whitespace run one space.
UnicodeString normalise(const UnicodeString& text) {
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && u_isUWhiteSpace(text.char32At(start))) {
        start = text.moveIndex32(start, 1);
    }
    while (end > start && u_isUWhiteSpace(text.char32At(end - 1))) {
        end = text.moveIndex32(end, -1);
    }
    UnicodeString s(text, start, end - start);
    s.toLower(icu::Locale::getRoot());
    const icu::RegexPattern* whitespace = whitespacePattern();
    if (whitespace == nullptr)
        return s;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(whitespace->matcher(s, status));
    if (U_FAILURE(status))
        return s;
    UnicodeString collapsed = m->replaceAll(UnicodeString(u" "), status);
    return U_SUCCESS(status) ? collapsed : s;
}

// What follows a match of `pattern` at the start of `text`, if it matches there.
std::optional<UnicodeString> afterPrefix(const icu::RegexPattern* pattern,
                                         const UnicodeString& text) {
    if (pattern == nullptr)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
    if (U_FAILURE(status) || !m->lookingAt(status) || U_FAILURE(status))
        return std::nullopt;
    return UnicodeString(text, m->end(status));
}

bool matchesWhole(const icu::RegexPattern* pattern, const UnicodeString& text) {
    if (pattern == nullptr)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
    return U_SUCCESS(status) && m->matches(status) && U_SUCCESS(status);
}

bool isForever(const UnicodeString& text) {
    for (const char16_t* word :
         {u"forever", u"indefinitely", u"indefinite", u"\u221E", u"inf", u"always"}) {
        if (text == UnicodeString(word))
            return true;
    }
    return false;
}

// The ASCII form of a number written in any script's decimal digits, with an optional ".".
std::optional<std::string> asciiDigits(const UnicodeString& number) {
    std::string ascii;
    for (int32_t i = 0; i < number.length(); i = number.moveIndex32(i, 1)) {
        const UChar32 c = number.char32At(i);
        if (c == u'.') {
            ascii += '.';
            continue;
        }
        const int32_t digit = u_charDigitValue(c);
        if (digit < 0 || digit > 9)
            return std::nullopt;
        ascii += static_cast<char>('0' + digit);
    }
    return ascii;
}

std::optional<double> numberValue(const UnicodeString& number) {
    const auto ascii = asciiDigits(number);
    if (!ascii || ascii->empty())
        return std::nullopt;
    double value = 0;
    const char* end = ascii->data() + ascii->size();
    const auto [stop, error] = std::from_chars(ascii->data(), end, value);
    if (error == std::errc::result_out_of_range) {
        // Too many digits for a double: far too long (refused later) or as good as zero.
        const bool large = ascii->find_first_of("123456789") < ascii->find('.');
        return large ? std::numeric_limits<double>::infinity() : 0.0;
    }
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

// The first instant strictly after `now` at hour:minute:00 on the wall clock of the calendar's
// zone. A time skipped by a clock change becomes the next time that exists; of a time that
// occurs twice, the earlier occurrence still ahead is taken.
std::optional<TimePoint> nextClockTime(int hour, int minute, TimePoint now,
                                       const Calendar& calendar) {
    const UDate nowMs = unixSeconds(now) * 1000.0;
    if (!std::isfinite(nowMs))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar wall(calendar.zone(), status);
    if (U_FAILURE(status))
        return std::nullopt;
    wall.setLenient(true);
    wall.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    wall.setTime(nowMs, status);
    const int32_t year = wall.get(UCAL_EXTENDED_YEAR, status);
    const int32_t month = wall.get(UCAL_MONTH, status);
    const int32_t date = wall.get(UCAL_DATE, status);
    if (U_FAILURE(status))
        return std::nullopt;

    for (int day = 0; day < kSearchDays; ++day) {
        for (UCalendarWallTimeOption repeated : {UCAL_WALLTIME_FIRST, UCAL_WALLTIME_LAST}) {
            wall.setRepeatedWallTimeOption(repeated);
            wall.clear();
            wall.set(UCAL_EXTENDED_YEAR, year);
            wall.set(UCAL_MONTH, month);
            wall.set(UCAL_DATE, date + day);
            wall.set(UCAL_HOUR_OF_DAY, hour);
            wall.set(UCAL_MINUTE, minute);
            const UDate candidate = wall.getTime(status);
            if (U_FAILURE(status))
                return std::nullopt;
            if (candidate > nowMs)
                return fromUnixSeconds(candidate / 1000.0);
        }
    }
    return std::nullopt;
}

// A length made of parts like "2 hours", "30m", "and 45 secs".
ParseResult readLength(const UnicodeString& text, const std::string& input) {
    if (matchesWhole(bareNumberPattern(), text))
        return TimeParseError::bareNumber(toUtf8(text));
    const auto unreadable = TimeParseError::unreadable(input);
    const icu::RegexPattern* part = partPattern();
    if (text.isEmpty() || part == nullptr)
        return unreadable;

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(part->matcher(text, status));
    if (U_FAILURE(status))
        return unreadable;
    const int32_t size = text.length();
    double total = 0;
    int32_t pos = 0;
    while (true) {
        while (pos < size && text.charAt(pos) == u' ') ++pos;
        if (text.compare(pos, 4, UnicodeString(u"and ")) == 0)
            pos += 4;
        m->region(pos, size, status);
        if (U_FAILURE(status) || !m->lookingAt(status) || U_FAILURE(status))
            return unreadable;
        const int32_t end = m->end(status);
        if (end < size && u_isalpha(text.char32At(end)))
            return unreadable;
        const auto number = numberValue(m->group(1, status));
        const UnicodeString unit = m->group(2, status);
        if (U_FAILURE(status) || !number || unit.isEmpty())
            return unreadable;
        const double factor = unit.charAt(0) == u'h' ? 3600 : unit.charAt(0) == u'm' ? 60 : 1;
        total += *number * factor;
        pos = end;
        if (pos == size)
            return TimeSpec::duration(Seconds(total));
    }
}

// The value of one or two digits of any script.
std::optional<int> smallNumber(const UnicodeString& digits) {
    const auto ascii = asciiDigits(digits);
    if (!ascii || ascii->empty() || ascii->size() > 2)
        return std::nullopt;
    int value = 0;
    for (char c : *ascii) value = value * 10 + (c - '0');
    return value;
}

}  // namespace

Result<TimeSpec, TimeParseError> parse(std::string_view text, TimePoint now,
                                       const Calendar& calendar) {
    const std::string input(text);
    const auto unreadable = TimeParseError::unreadable(input);
    const auto decoded = decode(text);
    if (!decoded)
        return unreadable;

    UnicodeString s = normalise(*decoded);
    if (s.isEmpty())
        return TimeParseError::empty();

    bool anchored = false;
    if (auto rest = afterPrefix(anchorPattern(), s)) {
        s = *rest;
        anchored = true;
    } else if (auto length = afterPrefix(lengthPrefixPattern(), s)) {
        // After "for" only a length or a forever word can follow, never a clock time.
        if (isForever(*length))
            return TimeSpec::forever();
        return readLength(*length, input);
    }
    if (isForever(s))
        return TimeSpec::forever();

    const icu::RegexPattern* clock = clockPattern();
    if (clock == nullptr)
        return unreadable;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(clock->matcher(s, status));
    if (U_FAILURE(status))
        return unreadable;
    if (m->matches(status) && U_SUCCESS(status)) {
        const bool hasMinute = m->start(2, status) >= 0;
        const bool hasMarker = m->start(3, status) >= 0;
        // A lone number is a clock time only after "at", "until" and the like.
        if (hasMinute || hasMarker || anchored) {
            auto hour = smallNumber(m->group(1, status));
            const auto minute = hasMinute ? smallNumber(m->group(2, status)) : 0;
            const UnicodeString marker = hasMarker ? m->group(3, status) : UnicodeString();
            if (U_FAILURE(status) || !hour || !minute || *minute > 59)
                return unreadable;
            if (hasMarker) {
                if (*hour < 1 || *hour > 12)
                    return unreadable;
                if (*hour == 12)
                    *hour = 0;
                if (marker.charAt(0) == u'p')
                    *hour += 12;
            } else if (*hour > 23) {
                return unreadable;
            }
            const auto end = nextClockTime(*hour, *minute, now, calendar);
            if (!end)
                return unreadable;
            return TimeSpec::until(*end);
        }
    } else if (anchored) {
        return unreadable;
    }
    return readLength(s, input);
}

}  // namespace RegexTimeParser
}  // namespace noxa
