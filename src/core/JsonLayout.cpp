/*
 * Builds JSON text front to back in a single string. Keys, scalars and opening brackets all go
 * through `beforeValue`, which writes whatever comma, line break and indentation is due, so
 * callers only supply items in document order. A stack with one flag per open container tells
 * whether a comma is needed, and its size gives the indentation. Callers must pair each open with
 * its close and follow each key with exactly one value.
 */
#include "core/JsonLayout.h"

namespace noxa {
namespace {

using nlohmann::json;

// Whether nlohmann's writer writes the text between its quotes as it is: printable ASCII (and
// DEL) without quote or backslash.
bool isPlain(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7F || c == '"' || c == '\\')
            return false;
    }
    return true;
}

void writeText(std::string_view text, std::string& out) {
    if (isPlain(text)) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    // With the default strict handler, `dump` would throw on invalid UTF-8.
    out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

JsonLayout::JsonLayout(Style style) : m_style(style) {
    m_out.reserve(512);
}

void JsonLayout::openObject() {
    open('{');
}

void JsonLayout::closeObject() {
    close('}');
}

void JsonLayout::openArray() {
    open('[');
}

void JsonLayout::closeArray() {
    close(']');
}

void JsonLayout::key(std::string_view name) {
    beforeValue();
    writeText(name, m_out);
    m_out += m_style == Style::pretty ? " : " : ":";
    m_afterKey = true;
}

void JsonLayout::text(std::string_view text) {
    beforeValue();
    writeText(text, m_out);
}

void JsonLayout::boolean(bool value) {
    literal(value ? "true" : "false");
}

void JsonLayout::null() {
    literal("null");
}

void JsonLayout::number(std::int64_t value) {
    literal(std::to_string(value));
}

void JsonLayout::literal(std::string_view text) {
    beforeValue();
    m_out += text;
}

// Recurses once per nesting level, so the depth of `value` bounds the stack used.
void JsonLayout::value(const json& value, ScalarText scalarText) {
    if (value.is_object()) {
        openObject();
        for (auto member = value.begin(); member != value.end(); ++member) {
            key(member.key());
            this->value(*member, scalarText);
        }
        closeObject();
    } else if (value.is_array()) {
        openArray();
        for (const json& element : value) this->value(element, scalarText);
        // Asked before the string check, so `scalarText` can replace strings too, and its result
        // goes out without quotes or escaping.
        closeArray();
    } else if (const std::optional<std::string_view> written =
                   scalarText ? scalarText(value) : std::nullopt) {
        literal(*written);
    } else if (value.is_string()) {
        text(value.get_ref<const std::string&>());
    } else {
        literal(value.dump(-1, ' ', false, json::error_handler_t::replace));
    }
}

std::string JsonLayout::written(const json& value, Style style, ScalarText scalarText) {
    JsonLayout out(style);
    out.value(value, scalarText);
    return out.take();
}

std::string JsonLayout::take() {
    m_filled.clear();
    m_afterKey = false;
    return std::move(m_out);
}

// Puts what comes between the value before and the next one: nothing after a key, else the
// separator from the one before it and, when pretty, a line of its own.
void JsonLayout::beforeValue() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_filled.empty())
        return;
    if (m_filled.back())
        m_out += ',';
    // The second element of a top-level pretty list gets a comma, a line break and two spaces; the
    // first gets no comma.
    m_filled.back() = true;
    newLine(m_filled.size());
}

void JsonLayout::open(char bracket) {
    beforeValue();
    m_out += bracket;
    // Pushed after `beforeValue`, so the bracket counts as an item of its parent and is indented
    // at the parent's level.
    m_filled.push_back(false);
}

void JsonLayout::close(char bracket) {
    // Needs an open container. Once popped, the stack size is the parent's depth, which lines the
    // closing bracket up with the line that opened it.
    const bool filled = m_filled.back();
    m_filled.pop_back();
    if (filled)
        newLine(m_filled.size());
    m_out += bracket;
}

void JsonLayout::newLine(std::size_t depth) {
    if (m_style == Style::compact)
        return;
    m_out += '\n';
    m_out.append(depth * 2, ' ');
}

}  // namespace noxa
