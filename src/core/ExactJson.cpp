#include "core/ExactJson.h"

#include <cstdint>
#include <vector>

#include "core/JsonLayout.h"

namespace noxa::ExactJson {
namespace {

using nlohmann::json;

// Marks the binary values that hold a number's text; JSON text never yields binary values.
constexpr std::uint64_t numberSubtype = 0x4E;  // 'N'

bool isNumberCharacter(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Walks a JSON text from number token to number token. The parser reports numbers in the
// order of their tokens, so the next token found after the last one is the one it just read.
class NumberTokens final {
public:
    explicit NumberTokens(std::string_view text) : m_text(text) {}

    std::string_view next() {
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '"') {
                skipString();
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                const std::size_t start = m_at;
                while (m_at < m_text.size() && isNumberCharacter(m_text[m_at])) ++m_at;
                return m_text.substr(start, m_at - start);
            } else {
                ++m_at;
            }
        }
        return {};
    }

private:
    void skipString() {
        ++m_at;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '\\') {
                ++m_at;
            } else if (c == '"') {
                return;
            }
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

json heldAsText(std::string_view text) {
    return json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), numberSubtype);
}

// Builds the value from the parser's events without recursion, refusing any array or object
// that would be nested deeper than `maxDepth`.
class Builder final {
public:
    Builder(std::string_view text, Numbers numbers) : m_tokens(text), m_numbers(numbers) {}

    json& root() { return m_root; }

    bool null() { return add(nullptr) != nullptr; }
    bool boolean(bool value) { return add(value) != nullptr; }
    bool number_integer(json::number_integer_t value) {
        return addNumber(value, [value] { return std::to_string(value); });
    }
    bool number_unsigned(json::number_unsigned_t value) {
        return addNumber(value, [value] { return std::to_string(value); });
    }
    bool number_float(json::number_float_t value, const std::string&) {
        return addNumber(value, [value] { return json(value).dump(); });
    }
    bool string(std::string& value) { return add(std::move(value)) != nullptr; }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(json::object()); }
    bool key(std::string& name) {
        m_key = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

private:
    // Puts the value into the innermost open container (or makes it the root) and gives where
    // it now lives. Pointers to open containers stay valid: only the innermost one grows.
    json* add(json value) {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json& container = *m_open.back();
        if (container.is_array()) {
            container.get_ref<json::array_t&>().push_back(std::move(value));
            return &container.get_ref<json::array_t&>().back();
        }
        // A repeated key keeps its last value, as nlohmann's own parser and browsers do.
        json& member = container.get_ref<json::object_t&>()[m_key];
        member = std::move(value);
        return &member;
    }

    template <typename Number, typename Canonical>
    bool addNumber(Number value, Canonical canonical) {
        if (m_numbers == Numbers::values)
            return add(value) != nullptr;
        const std::string_view text = m_tokens.next();
        if (text == canonical())
            return add(value) != nullptr;
        return add(heldAsText(text)) != nullptr;
    }

    bool open(json container) {
        if (m_open.size() >= maxDepth)
            return false;
        m_open.push_back(add(std::move(container)));
        return true;
    }

    bool close() {
        m_open.pop_back();
        return true;
    }

    NumberTokens m_tokens;
    Numbers m_numbers;
    json m_root;
    std::vector<json*> m_open;
    std::string m_key;
};

}  // namespace

std::optional<json> parse(std::string_view text, Numbers numbers) {
    Builder builder(text, numbers);
    try {
        if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false)) {
            return std::nullopt;
        }
    } catch (const json::exception&) {
        return std::nullopt;
    }
    return std::move(builder.root());
}

std::optional<std::string_view> numberText(const json& value) {
    if (!value.is_binary())
        return std::nullopt;
    const json::binary_t& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != numberSubtype)
        return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool isNumber(const json& value) {
    return value.is_number() || numberText(value).has_value();
}

json withNumberValues(json value) {
    if (const std::optional<std::string_view> text = numberText(value))
        return json::parse(text->begin(), text->end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_structured()) {
        for (json& member : value) member = withNumberValues(std::move(member));
    }
    return value;
}

std::string pretty(const json& value) {
    return JsonLayout::written(value, JsonLayout::Style::pretty, numberText);
}

std::string compact(const json& value) {
    return JsonLayout::written(value, JsonLayout::Style::compact, numberText);
}

}  // namespace noxa::ExactJson
