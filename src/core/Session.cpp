/*
 * Answers what a session is doing at a given instant, and converts sessions, modes and origins to
 * and from their stored form. Nothing here reads a clock: the caller passes the instant, and the
 * screen questions go through `screenIsOn`, so they agree about the moment a timed screen part
 * ends. An end is exclusive: at exactly that instant the screen no longer counts as on through it,
 * and the session counts as over. Writing leaves out absent ends and reading takes a left-out key
 * as an absent end, so the two must stay in step.
 */
#include "core/Session.h"

#include <algorithm>

namespace noxa {

std::string_view toText(Mode mode) {
    switch (mode) {
        case Mode::lockScreen:
            return "lockScreen";
        case Mode::screenOn:
            return "screenOn";
    }
    return "lockScreen";
}

std::string_view toText(Origin origin) {
    switch (origin) {
        case Origin::panel:
            return "panel";
        case Origin::cli:
            return "cli";
    }
    return "cli";
}

std::optional<Mode> modeFromText(std::string_view text) {
    if (text == "lockScreen")
        return Mode::lockScreen;
    if (text == "screenOn")
        return Mode::screenOn;
    return std::nullopt;
}

std::optional<Origin> originFromText(std::string_view text) {
    if (text == "panel")
        return Origin::panel;
    if (text == "cli")
        return Origin::cli;
    return std::nullopt;
}

std::optional<TimePoint> TimeSpec::endDate(TimePoint start) const {
    switch (m_kind) {
        case Kind::duration:
            return start + m_length;
        case Kind::until:
            return m_end;
        case Kind::forever:
            return std::nullopt;
    }
    return std::nullopt;
}

bool TimeSpec::operator==(const TimeSpec& other) const {
    if (m_kind != other.m_kind)
        return false;
    switch (m_kind) {
        case Kind::duration:
            return m_length == other.m_length;
        case Kind::until:
            return m_end == other.m_end;
        case Kind::forever:
            return true;
    }
    return false;
}

bool Session::screenIsOn(TimePoint t) const {
    if (screenUntilOff)
        return true;
    return screenUntil && *screenUntil > t;
}

bool Session::isOver(TimePoint t) const {
    // Without an awake end this is false for every `t`: such a session never runs out by itself.
    return awakeUntil && *awakeUntil <= t;
}

std::optional<Seconds> Session::remaining(TimePoint t) const {
    if (!awakeUntil)
        return std::nullopt;
    return std::max(*awakeUntil - t, Seconds(0));
}

std::optional<Seconds> Session::screenRemaining(TimePoint t) const {
    if (!screenIsOn(t) || !screenUntil)
        return std::nullopt;
    // The clamp matters when `screenUntilOff` keeps the screen on past an older `screenUntil`; a
    // timed screen part alone has a positive rest here.
    return std::max(*screenUntil - t, Seconds(0));
}

Mode Session::mode(TimePoint t) const {
    return screenIsOn(t) ? Mode::screenOn : Mode::lockScreen;
}

std::optional<TimePoint> Session::nextChange(TimePoint t) const {
    std::optional<TimePoint> next;
    // A screen end that has passed must not hide the awake end. With `t` at 50 and the awake end
    // at 100, a screen end at 80 gives 80, but one at 40 is skipped and gives 100.
    if (screenIsOn(t) && screenUntil)
        next = screenUntil;
    if (awakeUntil && (!next || *awakeUntil < *next))
        next = awakeUntil;
    return next;
}

nlohmann::json sessionToJson(const Session& session, const DateEncoder& encodeDate) {
    nlohmann::json json = nlohmann::json::object();
    json["startedAt"] = encodeDate(session.startedAt);
    if (session.awakeUntil)
        json["awakeUntil"] = encodeDate(*session.awakeUntil);
    if (session.screenUntil)
        json["screenUntil"] = encodeDate(*session.screenUntil);
    json["screenUntilOff"] = session.screenUntilOff;
    return json;
}

std::optional<Session> sessionFromJson(const nlohmann::json& json, const DateDecoder& decodeDate) {
    if (!json.is_object())
        return std::nullopt;
    auto started = json.find("startedAt");
    auto screenOff = json.find("screenUntilOff");
    // The type is tested before `get<bool>()` below, which throws on a value that is not a
    // boolean.
    if (started == json.end() || screenOff == json.end() || !screenOff->is_boolean()) {
        return std::nullopt;
    }
    Session session;
    auto startedAt = decodeDate(*started);
    if (!startedAt)
        return std::nullopt;
    session.startedAt = *startedAt;
    session.screenUntilOff = screenOff->get<bool>();
    // A missing key leaves its field absent, but a key whose date cannot be decoded fails the
    // whole session: dropping it would turn a timed session into one without an end.
    for (auto [key, field] : {std::pair{"awakeUntil", &session.awakeUntil},
                              std::pair{"screenUntil", &session.screenUntil}}) {
        auto it = json.find(key);
        if (it == json.end())
            continue;
        auto date = decodeDate(*it);
        if (!date)
            return std::nullopt;
        *field = *date;
    }
    return session;
}

}  // namespace noxa
