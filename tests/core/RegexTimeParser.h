// The time parser on ICU's regular-expression engine, every pattern (the prefixes and the
// whitespace run too) compiled as written: the reference that the tests and the differential
// fuzzer hold `TimeParser` to. Only they build it; the helper must not, since compiling a first
// pattern makes ICU build its property sets at start.
//
//   EXPECT_EQ(TimeParser::parse(text, now, calendar),
//             RegexTimeParser::parse(text, now, calendar));
#pragma once

#include <string_view>

#include "core/Calendar.h"
#include "core/Result.h"
#include "core/Session.h"
#include "core/TimeParser.h"

namespace noxa::RegexTimeParser {

// What `TimeParser::parse` gives, found with the patterns compiled by ICU.
Result<TimeSpec, TimeParseError> parse(std::string_view text, TimePoint now,
                                       const Calendar& calendar);

}  // namespace noxa::RegexTimeParser
