/*
 * Turns a session and the facts around it into JSON text and back. Both directions hand the
 * session to shared converters along with the date functions below, so its times and `writtenAt`
 * use the same epoch. Decoding is all or nothing: a single value of the wrong type, even an
 * optional one, discards the whole result, and malformed text gives nothing instead of throwing.
 */
#include "engine/Handoff.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace nocturo {
namespace {

// 2001-01-01T00:00:00Z in Unix seconds: the epoch of the stored times.
constexpr double referenceEpoch = 978307200;

// Unix time 1781362830.5 is stored as 803055630.5, and `decodeDate` adds the same offset back.
nlohmann::json encodeDate(noxa::TimePoint t) {
    return noxa::unixSeconds(t) - referenceEpoch;
}

std::optional<noxa::TimePoint> decodeDate(const nlohmann::json& json) {
    // Whole numbers pass as well as fractions. A non-finite time would have been dumped as null,
    // which is not a number and so is refused here.
    if (!json.is_number())
        return std::nullopt;
    const double seconds = json.get<double>();
    if (!std::isfinite(seconds))
        return std::nullopt;
    return noxa::fromUnixSeconds(seconds + referenceEpoch);
}

// False when the key holds something other than a text; absent and null read as none.
bool readOptionalText(const nlohmann::json& json, const char* key,
                      std::optional<std::string>& out) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

std::string Handoff::encode() const {
    nlohmann::json json = nlohmann::json::object();
    json["session"] = noxa::sessionToJson(session, encodeDate);
    if (choice)
        json["choice"] = *choice;
    if (lastChangedBy)
        json["lastChangedBy"] = *lastChangedBy;
    if (attribution)
        json["attribution"] = *attribution;
    json["fromVersion"] = fromVersion;
    json["writtenAt"] = encodeDate(writtenAt);
    // Texts come from agents' names; replacing invalid UTF-8 keeps the dump from throwing.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Handoff> Handoff::decode(std::string_view bytes) {
    // The `false` makes a syntax error yield a discarded value rather than an exception.
    const nlohmann::json json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    const auto session = json.find("session");
    const auto fromVersion = json.find("fromVersion");
    const auto writtenAt = json.find("writtenAt");
    // Only `fromVersion` has its type checked here, since `get<std::string>` would throw on
    // another type; the session and `writtenAt` are judged by their decoders below.
    if (session == json.end() || fromVersion == json.end() || !fromVersion->is_string() ||
        writtenAt == json.end()) {
        return std::nullopt;
    }
    Handoff handoff;
    auto decodedSession = noxa::sessionFromJson(*session, decodeDate);
    auto written = decodeDate(*writtenAt);
    if (!decodedSession || !written)
        return std::nullopt;
    handoff.session = *decodedSession;
    handoff.writtenAt = *written;
    handoff.fromVersion = fromVersion->get<std::string>();
    if (!readOptionalText(json, "choice", handoff.choice) ||
        !readOptionalText(json, "lastChangedBy", handoff.lastChangedBy) ||
        !readOptionalText(json, "attribution", handoff.attribution)) {
        return std::nullopt;
    }
    return handoff;
}

}  // namespace nocturo
