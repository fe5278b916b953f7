/*
 * Writes instants and lengths as short display texts, working in doubles and keeping no state
 * between calls. For a clock time, the target and the current instant are each reduced to a
 * calendar day, and comparing the two decides what surrounds the time. Lengths are rounded to
 * whole minutes first and only then split into hours, so both length styles switch units at the
 * same points.
 */
#include "core/TimeFormat.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include <unicode/calendar.h>
#include <unicode/unistr.h>

namespace noxa::TimeFormat {
namespace {

constexpr UChar32 kNarrowNoBreakSpace = 0x202F;

UDate toUDate(TimePoint t) {
    // ICU's UDate counts milliseconds since the Unix epoch.
    return unixSeconds(t) * 1000.0;
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A whole number written without a fraction; doubles keep huge lengths free of overflow.
std::string whole(double value) {
    char buffer[400];  // room for the largest double written in full
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
}

struct Day {
    int32_t year;
    int32_t month;
    int32_t date;
    bool operator==(const Day&) const = default;
};

Day dayOf(icu::Calendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    Day day{calendar.get(UCAL_EXTENDED_YEAR, status), calendar.get(UCAL_MONTH, status),
            calendar.get(UCAL_DATE, status)};
    return day;
}

std::string timeText(UDate date, const Calendar& calendar) {
    icu::UnicodeString text = calendar.shortTime(date);
    text.findAndReplace(icu::UnicodeString(kNarrowNoBreakSpace), icu::UnicodeString(u' '));
    return toUtf8(text);
}

std::string seconds(double length) {
    // Rounds up, so 0.2 gives "1s" and 57.3 gives "58s"; zero and negative lengths give "0s".
    const double s = std::ceil(length);
    return whole(s < 1 ? 0 : s) + "s";
}

}  // namespace

std::string clock(TimePoint date, TimePoint now, const Calendar& calendar) {
    const UDate when = toUDate(date);
    std::string time = timeText(when, calendar);

    const std::unique_ptr<icu::Calendar> days = calendar.gregorian();
    if (!days)
        return time;
    UErrorCode status = U_ZERO_ERROR;
    days->setTime(when, status);
    const Day target = dayOf(*days);
    days->setTime(toUDate(now), status);
    if (dayOf(*days) == target)
        return time;
    // `days` must still stand at `now` here. Adding a calendar day instead of 24 hours stays right
    // across month ends and clock changes.
    days->add(UCAL_DATE, 1, status);
    if (U_SUCCESS(status) && dayOf(*days) == target)
        return time + " tomorrow";
    // Past days end up here too, so yesterday shows its weekday.
    return toUtf8(calendar.weekday(when)) + " " + time;
}

std::string longForm(Seconds length) {
    const double s = length.count();
    if (s < 58)
        return seconds(s);
    // 3570 seconds is 59.5 minutes, which rounds to 60 and gives "1h", never "60m".
    const double minutes = std::round(s / 60);
    if (minutes < 60)
        return whole(minutes) + "m";
    const double hours = std::floor(minutes / 60);
    const double rest = minutes - hours * 60;
    if (rest == 0)
        return whole(hours) + "h";
    return whole(hours) + "h " + whole(rest) + "m";
}

std::string shortForm(Seconds length) {
    // The same text as the long form up to an hour; from there on only the hours.
    const double minutes = std::round(length.count() / 60);
    if (length.count() < 58 || minutes < 60)
        return longForm(length);
    return whole(std::floor(minutes / 60)) + "h";
}

}  // namespace noxa::TimeFormat
