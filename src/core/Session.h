// What the keep-awake engine is doing: a session, its mode, where a request came from, and a
// requested length or end before it becomes an end time.
//
//   Session s{.startedAt = now, .awakeUntil = now + Seconds(7200)};
//   s.isOver(now);              // false
//   s.remaining(now);           // 7200 s
//   s.nextChange(now);          // the awake end
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/Time.h"

namespace noxa {

// How the computer is kept awake. `lockScreen` (the computer only) is the default.
enum class Mode { lockScreen, screenOn };

// Where a request came from.
enum class Origin { panel, cli };

// The fixed text value of a mode or origin ("lockScreen", "cli", ...).
std::string_view toText(Mode mode);
std::string_view toText(Origin origin);

// Exactly one of the text values, case-sensitive and untrimmed; anything else gives no value.
std::optional<Mode> modeFromText(std::string_view text);
std::optional<Origin> originFromText(std::string_view text);

// A requested length, end time, or no end at all.
class TimeSpec final {
public:
    enum class Kind { duration, until, forever };

    static TimeSpec duration(Seconds length) { return TimeSpec(Kind::duration, length, {}); }
    static TimeSpec until(TimePoint end) { return TimeSpec(Kind::until, {}, end); }
    static TimeSpec forever() { return TimeSpec(Kind::forever, {}, {}); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The length of a `duration`; zero for the other kinds.
    [[nodiscard]] Seconds length() const { return m_length; }
    // The instant of an `until`; the epoch for the other kinds.
    [[nodiscard]] TimePoint end() const { return m_end; }

    // `start + length` for a duration, the instant for `until`, nothing for `forever`.
    [[nodiscard]] std::optional<TimePoint> endDate(TimePoint start) const;

    // Equal when the kind and that kind's payload are equal.
    bool operator==(const TimeSpec& other) const;

private:
    TimeSpec(Kind kind, Seconds length, TimePoint end)
        : m_kind(kind), m_length(length), m_end(end) {}

    Kind m_kind;
    Seconds m_length;
    TimePoint m_end;
};

// The running session. A plain value compared member by member, to the sub-second.
struct Session {
    TimePoint startedAt;
    std::optional<TimePoint> awakeUntil;   // absent: until turned off
    std::optional<TimePoint> screenUntil;  // absent: no timed screen part
    bool screenUntilOff = false;           // the screen stays on until turned off

    // True if `screenUntilOff`, else only while `screenUntil` is strictly later than `t`.
    [[nodiscard]] bool screenIsOn(TimePoint t) const;
    // True when `awakeUntil` is present and at or before `t`.
    [[nodiscard]] bool isOver(TimePoint t) const;
    // `awakeUntil - t`, never below 0; absent without an awake end.
    [[nodiscard]] std::optional<Seconds> remaining(TimePoint t) const;
    // `screenUntil - t`, never below 0; absent when the screen is off at `t` or has no end.
    [[nodiscard]] std::optional<Seconds> screenRemaining(TimePoint t) const;
    // `screenOn` exactly when the screen is on at `t`.
    [[nodiscard]] Mode mode(TimePoint t) const;
    // The earliest of the running screen end and the awake end, unfiltered against `t`.
    [[nodiscard]] std::optional<TimePoint> nextChange(TimePoint t) const;

    bool operator==(const Session&) const = default;
};

// The stored JSON form of a session, inside a record that decides how its dates are written.
using DateEncoder = std::function<nlohmann::json(TimePoint)>;
using DateDecoder = std::function<std::optional<TimePoint>(const nlohmann::json&)>;

// "startedAt" and "screenUntilOff" always; "awakeUntil" and "screenUntil" only when present.
nlohmann::json sessionToJson(const Session& session, const DateEncoder& encodeDate);
// Requires "startedAt" and a boolean "screenUntilOff"; a missing or wrongly typed key fails.
std::optional<Session> sessionFromJson(const nlohmann::json& json, const DateDecoder& decodeDate);

}  // namespace noxa
