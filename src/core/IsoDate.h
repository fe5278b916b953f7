// Time points as the records write them: whole seconds in UTC with a trailing Z.
//
//   isoDate(fromUnixSeconds(1781274000.7));       // "2026-06-12T14:20:00Z" (the fraction dropped)
//   parseIsoDate("2026-06-12T14:20:00Z");         // fromUnixSeconds(1781274000)
//   parseIsoDate("2026-06-12T14:20:00.5Z");       // nothing: no fraction is read
//
// The form holds the years 0000 to 9999 only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/Time.h"

namespace noxa {

// The text of `t`, its fraction dropped; nothing for a time outside the years 0000 to 9999 or
// not a number.
std::optional<std::string> isoDate(TimePoint t);

// The time of exactly "YYYY-MM-DDTHH:MM:SSZ" naming a real date and time of day; nothing for
// any other text.
std::optional<TimePoint> parseIsoDate(std::string_view text);

}  // namespace noxa
