// Feeds arbitrary bytes, invalid UTF-8 included, to the time parser and the formatting of what
// it reads. Any crash, sanitizer report or leak is a bug.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/TimeFormat.h"
#include "core/TimeParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Half an hour before New York's spring clock change, so clock times can fall into the gap.
    static const noxa::Calendar calendar = *noxa::Calendar::make("America/New_York", "en_US");
    static const noxa::TimePoint now = noxa::fromUnixSeconds(1'772'951'400);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto result = noxa::TimeParser::parse(text, now, calendar);
    if (!result) {
        (void)result.error().message();
        return 0;
    }
    if (const auto end = result->endDate(now)) {
        (void)noxa::TimeFormat::clock(*end, now, calendar);
        (void)noxa::TimeFormat::longForm(*end - now);
        (void)noxa::TimeFormat::shortForm(*end - now);
    }
    return 0;
}
