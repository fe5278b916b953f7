// The layout of the JSON files other programs and older versions read, written in one place.
//
//   JsonLayout out(JsonLayout::Style::pretty);
//   out.openObject();
//   out.key("list");
//   out.openArray();
//   out.number(1);
//   out.closeArray();
//   out.key("name");
//   out.text("caf\u00e9");
//   out.closeObject();
//   std::string bytes = out.take();  // {\n  "list" : [\n    1\n  ],\n  "name" : "café"\n}
//
// Pretty: two spaces per level, " : " between key and value, an empty object or list as "{}"
// or "[]", no final line break. Compact: one line, "," and ":" with no spaces. In both, texts
// are escaped as nlohmann's writer escapes them: forward slashes not escaped, UTF-8 written as
// it is, invalid sequences replaced by U+FFFD. Keys are written in the order given: callers give
// them sorted, as nlohmann's objects hold them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace noxa {

class JsonLayout final {
public:
    enum class Style { pretty, compact };

    // The text a value that is neither object nor list is written as instead of nlohmann's own
    // writing of it, or nothing to have it written that way.
    using ScalarText = std::optional<std::string_view> (*)(const nlohmann::json& value);

    // An empty document written in `style`.
    explicit JsonLayout(Style style);

    // Starts an object as the next value.
    void openObject();
    // Ends the innermost open object.
    void closeObject();
    // Starts a list as the next value.
    void openArray();
    // Ends the innermost open list.
    void closeArray();
    // The key of the next member of the innermost open object; its value follows.
    void key(std::string_view name);

    // A text as the next value.
    void text(std::string_view text);
    // A boolean as the next value.
    void boolean(bool value);
    // JSON null as the next value.
    void null();
    // An integer as the next value.
    void number(std::int64_t value);
    // Text written as it is (a number's own text) as the next value.
    void literal(std::string_view text);
    // A whole value as the next value, its objects' keys in their order; every value that is
    // neither object nor list written as `scalarText` gives it, or else as nlohmann writes it.
    void value(const nlohmann::json& value, ScalarText scalarText = nullptr);

    // The bytes written so far; the writer is left empty.
    [[nodiscard]] std::string take();

    // A whole value written on its own in `style`, as `value` writes it.
    [[nodiscard]] static std::string written(const nlohmann::json& value, Style style,
                                             ScalarText scalarText = nullptr);

private:
    void beforeValue();
    void open(char bracket);
    void close(char bracket);
    void newLine(std::size_t depth);

    Style m_style;
    std::string m_out;
    // For each open object or list, whether anything is in it yet.
    std::vector<bool> m_filled;
    bool m_afterKey = false;
};

}  // namespace noxa
