// The rules by which requests start, extend, switch and end a session.
//
// An agent's request can only extend what runs (`merge`); only the panel may shorten a session
// (`replace`) or keep the screen on without an end time.
//
//   auto end = SessionRules::validate(Mode::lockScreen, now + Seconds(3600), Origin::cli, now);
//   if (!end) return end.error().message();
//   auto [session, changed] = SessionRules::merge(current, Mode::lockScreen, *end, now);
#pragma once

#include <optional>
#include <string>

#include "core/PlatformWords.h"
#include "core/Result.h"
#include "core/Session.h"

namespace noxa {

// Why a request was refused, with the sentence shown to the user or the agent.
class SessionError final {
public:
    enum class Kind { screenTooLong, screenOnNeedsLimit, tooShort, tooLong, inPast };

    static SessionError screenTooLong(Seconds limit) { return {Kind::screenTooLong, limit}; }
    static SessionError screenOnNeedsLimit() { return {Kind::screenOnNeedsLimit, {}}; }
    static SessionError tooShort() { return {Kind::tooShort, {}}; }
    static SessionError tooLong() { return {Kind::tooLong, {}}; }
    static SessionError inPast() { return {Kind::inPast, {}}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The limit of `screenTooLong`; zero otherwise.
    [[nodiscard]] Seconds limit() const { return m_limit; }
    [[nodiscard]] std::string message(
        const PlatformWords& words = PlatformWords::thisBuild()) const;

    // Equal in kind, and for `screenTooLong` in limit.
    bool operator==(const SessionError& other) const;

private:
    SessionError(Kind kind, Seconds limit) : m_kind(kind), m_limit(limit) {}
    Kind m_kind;
    Seconds m_limit;
};

// An accepted end time: absent means until turned off.
using EndResult = Result<std::optional<TimePoint>, SessionError>;

struct MergeResult {
    Session session;
    bool changed = false;
};

namespace SessionRules {

inline constexpr Seconds defaultLength{7200};
inline constexpr Seconds minimumLength{10};
inline constexpr Seconds maximumLength{604800};

// 14400 s for `cli`; no limit for the panel.
std::optional<Seconds> screenLimit(Origin origin);

// Checks a request that already carries an absolute end time.
EndResult validate(Mode mode, std::optional<TimePoint> endsAt, Origin origin, TimePoint now);

// Turns a parsed time (none: the default length) into an end time and checks it.
EndResult resolve(Mode mode, const std::optional<TimeSpec>& timeSpec, Origin origin, TimePoint now);

// A fresh session from `now`; the panel may shorten.
Session replace(Mode mode, std::optional<TimePoint> endsAt, TimePoint now);

// Folds an agent's request into what runs; only ever extends.
MergeResult merge(const std::optional<Session>& current, Mode mode, std::optional<TimePoint> endsAt,
                  TimePoint now);

// The panel's mode switch of a running session.
Session switchMode(const Session& session, Mode mode, TimePoint now);

}  // namespace SessionRules
}  // namespace noxa
