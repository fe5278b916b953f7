/*
 * Decides whether a requested end time is acceptable and builds the session that follows from it.
 * `validate` and `resolve` share one check, and the end they accept is what `replace` and `merge`
 * take. Those two do not check again, so the check has to come first. `merge` hands over to
 * `replace` when no session is running. Everything works on copies and on the caller's `now`, and
 * the caller keeps the session that is returned.
 */
#include "core/SessionRules.h"

#include "core/TimeFormat.h"

namespace noxa {
namespace {

// The thresholds are a little wider than the promised limits, so that a request made a moment
// ago for exactly the limit is not refused by the time it arrives.
constexpr double kTooShortBelow = 8;
// 60 seconds above `maximumLength`; the screen threshold below has the same margin over
// `kCliScreenLimit`.
constexpr double kTooLongAbove = 604860;
constexpr double kScreenTooLongAbove = 14460;
constexpr Seconds kCliScreenLimit{14400};

EndResult check(Mode mode, std::optional<TimePoint> endsAt, Origin origin, TimePoint now) {
    if (!endsAt) {
        if (mode == Mode::screenOn && origin == Origin::cli) {
            return SessionError::screenOnNeedsLimit();
        }
        // An empty optional inside a successful result: accepted, with no end time.
        return std::optional<TimePoint>{};
    }
    const double d = (*endsAt - now).count();
    // The order picks the message: a length of 0 is reported as past, not as too short, while 7.9
    // s is too short and 8 s passes.
    if (d <= 0)
        return SessionError::inPast();
    if (d < kTooShortBelow)
        return SessionError::tooShort();
    if (d > kTooLongAbove)
        return SessionError::tooLong();
    // Comes after the general maximum, so eight days of screen time from `cli` is refused as too
    // long, and five hours by this limit.
    if (mode == Mode::screenOn && origin == Origin::cli && d > kScreenTooLongAbove) {
        return SessionError::screenTooLong(kCliScreenLimit);
    }
    return endsAt;
}

}  // namespace

std::string SessionError::message(const PlatformWords& words) const {
    switch (m_kind) {
        case Kind::screenTooLong:
            return std::string(words.screenMode) + " can last " + TimeFormat::longForm(m_limit) +
                   " at most from here.";
        case Kind::screenOnNeedsLimit:
            return std::string(words.screenMode) + " needs an end time from here, like 2h. Only " +
                   std::string(words.panel) + " can keep the screen on until you turn it off.";
        case Kind::tooShort:
            return "Pick at least 10 seconds.";
        case Kind::tooLong:
            return "Pick 7 days or less.";
        case Kind::inPast:
            return "That time has already passed.";
    }
    return {};
}

bool SessionError::operator==(const SessionError& other) const {
    if (m_kind != other.m_kind)
        return false;
    return m_kind != Kind::screenTooLong || m_limit == other.m_limit;
}

namespace SessionRules {

std::optional<Seconds> screenLimit(Origin origin) {
    if (origin == Origin::cli)
        return kCliScreenLimit;
    return std::nullopt;
}

EndResult validate(Mode mode, std::optional<TimePoint> endsAt, Origin origin, TimePoint now) {
    return check(mode, endsAt, origin, now);
}

EndResult resolve(Mode mode, const std::optional<TimeSpec>& timeSpec, Origin origin,
                  TimePoint now) {
    const TimeSpec wanted = timeSpec.value_or(TimeSpec::duration(defaultLength));
    return check(mode, wanted.endDate(now), origin, now);
}

Session replace(Mode mode, std::optional<TimePoint> endsAt, TimePoint now) {
    Session session;
    session.startedAt = now;
    session.awakeUntil = endsAt;
    // An absent `screenUntil` alone means no timed screen part, so a screen request without an end
    // has to be carried by the flag instead.
    if (mode == Mode::screenOn)
        session.screenUntil = endsAt;
    session.screenUntilOff = mode == Mode::screenOn && !endsAt;
    return session;
}

MergeResult merge(const std::optional<Session>& current, Mode mode, std::optional<TimePoint> endsAt,
                  TimePoint now) {
    // A session that is over is not extended: the new one gets its own start time and counts as
    // changed.
    if (!current || current->isOver(now))
        return {replace(mode, endsAt, now), true};

    Session s = *current;
    // Drops a screen end that has passed before the snapshot is taken, so that this tidying alone
    // is not reported as a change.
    if (!s.screenUntilOff && (!s.screenUntil || *s.screenUntil <= now))
        s.screenUntil.reset();
    const Session snapshot = s;

    if (mode == Mode::screenOn && !s.screenUntilOff) {
        if (!endsAt) {
            s.screenUntil.reset();
            s.screenUntilOff = true;
        } else if (!s.screenUntil || *endsAt > *s.screenUntil) {
            s.screenUntil = endsAt;
        }
    }
    // An absent awake end outlasts any time, so it wins from either side. Otherwise the later end
    // stays: with 1000 running, a request for 800 changes nothing and one for 1200 moves the end
    // to 1200.
    if (!s.awakeUntil || !endsAt) {
        s.awakeUntil.reset();
    } else if (*endsAt > *s.awakeUntil) {
        s.awakeUntil = endsAt;
    }
    return {s, !(s == snapshot)};
}

Session switchMode(const Session& session, Mode mode, TimePoint now) {
    Session s = session;
    if (mode == Mode::lockScreen) {
        s.screenUntil.reset();
        s.screenUntilOff = false;
        return s;
    }
    // A screen part that is already running keeps its own end, even one earlier than the awake
    // end.
    if (s.screenIsOn(now))
        return s;
    s.screenUntil = s.awakeUntil;
    s.screenUntilOff = !s.awakeUntil;
    return s;
}

}  // namespace SessionRules
}  // namespace noxa
