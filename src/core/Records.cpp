/*
 * Turns the records' small enumerations into their stored names and back, builds an `AppState`
 * from an optional session and recovers that session, and cleans names that come from outside.
 * Reading is strict where writing is total: a name or number that matches nothing gives an absent
 * value, while each `toText` returns some name for whatever it is given. The two directions list
 * the names separately, so a new enumerator has to be added to both.
 */
#include "core/Records.h"

#include <cstdint>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace noxa {

std::optional<ReplyCode> replyCodeFromNumber(std::int64_t number) {
    // The bounds are the first and last enumerators of `ReplyCode`, and the cast relies on them: 5
    // becomes `updateFailed`, 6 and -1 are absent.
    if (number < 0 || number > 5)
        return std::nullopt;
    return static_cast<ReplyCode>(number);
}

std::string_view toText(LidHint lid) {
    switch (lid) {
        case LidHint::safe:
            return "safe";
        case LidHint::keepOpen:
            return "keepOpen";
        case LidHint::notLaptop:
            return "notLaptop";
    }
    // Reached only by a value that is no enumerator, as a cast can make one.
    return "notLaptop";
}

std::optional<LidHint> lidHintFromText(std::string_view text) {
    if (text == "safe")
        return LidHint::safe;
    if (text == "keepOpen")
        return LidHint::keepOpen;
    if (text == "notLaptop")
        return LidHint::notLaptop;
    return std::nullopt;
}

std::string_view toText(Request::Action action) {
    switch (action) {
        case Request::Action::on:
            return "on";
        case Request::Action::off:
            return "off";
        case Request::Action::update:
            return "update";
    }
    return "on";
}

std::optional<Request::Action> actionFromText(std::string_view text) {
    if (text == "on")
        return Request::Action::on;
    if (text == "off")
        return Request::Action::off;
    if (text == "update")
        return Request::Action::update;
    return std::nullopt;
}

AppState AppState::make(const std::optional<Session>& session, LidHint lid,
                        std::optional<std::string> lastChangedBy, std::int32_t pid,
                        TimePoint updatedAt) {
    AppState state;
    // Without a session the three times stay absent and `screenUntilOff` stays false. `otherHolds`
    // and `clockTexts` are not set here in either case.
    state.active = session.has_value();
    if (session) {
        state.startedAt = session->startedAt;
        state.awakeUntil = session->awakeUntil;
        state.screenUntil = session->screenUntil;
        state.screenUntilOff = session->screenUntilOff;
    }
    state.lid = lid;
    state.lastChangedBy = std::move(lastChangedBy);
    state.pid = pid;
    state.updatedAt = updatedAt;
    return state;
}

std::optional<Session> AppState::session() const {
    if (!active || !startedAt)
        return std::nullopt;
    return Session{.startedAt = *startedAt,
                   .awakeUntil = awakeUntil,
                   .screenUntil = screenUntil,
                   .screenUntilOff = screenUntilOff};
}

std::string cleanName(std::string_view raw, std::size_t maximum) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(raw.data());
    const auto length = static_cast<std::int32_t>(raw.size());
    std::string clean;
    clean.reserve(raw.size());
    std::size_t characters = 0;
    for (std::int32_t at = 0; at < length && characters < maximum;) {
        // U8_NEXT moves `at` past the whole character, so `begin` keeps its start for the copy
        // below.
        const std::int32_t begin = at;
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        // A bad byte (negative; the JSON reader lets none through) is no character either.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            clean += ' ';
        } else if (u_charType(c) == U_FORMAT_CHAR) {
            // Skips the count too: with a maximum of 2, "a", U+200B, "b", "c" gives "ab".
            continue;
        } else {
            clean.append(
                raw.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(at - begin)));
        }
        ++characters;
    }
    return clean;
}

}  // namespace noxa
