// Clock texts of the session's ends, as the app's calendar formatted them, left in the state file
// so that `noxa status` need not build ICU's time formatter (most of its start-up) to write the
// very same texts.
//
//   // The app, when it writes the state:
//   state.clockTexts = calendar.clockTexts({*session.awakeUntil});
//   // The helper, reading it:
//   const Calendar formatting = calendar.knowing(*state.clockTexts);
//   TimeFormat::clock(*state.awakeUntil, now, formatting);   // the app's text where it applies
//
// A text is used only where it is the text ICU would give the reader: the same formatting `key`
// (locale, fallback locale, zone id, ICU and its data) and the same offset from UTC at the
// instant, which with formats of the time of day alone fixes every field they show. Whether the
// end is today, tomorrow or later is always the reader's own reckoning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Time.h"

namespace noxa {

// What a calendar's short-time and weekday texts depend on besides the instant's local time.
struct ClockTextsKey {
    // ICU's version, its data directory and the identity of the data file it maps.
    std::string icu;
    // The locale formatted with, and ICU's default locale, whose data stand in for what the first
    // one lacks.
    std::string locale;
    std::string fallbackLocale;
    std::string zone;

    bool operator==(const ClockTextsKey&) const = default;
};

struct ClockText {
    TimePoint at;  // a whole second, as the state's times are written
    // The zone's whole offset from UTC at `at`, in milliseconds.
    std::int32_t offset = 0;
    // As ICU wrote them: the short time (narrow no-break spaces kept) and the abbreviated
    // weekday (empty where the locale has none).
    std::string time;
    std::string weekday;

    bool operator==(const ClockText&) const = default;
};

struct ClockTexts {
    // Bounds a reader holds the texts to: they come from a file.
    static constexpr std::size_t maximumTimes = 4;
    static constexpr std::size_t maximumTextLength = 64;       // bytes, a time or weekday
    static constexpr std::size_t maximumKeyLength = 256;       // bytes, each part of the key
    static constexpr std::int32_t maximumOffset = 86'400'000;  // a day, exclusive

    ClockTextsKey key;
    std::vector<ClockText> times;

    // Within the bounds, every time with a text, and no control characters (C0, DEL, C1) in any
    // text; the texts are well-formed UTF-8 already (both JSON readers hold them to it).
    [[nodiscard]] bool isValid() const;
    // The text for `at` whose offset is `offset`, if there is one.
    [[nodiscard]] const ClockText* find(TimePoint at, std::int32_t offset) const;

    bool operator==(const ClockTexts&) const = default;
};

}  // namespace noxa
