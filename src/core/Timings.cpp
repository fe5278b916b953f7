/*
 * Overlays a comma-separated text on the default durations: each entry is split at its first "=",
 * the name is looked up as the address of a member, and the number is stored there once both
 * halves pass.
 */
#include "core/Timings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace noxa {

namespace {

Timings::Duration* field(Timings& timings, std::string_view name) {
    if (name == "freshness")
        return &timings.freshness;
    if (name == "changeReply")
        return &timings.changeReply;
    if (name == "health")
        return &timings.health;
    if (name == "programLimit")
        return &timings.programLimit;
    if (name == "holdWait")
        return &timings.holdWait;
    return nullptr;
}

}  // namespace

Timings Timings::parse(std::string_view text) {
    Timings timings;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view entry = text.substr(0, comma);
        // The remainder is cut off before the entry is examined, so every continue below still
        // moves the loop on. When a name occurs twice, the later valid entry wins.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos)
            continue;
        Duration* target = field(timings, entry.substr(0, equals));
        const std::string_view number = entry.substr(equals + 1);
        double seconds = 0;
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), seconds);
        // The number must fill the whole value: "1s" stops at the "s" and leaves the field as it
        // was. from_chars also reads "inf" and "nan", hence isfinite.
        if (target == nullptr || error != std::errc{} || end != number.data() + number.size() ||
            !std::isfinite(seconds) || seconds <= 0)
            continue;
        *target = Duration(seconds);
    }
    return timings;
}

Timings Timings::fromEnvironment() {
#ifdef NOCTURO_SETTABLE_TIMINGS
    if (const char* text = std::getenv("NOCTURO_TIMINGS"))
        return parse(text);
#endif
    return standard();
}

}  // namespace noxa
