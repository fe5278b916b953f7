/*
 * Converts requests, replies and states to nlohmann values and back. Each reader collects
 * converted members through `Fields`, checks `ok()`, and only then dereferences the optionals and
 * builds the record, so one bad member makes the whole record absent. A state's clock texts and
 * other holds are the exception: they are read apart from the state's `Fields`, and when they are
 * malformed the state is kept without them. Writers give an absent value as soon as a time has no
 * text. A reply contains a state and goes through the state's own functions in both directions.
 */
#include "core/RecordsJson.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "core/IsoDate.h"

namespace noxa {
namespace {

using nlohmann::json;

// Reads the members of one JSON object. The first missing required member or mistyped value
// spoils the whole record, so the readers check `ok()` once at the end.
class Fields final {
public:
    // A value that is not an object starts out failed, so every later lookup finds nothing. Only a
    // reference is kept: the JSON value must outlive this object.
    explicit Fields(const json& object) : m_object(object), m_ok(object.is_object()) {}

    [[nodiscard]] bool ok() const { return m_ok; }

    // A member that must be present and not null.
    template <typename Convert>
    auto required(const char* key, Convert convert) -> decltype(convert(std::declval<json>())) {
        // Once an earlier member has failed this is null as well, and `convert` is not called
        // again. `convert` must return a `std::optional`, since its return type is also the type
        // of the absent result.
        const json* value = find(key);
        if (!value) {
            m_ok = false;
            return std::nullopt;
        }
        return checked(convert(*value));
    }

    // A member that may be missing or null; either reads as absent.
    template <typename Convert>
    auto optional(const char* key, Convert convert) -> decltype(convert(std::declval<json>())) {
        // Absence leaves `m_ok` alone, but a present value that does not convert still spoils the
        // record: for a request, "endsAt" as null means no end time, while "endsAt" as 5 makes the
        // request unreadable.
        const json* value = find(key);
        if (!value)
            return std::nullopt;
        return checked(convert(*value));
    }

private:
    const json* find(const char* key) const {
        if (!m_ok)
            return nullptr;
        auto it = m_object.find(key);
        if (it == m_object.end() || it->is_null())
            return nullptr;
        // Points into the object itself, without a copy; it holds only while that object stays
        // unchanged.
        return &*it;
    }

    template <typename T>
    std::optional<T> checked(std::optional<T> value) {
        // Only a failed conversion gets here without a value, because missing members have
        // returned before.
        if (!value)
            m_ok = false;
        return value;
    }

    const json& m_object;
    bool m_ok;
};

std::optional<std::string> asText(const json& value) {
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

std::optional<bool> asBoolean(const json& value) {
    if (!value.is_boolean())
        return std::nullopt;
    return value.get<bool>();
}

// Integers only: 1.0, 1.5 and true are not integers here.
std::optional<std::int64_t> asInteger(const json& value) {
    // The unsigned test has to come first: nlohmann keeps parsed non-negative integers as
    // unsigned, and `is_number_integer` is true for those too. Without the limit check
    // 9223372036854775808, one above the largest signed value, would turn negative instead of
    // being absent.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int32_t> asInt32(const json& value) {
    auto number = asInteger(value);
    // Checked before narrowing: 2147483647 passes, 2147483648 is absent rather than wrapped.
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*number);
}

// A JSON text read with a function from its content, for example `parseIsoDate`.
template <typename Parse>
auto textWith(Parse parse) {
    // The return type is spelled out so that the `nullopt` branch and the result of `parse` agree.
    // `parse` sees the string inside the JSON value without a copy, for the length of the call.
    return [parse](const json& value) -> decltype(parse(std::string_view())) {
        if (!value.is_string())
            return std::nullopt;
        return parse(value.get_ref<const std::string&>());
    };
}

// The clock texts of a state, as far as they are valid; nothing for anything else.
std::optional<ClockTexts> clockTextsFromJson(const json& value) {
    // A null "clockTexts" ends here too: it is not an object, so `fields` fails from the start.
    Fields fields(value);
    auto fallback = fields.required("fallbackLocale", asText);
    auto icu = fields.required("icu", asText);
    auto locale = fields.required("locale", asText);
    auto zone = fields.required("zone", asText);
    auto times = fields.required("times", [](const json& list) -> std::optional<json> {
        // The length is checked before the list is copied or any element is read, which bounds the
        // work an overlong list can cause.
        if (!list.is_array() || list.size() > ClockTexts::maximumTimes)
            return std::nullopt;
        return list;
    });
    if (!fields.ok())
        return std::nullopt;
    ClockTexts texts;
    texts.key = ClockTextsKey{.icu = std::move(*icu),
                              .locale = std::move(*locale),
                              .fallbackLocale = std::move(*fallback),
                              .zone = std::move(*zone)};
    for (const json& element : *times) {
        // Each element gets its own `Fields`. One bad time drops all the clock texts, not just
        // that entry.
        Fields time(element);
        auto at = time.required("at", textWith(parseIsoDate));
        auto offset = time.required("offset", asInt32);
        auto text = time.required("time", asText);
        auto weekday = time.required("weekday", asText);
        if (!time.ok())
            return std::nullopt;
        texts.times.push_back(ClockText{.at = *at,
                                        .offset = *offset,
                                        .time = std::move(*text),
                                        .weekday = std::move(*weekday)});
    }
    // The members have the right types by now; `isValid` has the last word on the texts as a
    // whole.
    if (!texts.isValid())
        return std::nullopt;
    return texts;
}

// Puts the text of `date` at `key`, JSON null when there is no date; false when the date has no
// text.
bool putDateOrNull(json& out, const char* key, const std::optional<TimePoint>& date) {
    if (!date) {
        // The key is written even without a date, unlike a request's "endsAt", which is left out.
        out[key] = nullptr;
        return true;
    }
    const std::optional<std::string> text = isoDate(*date);
    if (!text)
        return false;
    out[key] = *text;
    return true;
}

// Another program's hold as read from a state, its texts cleaned; nothing when `value` is not
// an object with a text "who" and "what" and a text or null "why".
std::optional<OtherHold> otherHoldFromJson(const json& value) {
    if (!value.is_object())
        return std::nullopt;
    const auto who = value.find("who");
    const auto what = value.find("what");
    const auto why = value.find("why");
    // The `end()` tests must stand before the type tests, as an iterator at the end may not be
    // dereferenced.
    if (who == value.end() || !who->is_string() || what == value.end() || !what->is_string())
        return std::nullopt;
    OtherHold hold{
        .who = cleanName(who->get_ref<const std::string&>(), OtherHold::maximumLength),
        .why = std::nullopt,
        .what = cleanName(what->get_ref<const std::string&>(), OtherHold::maximumLength)};
    // A missing or null "why" leaves the reason absent. Any other type rejects the hold, and with
    // it the whole list in `otherHoldsFromJson`.
    if (why != value.end() && why->is_string())
        hold.why = cleanName(why->get_ref<const std::string&>(), OtherHold::maximumLength);
    else if (why != value.end() && !why->is_null())
        return std::nullopt;
    return hold;
}

// The "otherHolds" of a state object: none when the key is missing, null or not a list of holds.
// A list that is not understood is left out rather than spoiling the state: the session it
// describes is still right, and readers that know no holds ignore the key too.
std::vector<OtherHold> otherHoldsFromJson(const json& state) {
    std::vector<OtherHold> holds;
    if (!state.is_object())
        return holds;
    const auto list = state.find("otherHolds");
    if (list == state.end() || !list->is_array())
        return holds;
    for (const json& element : *list) {
        std::optional<OtherHold> hold = otherHoldFromJson(element);
        // Elements past the maximum are still checked, though not kept: 40 good holds give the
        // first 32, but a number as the 40th element gives none.
        if (!hold)
            return {};
        if (holds.size() < AppState::maximumOtherHolds)
            holds.push_back(std::move(*hold));
    }
    return holds;
}

}  // namespace

std::optional<json> toJson(const Request& request) {
    const std::optional<std::string> issuedAt = isoDate(request.issuedAt);
    if (!issuedAt)
        return std::nullopt;
    // The order of the assignments does not show in the result: an nlohmann `json` object keeps
    // its keys sorted, the same order `encode` writes them in.
    json out = json::object();
    out["action"] = std::string(toText(request.action));
    if (request.endsAt) {
        const std::optional<std::string> endsAt = isoDate(*request.endsAt);
        if (!endsAt)
            return std::nullopt;
        out["endsAt"] = *endsAt;
    }
    out["id"] = request.id.text();
    out["issuedAt"] = *issuedAt;
    out["mode"] = std::string(toText(request.mode));
    out["requester"] = request.requester;
    return out;
}

std::optional<json> toJson(const AppState& state) {
    const std::optional<std::string> updatedAt = isoDate(state.updatedAt);
    if (!updatedAt)
        return std::nullopt;
    json out = json::object();
    out["active"] = state.active;
    // Both branches are made `json` so that the conditional has one type.
    out["lastChangedBy"] = state.lastChangedBy ? json(*state.lastChangedBy) : json(nullptr);
    out["lid"] = std::string(toText(state.lid));
    if (!state.otherHolds.empty()) {
        json holds = json::array();
        for (const OtherHold& hold : state.otherHolds) {
            // nlohmann reads a brace list of pairs that each start with a text as an object, so
            // this appends one object with three keys.
            holds.push_back({{"what", hold.what},
                             {"who", hold.who},
                             {"why", hold.why ? json(*hold.why) : json(nullptr)}});
        }
        out["otherHolds"] = std::move(holds);
    }
    out["pid"] = state.pid;
    out["screenUntilOff"] = state.screenUntilOff;
    out["updatedAt"] = *updatedAt;
    if (!putDateOrNull(out, "awakeUntil", state.awakeUntil) ||
        !putDateOrNull(out, "screenUntil", state.screenUntil) ||
        !putDateOrNull(out, "startedAt", state.startedAt)) {
        return std::nullopt;
    }
    // The key is left out when there are no clock texts, not written as null.
    if (state.clockTexts) {
        json texts = json::object();
        texts["fallbackLocale"] = state.clockTexts->key.fallbackLocale;
        texts["icu"] = state.clockTexts->key.icu;
        texts["locale"] = state.clockTexts->key.locale;
        texts["zone"] = state.clockTexts->key.zone;
        texts["times"] = json::array();
        for (const ClockText& text : state.clockTexts->times) {
            const std::optional<std::string> at = isoDate(text.at);
            if (!at)
                return std::nullopt;
            texts["times"].push_back(json{{"at", *at},
                                          {"offset", text.offset},
                                          {"time", text.time},
                                          {"weekday", text.weekday}});
        }
        out["clockTexts"] = std::move(texts);
    }
    return out;
}

std::optional<json> toJson(const Reply& reply) {
    // The state comes first because it is the only part that can fail: without its text there is
    // no reply.
    std::optional<json> state = toJson(reply.state);
    if (!state)
        return std::nullopt;
    json out = json::object();
    out["code"] = static_cast<std::int32_t>(reply.code);
    out["id"] = reply.id.text();
    out["message"] = reply.message;
    out["state"] = std::move(*state);
    return out;
}

std::optional<Request> requestFromJson(const json& value) {
    Fields fields(value);
    auto id = fields.required("id", textWith(Uuid::parse));
    auto action = fields.required("action", textWith(actionFromText));
    auto mode = fields.required("mode", textWith(modeFromText));
    auto endsAt = fields.optional("endsAt", textWith(parseIsoDate));
    auto requester = fields.required("requester", asText);
    auto issuedAt = fields.required("issuedAt", textWith(parseIsoDate));
    // The dereferences below depend on this check. `endsAt` is passed on as it is, since it may
    // rightly be absent.
    if (!fields.ok())
        return std::nullopt;
    return Request{.id = *id,
                   .action = *action,
                   .mode = *mode,
                   .endsAt = endsAt,
                   .requester = cleanName(*requester, Request::maximumRequesterLength),
                   .issuedAt = *issuedAt};
}

std::optional<AppState> appStateFromJson(const json& value) {
    Fields fields(value);
    auto active = fields.required("active", asBoolean);
    auto startedAt = fields.optional("startedAt", textWith(parseIsoDate));
    auto awakeUntil = fields.optional("awakeUntil", textWith(parseIsoDate));
    auto screenUntil = fields.optional("screenUntil", textWith(parseIsoDate));
    // May be missing or null, which `value_or` below turns into false; a text or number here still
    // spoils the state.
    auto screenUntilOff = fields.optional("screenUntilOff", asBoolean);
    auto lid = fields.required("lid", textWith(lidHintFromText));
    auto lastChangedBy = fields.optional("lastChangedBy", asText);
    auto pid = fields.required("pid", asInt32);
    auto updatedAt = fields.required("updatedAt", textWith(parseIsoDate));
    if (!fields.ok())
        return std::nullopt;
    std::optional<ClockTexts> clockTexts;
    // Looked up directly, not through `fields`, where clock texts that do not convert would spoil
    // the state. `value` is known to be an object here because `ok()` held.
    if (const auto member = value.find("clockTexts"); member != value.end())
        clockTexts = clockTextsFromJson(*member);
    return AppState{.active = *active,
                    .startedAt = startedAt,
                    .awakeUntil = awakeUntil,
                    .screenUntil = screenUntil,
                    .screenUntilOff = screenUntilOff.value_or(false),
                    .lid = *lid,
                    .lastChangedBy = std::move(lastChangedBy),
                    .pid = *pid,
                    .updatedAt = *updatedAt,
                    .otherHolds = otherHoldsFromJson(value),
                    .clockTexts = std::move(clockTexts)};
}

std::optional<Reply> replyFromJson(const json& value) {
    Fields fields(value);
    auto id = fields.required("id", textWith(Uuid::parse));
    auto code = fields.required("code", [](const json& member) -> std::optional<ReplyCode> {
        // Two steps can refuse the code: 1.0 is no integer, and 6 is an integer but no
        // `ReplyCode`. Either makes the reply unreadable.
        auto number = asInteger(member);
        return number ? replyCodeFromNumber(*number) : std::nullopt;
    });
    auto message = fields.required("message", asText);
    // The state reader serves as the converter, so an unreadable state spoils the reply, while bad
    // clock texts or holds inside it do not.
    auto state = fields.required("state", appStateFromJson);
    if (!fields.ok())
        return std::nullopt;
    return Reply{.id = *id, .code = *code, .message = std::move(*message), .state = *state};
}

}  // namespace noxa
