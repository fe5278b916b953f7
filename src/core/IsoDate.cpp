#include "core/IsoDate.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace noxa {
namespace {

// The instants the time text can hold: from 0000-01-01T00:00:00Z up to, not including,
// 10000-01-01T00:00:00Z, in seconds since 1970.
constexpr double kFirstWritable = -62167219200.0;
constexpr double kEndOfWritable = 253402300800.0;

// The value of `length` decimal digits at `text[start]`, or -1 if any is not a digit.
int digits(std::string_view text, std::size_t start, std::size_t length) {
    int value = 0;
    for (std::size_t i = start; i < start + length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<std::string> isoDate(TimePoint t) {
    using namespace std::chrono;
    const double floored = std::floor(unixSeconds(t));
    // Written this way round, a NaN is refused as well.
    if (!(floored >= kFirstWritable && floored < kEndOfWritable))
        return std::nullopt;
    const sys_seconds whole{seconds(static_cast<std::int64_t>(floored))};
    const sys_days midnight = floor<days>(whole);
    const year_month_day date{midnight};
    const hh_mm_ss timeOfDay{whole - midnight};
    // Every part is a number of known width within its range, written digit by digit.
    std::string text = "0000-00-00T00:00:00Z";
    const auto put = [&text](std::size_t end, long value) {
        for (std::size_t at = end; value > 0; value /= 10) text[--at] = char('0' + value % 10);
    };
    put(4, static_cast<int>(date.year()));
    put(7, static_cast<unsigned>(date.month()));
    put(10, static_cast<unsigned>(date.day()));
    put(13, timeOfDay.hours().count());
    put(16, timeOfDay.minutes().count());
    put(19, timeOfDay.seconds().count());
    return text;
}

std::optional<TimePoint> parseIsoDate(std::string_view text) {
    // Exactly "YYYY-MM-DDTHH:MM:SSZ": no fraction, no offset, no other letter case.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    const int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day date{year(y), month(static_cast<unsigned>(mo)),
                              day(static_cast<unsigned>(d))};
    if (!date.ok())
        return std::nullopt;
    const sys_seconds whole = sys_days(date) + hours(h) + minutes(mi) + seconds(s);
    return fromUnixSeconds(static_cast<double>(whole.time_since_epoch().count()));
}

}  // namespace noxa
