#include "core/RecordReader.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/IsoDate.h"
#include "core/RecordsJson.h"

namespace noxa {
namespace {

using nlohmann::json;

// Reads a record in the file form that `encode` writes, without building a JSON value: every
// record the app and the helper read is in this form, and this costs a tenth of a full parse.
// It gives up (nothing) at anything else: other spacing or key order, escapes, an unexpected
// value. The text is then read through its JSON value (RecordsJson.h), which for every text
// read here reads the same record.
class WrittenForm final {
public:
    explicit WrittenForm(std::string_view bytes) : m_rest(bytes) {}

    [[nodiscard]] bool atEnd() const { return m_rest.empty(); }
    bool take(std::string_view text) {
        if (!m_rest.starts_with(text))
            return false;
        m_rest.remove_prefix(text.size());
        return true;
    }
    // "{" and a line break: the start of an object.
    bool open() { return take("{\n"); }
    // A line break, the indentation of `depth - 1` and "}".
    bool close(int depth) { return take("\n") && indent(depth - 1) && take("}"); }
    // A line break, the indentation of `depth - 1` and "]": the end of a list; nothing is taken
    // when the list goes on.
    bool closeList(int depth) {
        const std::string_view before = m_rest;
        if (take("\n") && indent(depth - 1) && take("]"))
            return true;
        m_rest = before;
        return false;
    }
    // The indentation of `depth`.
    bool indentedBy(int depth) { return indent(depth); }
    // The member `key` at `depth`, after the one before it (`first`: right after the opening);
    // nothing is taken when another member comes.
    bool member(std::string_view key, int depth, bool first) {
        const std::string_view before = m_rest;
        if ((first || take(",\n")) && indent(depth) && take("\"") && take(key) && take("\" : "))
            return true;
        m_rest = before;
        return false;
    }

    // An object as an element of a list at `depth` (the depth of its members less one), after
    // the one before it (`first`: right after the opening "["); nothing is taken when the list
    // ends instead.
    bool element(int depth, bool first) {
        const std::string_view before = m_rest;
        if ((first ? take("\n") : take(",\n")) && indent(depth) && open())
            return true;
        m_rest = before;
        return false;
    }

    bool null() { return take("null"); }
    std::optional<bool> boolean() {
        if (take("true"))
            return true;
        if (take("false"))
            return false;
        return std::nullopt;
    }
    // An integer of at most ten digits, without sign for zero, ending the line or the member.
    std::optional<std::int64_t> integer() {
        std::size_t at = m_rest.starts_with('-') ? 1 : 0;
        const std::size_t first = at;
        std::int64_t value = 0;
        while (at < m_rest.size() && at - first < 11 && m_rest[at] >= '0' && m_rest[at] <= '9')
            value = value * 10 + (m_rest[at++] - '0');
        const std::size_t digits = at - first;
        if (digits == 0 || digits > 10 || (m_rest[first] == '0' && (digits > 1 || first == 1)))
            return std::nullopt;
        if (at == m_rest.size() || (m_rest[at] != ',' && m_rest[at] != '\n'))
            return std::nullopt;
        m_rest.remove_prefix(at);
        return first == 1 ? -value : value;
    }
    // A JSON text without escapes: printable ASCII and well-formed UTF-8, as written.
    std::optional<std::string_view> text() {
        if (!take("\""))
            return std::nullopt;
        std::size_t at = 0;
        while (at < m_rest.size()) {
            const auto c = static_cast<unsigned char>(m_rest[at]);
            if (c == '"') {
                const std::string_view content = m_rest.substr(0, at);
                m_rest.remove_prefix(at + 1);
                return content;
            }
            if (c < 0x20 || c == '\\')
                return std::nullopt;
            const std::size_t length = c < 0x80 ? 1 : utf8Length(m_rest.substr(at));
            if (length == 0)
                return std::nullopt;
            at += length;
        }
        return std::nullopt;
    }
    // A time's text.
    std::optional<TimePoint> date() {
        const auto written = text();
        return written ? parseIsoDate(*written) : std::nullopt;
    }
    // A time's text, or null for none; nothing when it is neither.
    std::optional<std::optional<TimePoint>> dateOrNull() {
        if (null())
            return std::optional<TimePoint>();
        const std::optional<TimePoint> read = date();
        if (!read)
            return std::nullopt;
        return read;
    }

private:
    bool indent(int depth) {
        for (int i = 0; i < depth; ++i) {
            if (!take("  "))
                return false;
        }
        return true;
    }

    // The length of the well-formed UTF-8 sequence of two to four bytes at the start of
    // `bytes`, or 0 (the table of well-formed sequences in the Unicode standard, which JSON
    // readers hold texts to).
    static std::size_t utf8Length(std::string_view bytes) {
        const auto at = [&](std::size_t i) {
            return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u;
        };
        const auto within = [](unsigned c, unsigned low, unsigned high) {
            return c >= low && c <= high;
        };
        const unsigned lead = at(0);
        unsigned low = 0x80, high = 0xBF;
        std::size_t length = 0;
        if (within(lead, 0xC2, 0xDF)) {
            length = 2;
        } else if (within(lead, 0xE0, 0xEF)) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (within(lead, 0xF0, 0xF4)) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            return 0;
        }
        if (!within(at(1), low, high))
            return 0;
        for (std::size_t i = 2; i < length; ++i) {
            if (!within(at(i), 0x80, 0xBF))
                return 0;
        }
        return length;
    }

    std::string_view m_rest;
};

// A list of other holds, its elements at `depth`, in the written form: never empty, each hold
// with "what", "who" and "why" (text or null) and no other key.
std::optional<std::vector<OtherHold>> readOtherHolds(WrittenForm& in, int depth) {
    if (!in.take("["))
        return std::nullopt;
    std::vector<OtherHold> holds;
    for (bool first = true;; first = false) {
        if (!in.take(first ? "\n" : ",\n") || !in.indentedBy(depth) || !in.open() ||
            !in.member("what", depth + 1, true))
            return std::nullopt;
        const auto what = in.text();
        if (!what || !in.member("who", depth + 1, false))
            return std::nullopt;
        const auto who = in.text();
        if (!who || !in.member("why", depth + 1, false))
            return std::nullopt;
        OtherHold hold{.who = cleanName(*who, OtherHold::maximumLength),
                       .why = std::nullopt,
                       .what = cleanName(*what, OtherHold::maximumLength)};
        if (!in.null()) {
            const auto why = in.text();
            if (!why)
                return std::nullopt;
            hold.why = cleanName(*why, OtherHold::maximumLength);
        }
        if (!in.close(depth + 1))
            return std::nullopt;
        if (holds.size() < AppState::maximumOtherHolds)
            holds.push_back(std::move(hold));
        if (in.closeList(depth))
            break;
    }
    return holds;
}

// The object of "clockTexts" at `depth` (the state's) in the written form, not yet checked
// against the bounds; nothing at anything else, or at more times than the bounds allow.
std::optional<ClockTexts> readClockTexts(WrittenForm& in, int depth) {
    ClockTexts texts;
    const int inner = depth + 1;
    if (!in.open() || !in.member("fallbackLocale", inner, true))
        return std::nullopt;
    const auto fallback = in.text();
    if (!fallback || !in.member("icu", inner, false))
        return std::nullopt;
    const auto icu = in.text();
    if (!icu || !in.member("locale", inner, false))
        return std::nullopt;
    const auto locale = in.text();
    if (!locale || !in.member("times", inner, false))
        return std::nullopt;
    if (!in.take("[]")) {
        if (!in.take("["))
            return std::nullopt;
        const int member = depth + 3;
        while (in.element(depth + 2, texts.times.empty())) {
            if (texts.times.size() == ClockTexts::maximumTimes || !in.member("at", member, true))
                return std::nullopt;
            const auto at = in.date();
            if (!at || !in.member("offset", member, false))
                return std::nullopt;
            const auto offset = in.integer();
            if (!offset || *offset < std::numeric_limits<std::int32_t>::min() ||
                *offset > std::numeric_limits<std::int32_t>::max() ||
                !in.member("time", member, false))
                return std::nullopt;
            const auto time = in.text();
            if (!time || !in.member("weekday", member, false))
                return std::nullopt;
            const auto weekday = in.text();
            if (!weekday || !in.close(member))
                return std::nullopt;
            texts.times.push_back(ClockText{.at = *at,
                                            .offset = static_cast<std::int32_t>(*offset),
                                            .time = std::string(*time),
                                            .weekday = std::string(*weekday)});
        }
        if (texts.times.empty() || !in.closeList(depth + 2))
            return std::nullopt;
    }
    if (!in.member("zone", inner, false))
        return std::nullopt;
    const auto zone = in.text();
    if (!zone || !in.close(inner))
        return std::nullopt;
    texts.key = ClockTextsKey{.icu = std::string(*icu),
                              .locale = std::string(*locale),
                              .fallbackLocale = std::string(*fallback),
                              .zone = std::string(*zone)};
    return texts;
}

// An `AppState` object at `depth` in the written form.
std::optional<AppState> readState(WrittenForm& in, int depth) {
    AppState state;
    if (!in.open() || !in.member("active", depth, true))
        return std::nullopt;
    const auto active = in.boolean();
    if (!active || !in.member("awakeUntil", depth, false))
        return std::nullopt;
    const auto awakeUntil = in.dateOrNull();
    if (!awakeUntil)
        return std::nullopt;
    if (in.member("clockTexts", depth, false)) {
        auto texts = readClockTexts(in, depth);
        if (!texts)
            return std::nullopt;
        if (texts->isValid())
            state.clockTexts = std::move(*texts);
    }
    if (!in.member("lastChangedBy", depth, false))
        return std::nullopt;
    if (!in.null()) {
        const auto name = in.text();
        if (!name)
            return std::nullopt;
        state.lastChangedBy = std::string(*name);
    }
    if (!in.member("lid", depth, false))
        return std::nullopt;
    const auto lidText = in.text();
    const auto lid = lidText ? lidHintFromText(*lidText) : std::nullopt;
    if (!lid)
        return std::nullopt;
    if (in.member("otherHolds", depth, false)) {
        auto holds = readOtherHolds(in, depth + 1);
        if (!holds)
            return std::nullopt;
        state.otherHolds = std::move(*holds);
    }
    if (!in.member("pid", depth, false))
        return std::nullopt;
    const auto pid = in.integer();
    if (!pid || *pid < std::numeric_limits<std::int32_t>::min() ||
        *pid > std::numeric_limits<std::int32_t>::max() || !in.member("screenUntil", depth, false))
        return std::nullopt;
    const auto screenUntil = in.dateOrNull();
    if (!screenUntil || !in.member("screenUntilOff", depth, false))
        return std::nullopt;
    const auto screenUntilOff = in.boolean();
    if (!screenUntilOff || !in.member("startedAt", depth, false))
        return std::nullopt;
    const auto startedAt = in.dateOrNull();
    if (!startedAt || !in.member("updatedAt", depth, false))
        return std::nullopt;
    const auto updatedAt = in.date();
    if (!updatedAt || !in.close(depth))
        return std::nullopt;
    state.active = *active;
    state.startedAt = *startedAt;
    state.awakeUntil = *awakeUntil;
    state.screenUntil = *screenUntil;
    state.screenUntilOff = *screenUntilOff;
    state.lid = *lid;
    state.pid = static_cast<std::int32_t>(*pid);
    state.updatedAt = *updatedAt;
    return state;
}

template <typename Record, typename Read>
std::optional<Record> decodeWith(std::string_view bytes, Read read) {
    try {
        json value = json::parse(bytes.begin(), bytes.end(), nullptr, false);
        if (value.is_discarded())
            return std::nullopt;
        return read(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<AppState> decodeWrittenAppState(std::string_view bytes) {
    WrittenForm in(bytes);
    auto state = readState(in, 1);
    if (!state || !in.atEnd())
        return std::nullopt;
    return state;
}

std::optional<Reply> decodeWrittenReply(std::string_view bytes) {
    WrittenForm in(bytes);
    if (!in.open() || !in.member("code", 1, true))
        return std::nullopt;
    const auto number = in.integer();
    const auto code = number ? replyCodeFromNumber(*number) : std::nullopt;
    if (!code || !in.member("id", 1, false))
        return std::nullopt;
    const auto idText = in.text();
    const auto id = idText ? Uuid::parse(*idText) : std::nullopt;
    if (!id || !in.member("message", 1, false))
        return std::nullopt;
    const auto message = in.text();
    if (!message || !in.member("state", 1, false))
        return std::nullopt;
    auto state = readState(in, 2);
    if (!state || !in.close(1) || !in.atEnd())
        return std::nullopt;
    return Reply{.id = *id, .code = *code, .message = std::string(*message), .state = *state};
}

std::optional<Request> decodeWrittenRequest(std::string_view bytes) {
    WrittenForm in(bytes);
    if (!in.open() || !in.member("action", 1, true))
        return std::nullopt;
    const auto actionText = in.text();
    const auto action = actionText ? actionFromText(*actionText) : std::nullopt;
    if (!action)
        return std::nullopt;
    std::optional<TimePoint> endsAt;
    if (in.member("endsAt", 1, false)) {
        const auto end = in.date();
        if (!end)
            return std::nullopt;
        endsAt = *end;
    }
    if (!in.member("id", 1, false))
        return std::nullopt;
    const auto idText = in.text();
    const auto id = idText ? Uuid::parse(*idText) : std::nullopt;
    if (!id || !in.member("issuedAt", 1, false))
        return std::nullopt;
    const auto issuedAt = in.date();
    if (!issuedAt || !in.member("mode", 1, false))
        return std::nullopt;
    const auto modeText = in.text();
    const auto mode = modeText ? modeFromText(*modeText) : std::nullopt;
    if (!mode || !in.member("requester", 1, false))
        return std::nullopt;
    const auto requester = in.text();
    if (!requester || !in.close(1) || !in.atEnd())
        return std::nullopt;
    return Request{.id = *id,
                   .action = *action,
                   .mode = *mode,
                   .endsAt = endsAt,
                   .requester = cleanName(*requester, Request::maximumRequesterLength),
                   .issuedAt = *issuedAt};
}

std::optional<Request> decodeRequest(std::string_view bytes) {
    if (auto written = decodeWrittenRequest(bytes))
        return written;
    return decodeWith<Request>(bytes, requestFromJson);
}

std::optional<Reply> decodeReply(std::string_view bytes) {
    if (auto written = decodeWrittenReply(bytes))
        return written;
    return decodeWith<Reply>(bytes, replyFromJson);
}

std::optional<AppState> decodeAppState(std::string_view bytes) {
    if (auto written = decodeWrittenAppState(bytes))
        return written;
    return decodeWith<AppState>(bytes, appStateFromJson);
}

}  // namespace noxa
