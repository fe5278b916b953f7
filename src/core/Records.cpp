#include "Records.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <limits>
#include <random>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "PrettyJson.h"

namespace noxa {
namespace {

using nlohmann::json;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The instants the time text can hold: from 0000-01-01T00:00:00Z up to, not including,
// 10000-01-01T00:00:00Z, in seconds since 1970.
constexpr double kFirstWritable = -62167219200.0;
constexpr double kEndOfWritable = 253402300800.0;

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isHyphenAt(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

// The value of `length` decimal digits at `text[start]`, or -1 if any is not a digit.
int digits(std::string_view text, std::size_t start, std::size_t length) {
    int value = 0;
    for (std::size_t i = start; i < start + length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Reads the members of one JSON object. The first missing required member or mistyped value
// spoils the whole record, so the readers check `ok()` once at the end.
class Fields final {
public:
    explicit Fields(const json& object) : m_object(object), m_ok(object.is_object()) {}

    [[nodiscard]] bool ok() const { return m_ok; }

    // A member that must be present and not null.
    template <typename Convert>
    auto required(const char* key, Convert convert) -> decltype(convert(std::declval<json>())) {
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
        return &*it;
    }

    template <typename T>
    std::optional<T> checked(std::optional<T> value) {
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
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*number);
}

// A JSON text read with a function from its content, for example `parseIsoDate`.
template <typename Parse>
auto textWith(Parse parse) {
    return [parse](const json& value) -> decltype(parse(std::string_view())) {
        if (!value.is_string())
            return std::nullopt;
        return parse(value.get_ref<const std::string&>());
    };
}

// The clock texts of a state, as far as they are valid; nothing for anything else.
std::optional<ClockTexts> clockTextsFromJson(const json& value) {
    Fields fields(value);
    auto fallback = fields.required("fallbackLocale", asText);
    auto icu = fields.required("icu", asText);
    auto locale = fields.required("locale", asText);
    auto zone = fields.required("zone", asText);
    auto times = fields.required("times", [](const json& list) -> std::optional<json> {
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
    if (!texts.isValid())
        return std::nullopt;
    return texts;
}

// Puts the text of `date` at `key`, JSON null when there is no date; false when the date has no
// text.
bool putDateOrNull(json& out, const char* key, const std::optional<TimePoint>& date) {
    if (!date) {
        out[key] = nullptr;
        return true;
    }
    const std::optional<std::string> text = isoDate(*date);
    if (!text)
        return false;
    out[key] = *text;
    return true;
}

// `cleanName`'s work; see Records.h.
std::string cleanText(std::string_view raw, std::size_t maximum) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(raw.data());
    const auto length = static_cast<std::int32_t>(raw.size());
    std::string clean;
    clean.reserve(raw.size());
    std::size_t characters = 0;
    for (std::int32_t at = 0; at < length && characters < maximum;) {
        const std::int32_t begin = at;
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        // A bad byte (negative; the JSON reader lets none through) is no character either.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            clean += ' ';
        } else if (u_charType(c) == U_FORMAT_CHAR) {
            continue;
        } else {
            clean.append(
                raw.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(at - begin)));
        }
        ++characters;
    }
    return clean;
}

// A requester name as the app shows and logs it.
std::string cleanRequester(std::string_view raw) {
    return cleanText(raw, Request::maximumRequesterLength);
}

// Another program's hold as read from a state, its texts cleaned; nothing when `value` is not
// an object with a text "who" and "what" and a text or null "why".
std::optional<OtherHold> otherHoldFromJson(const json& value) {
    if (!value.is_object())
        return std::nullopt;
    const auto who = value.find("who");
    const auto what = value.find("what");
    const auto why = value.find("why");
    if (who == value.end() || !who->is_string() || what == value.end() || !what->is_string())
        return std::nullopt;
    OtherHold hold{
        .who = cleanText(who->get_ref<const std::string&>(), OtherHold::maximumLength),
        .why = std::nullopt,
        .what = cleanText(what->get_ref<const std::string&>(), OtherHold::maximumLength)};
    if (why != value.end() && why->is_string())
        hold.why = cleanText(why->get_ref<const std::string&>(), OtherHold::maximumLength);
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
        if (!hold)
            return {};
        if (holds.size() < AppState::maximumOtherHolds)
            holds.push_back(std::move(*hold));
    }
    return holds;
}

// The file form as `prettyJson` lays out a record's object (PrettyJson.h), written directly: the
// keys in their sorted order, two spaces per level, " : ". Texts made of letters, digits and
// "-:" (names of cases, times, UUIDs) need no escaping; any other text goes through the JSON
// writer.
class FileForm final {
public:
    FileForm() { m_out.reserve(512); }

    void open() { m_out += '{'; }
    void close(int depth) {
        m_out += '\n';
        indent(depth - 1);
        m_out += '}';
    }
    // The member `key` of an object at `depth` (1: the record itself).
    FileForm& member(std::string_view key, int depth) {
        m_out += m_first ? "\n" : ",\n";
        m_first = false;
        indent(depth);
        m_out += '"';
        m_out += key;
        m_out += "\" : ";
        return *this;
    }
    // The start of a list's element at `depth`, after the one before it (`first`: right after
    // the opening bracket).
    FileForm& element(int depth, bool first) {
        m_out += first ? "\n" : ",\n";
        indent(depth);
        return *this;
    }
    // The end of a list whose elements were at `depth`.
    void closeList(int depth) {
        m_out += '\n';
        indent(depth - 1);
        m_out += ']';
        m_first = false;
    }
    // An object as the value of the member just written.
    void nest() {
        m_out += '{';
        m_first = true;
    }
    void plainText(std::string_view text) {
        m_out += '"';
        m_out += text;
        m_out += '"';
    }
    void text(const std::string& text) { m_out += compactJson(json(text)); }
    void literal(std::string_view text) { m_out += text; }
    void boolean(bool value) { m_out += value ? "true" : "false"; }
    void number(std::int32_t value) { m_out += std::to_string(value); }
    // A time's text, or JSON null without a time; false when the time has no text.
    bool dateOrNull(const std::optional<TimePoint>& date) {
        if (!date) {
            m_out += "null";
            return true;
        }
        const std::optional<std::string> written = isoDate(*date);
        if (written)
            plainText(*written);
        return written.has_value();
    }

    std::string take() { return std::move(m_out); }

private:
    void indent(int depth) { m_out.append(static_cast<std::size_t>(depth) * 2, ' '); }

    std::string m_out;
    bool m_first = true;
};

// The member "clockTexts" at `depth`; false when a time has no text.
bool writeClockTexts(FileForm& out, const ClockTexts& texts, int depth) {
    out.member("clockTexts", depth).nest();
    out.member("fallbackLocale", depth + 1).text(texts.key.fallbackLocale);
    out.member("icu", depth + 1).text(texts.key.icu);
    out.member("locale", depth + 1).text(texts.key.locale);
    out.member("times", depth + 1);
    if (texts.times.empty()) {
        out.literal("[]");
    } else {
        out.literal("[");
        for (std::size_t i = 0; i < texts.times.size(); ++i) {
            const ClockText& text = texts.times[i];
            out.element(depth + 2, i == 0).nest();
            const std::optional<std::string> at = isoDate(text.at);
            if (!at)
                return false;
            out.member("at", depth + 3).plainText(*at);
            out.member("offset", depth + 3).number(text.offset);
            out.member("time", depth + 3).text(text.time);
            out.member("weekday", depth + 3).text(text.weekday);
            out.close(depth + 3);
        }
        out.closeList(depth + 2);
    }
    out.member("zone", depth + 1).text(texts.key.zone);
    out.close(depth + 1);
    return true;
}

// The members of an `AppState` at `depth`, and the end of its object; false when a time has no
// text.
bool writeState(FileForm& out, const AppState& state, int depth) {
    out.member("active", depth).boolean(state.active);
    if (!out.member("awakeUntil", depth).dateOrNull(state.awakeUntil))
        return false;
    if (state.clockTexts && !writeClockTexts(out, *state.clockTexts, depth))
        return false;
    if (state.lastChangedBy)
        out.member("lastChangedBy", depth).text(*state.lastChangedBy);
    else
        out.member("lastChangedBy", depth).literal("null");
    out.member("lid", depth).plainText(toText(state.lid));
    if (!state.otherHolds.empty()) {
        out.member("otherHolds", depth).literal("[");
        for (std::size_t i = 0; i < state.otherHolds.size(); ++i) {
            const OtherHold& hold = state.otherHolds[i];
            out.element(depth + 1, i == 0).nest();
            out.member("what", depth + 2).text(hold.what);
            out.member("who", depth + 2).text(hold.who);
            if (hold.why)
                out.member("why", depth + 2).text(*hold.why);
            else
                out.member("why", depth + 2).literal("null");
            out.close(depth + 2);
        }
        out.closeList(depth + 1);
    }
    out.member("pid", depth).number(state.pid);
    if (!out.member("screenUntil", depth).dateOrNull(state.screenUntil))
        return false;
    out.member("screenUntilOff", depth).boolean(state.screenUntilOff);
    if (!out.member("startedAt", depth).dateOrNull(state.startedAt))
        return false;
    const std::optional<std::string> updatedAt = isoDate(state.updatedAt);
    if (!updatedAt)
        return false;
    out.member("updatedAt", depth).plainText(*updatedAt);
    out.close(depth);
    return true;
}

// Reads a record in the file form that `encode` writes, without building a JSON value: every
// record the app and the helper read is in this form, and this costs a tenth of a full parse.
// It gives up (nothing) at anything else: other spacing or key order, escapes, an unexpected
// value. The full reader then decides, and for every text read here it reads the same record.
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
        OtherHold hold{.who = cleanText(*who, OtherHold::maximumLength),
                       .why = std::nullopt,
                       .what = cleanText(*what, OtherHold::maximumLength)};
        if (!in.null()) {
            const auto why = in.text();
            if (!why)
                return std::nullopt;
            hold.why = cleanText(*why, OtherHold::maximumLength);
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

std::optional<AppState> readWrittenState(std::string_view bytes) {
    WrittenForm in(bytes);
    auto state = readState(in, 1);
    if (!state || !in.atEnd())
        return std::nullopt;
    return state;
}

std::optional<Reply> readWrittenReply(std::string_view bytes) {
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

std::optional<Request> readWrittenRequest(std::string_view bytes) {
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
                   .requester = cleanRequester(*requester),
                   .issuedAt = *issuedAt};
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

Uuid Uuid::random() {
    Uuid uuid;
    // One system call for all 16 bytes; /dev/urandom (a file opened and read four times) only
    // where the kernel has no getrandom or, early in a boot, no random numbers ready yet.
    std::size_t filled = 0;
    while (filled < uuid.bytes.size()) {
        const ssize_t got =
            ::getrandom(uuid.bytes.data() + filled, uuid.bytes.size() - filled, GRND_NONBLOCK);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled < uuid.bytes.size()) {
        std::random_device device("/dev/urandom");
        for (std::size_t i = 0; i < uuid.bytes.size(); i += 4) {
            const std::uint32_t word = device();
            for (std::size_t k = 0; k < 4; ++k) {
                uuid.bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
            }
        }
    }
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuid;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    Uuid uuid;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isHyphenAt(i)) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        uuid.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return uuid;
}

std::string Uuid::text() const {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += kHexDigits[bytes[i] >> 4];
        out += kHexDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::optional<ReplyCode> replyCodeFromNumber(std::int64_t number) {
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
    return cleanText(raw, maximum);
}

std::optional<std::string> isoDate(TimePoint t) {
    using namespace std::chrono;
    const double floored = std::floor(unixSeconds(t));
    // Written this way round, a NaN is refused as well.
    if (!(floored >= kFirstWritable && floored < kEndOfWritable))
        return std::nullopt;
    const sys_seconds whole{seconds(static_cast<std::int64_t>(floored))};
    const sys_days midnight = floor<days>(whole);
    const year_month_day date{midnight};
    const hh_mm_ss timeOfDay{whole - midnight};
    // Every part is a number of known width within its range, written digit by digit.
    std::string text = "0000-00-00T00:00:00Z";
    const auto put = [&text](std::size_t end, long value) {
        for (std::size_t at = end; value > 0; value /= 10) text[--at] = char('0' + value % 10);
    };
    put(4, static_cast<int>(date.year()));
    put(7, static_cast<unsigned>(date.month()));
    put(10, static_cast<unsigned>(date.day()));
    put(13, timeOfDay.hours().count());
    put(16, timeOfDay.minutes().count());
    put(19, timeOfDay.seconds().count());
    return text;
}

std::optional<TimePoint> parseIsoDate(std::string_view text) {
    // Exactly "YYYY-MM-DDTHH:MM:SSZ": no fraction, no offset, no other letter case.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    const int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day date{year(y), month(static_cast<unsigned>(mo)),
                              day(static_cast<unsigned>(d))};
    if (!date.ok())
        return std::nullopt;
    const sys_seconds whole = sys_days(date) + hours(h) + minutes(mi) + seconds(s);
    return fromUnixSeconds(static_cast<double>(whole.time_since_epoch().count()));
}

std::optional<json> toJson(const Request& request) {
    const std::optional<std::string> issuedAt = isoDate(request.issuedAt);
    if (!issuedAt)
        return std::nullopt;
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
    out["lastChangedBy"] = state.lastChangedBy ? json(*state.lastChangedBy) : json(nullptr);
    out["lid"] = std::string(toText(state.lid));
    if (!state.otherHolds.empty()) {
        json holds = json::array();
        for (const OtherHold& hold : state.otherHolds) {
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
    if (!fields.ok())
        return std::nullopt;
    return Request{.id = *id,
                   .action = *action,
                   .mode = *mode,
                   .endsAt = endsAt,
                   .requester = cleanRequester(*requester),
                   .issuedAt = *issuedAt};
}

std::optional<AppState> appStateFromJson(const json& value) {
    Fields fields(value);
    auto active = fields.required("active", asBoolean);
    auto startedAt = fields.optional("startedAt", textWith(parseIsoDate));
    auto awakeUntil = fields.optional("awakeUntil", textWith(parseIsoDate));
    auto screenUntil = fields.optional("screenUntil", textWith(parseIsoDate));
    auto screenUntilOff = fields.optional("screenUntilOff", asBoolean);
    auto lid = fields.required("lid", textWith(lidHintFromText));
    auto lastChangedBy = fields.optional("lastChangedBy", asText);
    auto pid = fields.required("pid", asInt32);
    auto updatedAt = fields.required("updatedAt", textWith(parseIsoDate));
    if (!fields.ok())
        return std::nullopt;
    std::optional<ClockTexts> clockTexts;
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
        auto number = asInteger(member);
        return number ? replyCodeFromNumber(*number) : std::nullopt;
    });
    auto message = fields.required("message", asText);
    auto state = fields.required("state", appStateFromJson);
    if (!fields.ok())
        return std::nullopt;
    return Reply{.id = *id, .code = *code, .message = std::move(*message), .state = *state};
}

std::optional<std::string> encode(const Request& request) {
    const std::optional<std::string> issuedAt = isoDate(request.issuedAt);
    if (!issuedAt)
        return std::nullopt;
    FileForm out;
    out.open();
    out.member("action", 1).plainText(toText(request.action));
    if (request.endsAt) {
        const std::optional<std::string> endsAt = isoDate(*request.endsAt);
        if (!endsAt)
            return std::nullopt;
        out.member("endsAt", 1).plainText(*endsAt);
    }
    out.member("id", 1).plainText(request.id.text());
    out.member("issuedAt", 1).plainText(*issuedAt);
    out.member("mode", 1).plainText(toText(request.mode));
    out.member("requester", 1).text(request.requester);
    out.close(1);
    return out.take();
}

std::optional<std::string> encode(const Reply& reply) {
    FileForm out;
    out.open();
    out.member("code", 1).number(static_cast<std::int32_t>(reply.code));
    out.member("id", 1).plainText(reply.id.text());
    out.member("message", 1).text(reply.message);
    out.member("state", 1).nest();
    if (!writeState(out, reply.state, 2))
        return std::nullopt;
    out.close(1);
    return out.take();
}

std::optional<std::string> encode(const AppState& state) {
    FileForm out;
    out.open();
    if (!writeState(out, state, 1))
        return std::nullopt;
    return out.take();
}

std::optional<Request> decodeRequest(std::string_view bytes) {
    if (auto written = readWrittenRequest(bytes))
        return written;
    return decodeWith<Request>(bytes, requestFromJson);
}

std::optional<Reply> decodeReply(std::string_view bytes) {
    if (auto written = readWrittenReply(bytes))
        return written;
    return decodeWith<Reply>(bytes, replyFromJson);
}

std::optional<AppState> decodeAppState(std::string_view bytes) {
    if (auto written = readWrittenState(bytes))
        return written;
    return decodeWith<AppState>(bytes, appStateFromJson);
}

}  // namespace noxa
