// How every sentence writes clock times and lengths.
//
//   TimeFormat::clock(at1830, now, calendar);   // "6:30 PM", "6:30 PM tomorrow", "Fri 6:30 PM"
//   TimeFormat::longForm(Seconds(9000));        // "2h 30m"
//   TimeFormat::shortForm(Seconds(9000));       // "2h"
#pragma once

#include <string>

#include "core/Calendar.h"
#include "core/Time.h"

namespace noxa::TimeFormat {

// The clock time of `date` as seen from `now`: the time alone on the same day, followed by
// " tomorrow" on the next one, else after the abbreviated weekday. Short time style of the
// calendar's locale; a narrow no-break space before AM/PM becomes an ordinary space.
std::string clock(TimePoint date, TimePoint now, const Calendar& calendar);

// Hours and minutes: "45s" below 58 seconds, "45m", "4h", "2h 30m".
std::string longForm(Seconds length);

// One unit: "45s", "45m", "1h" (from an hour on, the minutes are dropped).
std::string shortForm(Seconds length);

}  // namespace noxa::TimeFormat
