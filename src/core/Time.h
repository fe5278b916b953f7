// Time points and lengths shared by every module.
//
// A time point is an instant with sub-second precision, counted in seconds (as a double) since
// the Unix epoch; a length is a number of seconds as a double.
//
//   noxa::TimePoint t = noxa::fromUnixSeconds(1781273400);
//   noxa::TimePoint later = t + noxa::Seconds(90);
#pragma once

#include <chrono>
#include <cmath>

namespace noxa {

using Seconds = std::chrono::duration<double>;
using TimePoint = std::chrono::sys_time<Seconds>;

// The instant `seconds` after 1970-01-01T00:00:00Z.
inline TimePoint fromUnixSeconds(double seconds) {
    return TimePoint(Seconds(seconds));
}

// Seconds since 1970-01-01T00:00:00Z.
inline double unixSeconds(TimePoint t) {
    return t.time_since_epoch().count();
}

// The same instant with its seconds since 1970 rounded down to a whole number.
inline TimePoint wholeSeconds(TimePoint t) {
    return fromUnixSeconds(std::floor(unixSeconds(t)));
}

// The current time of the system clock. Only the helper's program, the app's run loop and the views
// read the clock; everything else takes `now` as an argument.
inline TimePoint systemNow() {
    return std::chrono::time_point_cast<Seconds>(std::chrono::system_clock::now());
}

}  // namespace noxa
