#include "core/TimeParser.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace noxa {

std::string TimeParseError::message() const {
    switch (m_kind) {
        case Kind::bareNumber:
            return "Add a unit: " + m_text + "h or " + m_text + "m.";
        case Kind::unreadable:
            return "Couldn't read \u201C" + m_text + "\u201D. Try 10h, 90m, or 6pm.";
        case Kind::empty:
            return "Type a time, like 10h, 90m, or 6pm.";
    }
    return {};
}

namespace TimeParser {
namespace {

using icu::UnicodeString;
using ParseResult = Result<TimeSpec, TimeParseError>;

// Today and the following days: enough to get past any clock change.
constexpr int kSearchDays = 4;

// The text is read by hand, each reader below giving exactly what the regular expression in its
// comment gives on ICU's engine. Compiling a first pattern makes ICU build its property sets, which
// was most of a helper's start; the property functions used here only read tables built into ICU.
// The patterns are case-sensitive and read the lower-cased text.

// \s on ICU's engine: the White_Space property.
bool isSpace(UChar32 c) {
    return u_isUWhiteSpace(c);
}

// \d on ICU's engine: general category Nd, the decimal digits of every script.
bool isDigit(UChar32 c) {
    return u_isdigit(c);
}

// A stretch of the text, as UTF-16 offsets.
struct Span {
    int32_t start = 0;
    int32_t end = 0;

    [[nodiscard]] UnicodeString in(const UnicodeString& text) const {
        return UnicodeString(text, start, end - start);
    }
};

// "\d{1,most}" at `pos`, taking as many digits as it can: where the digits end, or nothing.
std::optional<int32_t> digitsAt(const UnicodeString& text, int32_t pos,
                                int32_t most = std::numeric_limits<int32_t>::max()) {
    int32_t end = pos;
    for (int32_t count = 0; count < most && end < text.length() && isDigit(text.char32At(end));
         ++count) {
        end = text.moveIndex32(end, 1);
    }
    if (end == pos)
        return std::nullopt;
    return end;
}

// Whether `word` is in the text at `pos`.
bool hasAt(const UnicodeString& text, int32_t pos, std::u16string_view word) {
    const auto length = static_cast<int32_t>(word.size());
    return text.compare(pos, length, word.data(), 0, length) == 0;
}

// "\d+(\.\d+)?" at `pos`: where the number ends, or nothing. Only the longest match counts:
// wherever a number stands in the patterns, what may follow it (a space, a unit word, the end)
// never begins with a digit or a ".", so giving digits back never lets the rest match.
std::optional<int32_t> numberAt(const UnicodeString& text, int32_t pos) {
    const auto whole = digitsAt(text, pos);
    if (!whole)
        return std::nullopt;
    if (*whole < text.length() && text.charAt(*whole) == u'.') {
        if (const auto fraction = digitsAt(text, *whole + 1))
            return fraction;
    }
    return whole;
}

// "\d+(\.\d+)?", the whole text.
bool isBareNumber(const UnicodeString& text) {
    return numberAt(text, 0) == text.length();
}

// "(\d{1,2})(?::(\d{2}))? ?(am|pm|a|p)?", the whole text. Each part takes all it can: taking
// less (one hour digit of two, no minutes before ":" and two digits, no space) leaves a digit,
// ":" or " " that nothing after it matches, so there is only one way through.
struct ClockMatch {
    Span hour;
    std::optional<Span> minute;
    std::optional<Span> marker;
};

std::optional<ClockMatch> matchClock(const UnicodeString& text) {
    const int32_t size = text.length();
    const auto hourEnd = digitsAt(text, 0, 2);
    if (!hourEnd)
        return std::nullopt;
    ClockMatch match{{0, *hourEnd}, std::nullopt, std::nullopt};
    int32_t pos = *hourEnd;
    if (pos < size && text.charAt(pos) == u':') {
        const auto minuteEnd = digitsAt(text, pos + 1, 2);
        if (minuteEnd && text.countChar32(pos + 1, *minuteEnd - pos - 1) == 2) {
            match.minute = Span{pos + 1, *minuteEnd};
            pos = *minuteEnd;
        }
    }
    if (pos < size && text.charAt(pos) == u' ')
        ++pos;
    if (pos == size)
        return match;
    for (std::u16string_view marker : {u"am", u"pm", u"a", u"p"}) {
        if (size - pos == static_cast<int32_t>(marker.size()) && hasAt(text, pos, marker)) {
            match.marker = Span{pos, size};
            return match;
        }
    }
    return std::nullopt;
}

// "(\d+(?:\.\d+)?) ?(hours|hour|hrs|hr|h|minutes|minute|mins|min|m|seconds|second|secs|sec|s)"
// at `pos`, not necessarily to the end: the first unit word, in this order, that the text goes
// on with.
struct PartMatch {
    Span number;
    Span unit;
};

std::optional<PartMatch> matchPart(const UnicodeString& text, int32_t pos) {
    static constexpr std::u16string_view units[] = {u"hours",   u"hour",   u"hrs",  u"hr",  u"h",
                                                    u"minutes", u"minute", u"mins", u"min", u"m",
                                                    u"seconds", u"second", u"secs", u"sec", u"s"};
    const auto numberEnd = numberAt(text, pos);
    if (!numberEnd)
        return std::nullopt;
    int32_t at = *numberEnd;
    if (at < text.length() && text.charAt(at) == u' ')
        ++at;
    for (std::u16string_view unit : units) {
        if (hasAt(text, at, unit))
            return PartMatch{{pos, *numberEnd}, {at, at + static_cast<int32_t>(unit.size())}};
    }
    return std::nullopt;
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

// Lower case by the root locale's rules. The C function names the locale, where the root
// `icu::Locale` would set up ICU's whole cache of common locales first.
UnicodeString lowered(const UnicodeString& text) {
    UnicodeString out;
    // Lower-casing seldom makes a text longer; when it does, the second round has room.
    int32_t capacity = text.length() + 8;
    for (int round = 0; round < 2; ++round) {
        UErrorCode status = U_ZERO_ERROR;
        char16_t* buffer = out.getBuffer(capacity);
        if (buffer == nullptr)
            break;
        const int32_t length =
            u_strToLower(buffer, capacity, text.getBuffer(), text.length(), "", &status);
        out.releaseBuffer(U_SUCCESS(status) ? length : 0);
        if (U_SUCCESS(status))
            return out;
        if (status != U_BUFFER_OVERFLOW_ERROR)
            break;
        capacity = length;
    }
    return text;
}

// Trimmed of whitespace and line breaks, lower case, every whitespace run one space: "\s+"
// replaced by " ".
UnicodeString normalise(const UnicodeString& text) {
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && u_isUWhiteSpace(text.char32At(start))) {
        start = text.moveIndex32(start, 1);
    }
    while (end > start && u_isUWhiteSpace(text.char32At(end - 1))) {
        end = text.moveIndex32(end, -1);
    }
    const UnicodeString s = lowered(UnicodeString(text, start, end - start));
    UnicodeString collapsed;
    bool inRun = false;
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
        const UChar32 c = s.char32At(i);
        const bool space = isSpace(c);
        if (!space)
            collapsed.append(c);
        else if (!inRun)
            collapsed.append(u' ');
        inRun = space;
    }
    return collapsed;
}

// What follows the first of `words` that begins `text` with a space after it: the rest after
// "(until|till|til|at) " or "for " at the start.
std::optional<UnicodeString> afterWord(const UnicodeString& text,
                                       std::initializer_list<std::u16string_view> words) {
    for (std::u16string_view word : words) {
        const auto length = static_cast<int32_t>(word.size());
        if (hasAt(text, 0, word) && length < text.length() && text.charAt(length) == u' ')
            return UnicodeString(text, length + 1);
    }
    return std::nullopt;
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
    if (isBareNumber(text))
        return TimeParseError::bareNumber(toUtf8(text));
    const auto unreadable = TimeParseError::unreadable(input);
    if (text.isEmpty())
        return unreadable;

    const int32_t size = text.length();
    double total = 0;
    int32_t pos = 0;
    while (true) {
        while (pos < size && text.charAt(pos) == u' ') ++pos;
        if (hasAt(text, pos, u"and "))
            pos += 4;
        const auto part = matchPart(text, pos);
        if (!part)
            return unreadable;
        const int32_t end = part->unit.end;
        if (end < size && u_isalpha(text.char32At(end)))
            return unreadable;
        const auto number = numberValue(part->number.in(text));
        if (!number)
            return unreadable;
        const char16_t unit = text.charAt(part->unit.start);
        const double factor = unit == u'h' ? 3600 : unit == u'm' ? 60 : 1;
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
    if (auto rest = afterWord(s, {u"until", u"till", u"til", u"at"})) {
        s = *rest;
        anchored = true;
    } else if (auto length = afterWord(s, {u"for"})) {
        // After "for" only a length or a forever word can follow, never a clock time.
        if (isForever(*length))
            return TimeSpec::forever();
        return readLength(*length, input);
    }
    if (isForever(s))
        return TimeSpec::forever();

    if (const auto clock = matchClock(s)) {
        // A lone number is a clock time only after "at", "until" and the like.
        if (clock->minute || clock->marker || anchored) {
            auto hour = smallNumber(clock->hour.in(s));
            const auto minute = clock->minute ? smallNumber(clock->minute->in(s)) : 0;
            if (!hour || !minute || *minute > 59)
                return unreadable;
            if (clock->marker) {
                if (*hour < 1 || *hour > 12)
                    return unreadable;
                if (*hour == 12)
                    *hour = 0;
                if (s.charAt(clock->marker->start) == u'p')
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

}  // namespace TimeParser
}  // namespace noxa
