#include "core/TomlDocument.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <unicode/utf8.h>

// toml++ is used header-only, in this file alone, and without exceptions: neither the helper nor
// the app needs its shared library at run time, and the fuzzers instrument the reader too.
// It checks its own invariants with assertions, which a release build (NDEBUG) turns into
// assumptions: undefined behaviour wherever a malformed document breaks one, and 3.3 has such
// documents (found by fuzzing). Here they are neither.
#undef NDEBUG
#define TOML_ASSERT(expr) static_cast<void>(0)
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace noxa {
namespace {

// toml++ 3.3 asks of non-ASCII characters whether they are blanks through a table with holes:
// for U+00A1..U+0499, U+2C5E..U+3057 and U+FB26..U+FEFE (U+3000 aside) it reaches
// __builtin_unreachable(), which is undefined behaviour (found by fuzzing). None of them means
// anything to TOML outside strings and comments, where any character may stand, so the reader
// gets stand-ins from the private-use area in their place, which the table answers correctly,
// and what it gives back is mapped home again. Columns count characters, so they stay right;
// a private-use character of the user's own in that range would read back as the one it stands
// for, which only matters for a command compared with the helper path.
struct Stand {
    UChar32 first;
    UChar32 last;
};
constexpr Stand kMishandled[] = {
    {0x00A1, 0x0499}, {0x2C5E, 0x2FFF}, {0x3001, 0x3057}, {0xFB26, 0xFEFE}};
constexpr UChar32 kStandIns = 0xE000;

UChar32 standInFor(UChar32 c) {
    UChar32 offset = kStandIns;
    for (const Stand& range : kMishandled) {
        if (c >= range.first && c <= range.last)
            return offset + (c - range.first);
        offset += range.last - range.first + 1;
    }
    return c;
}

UChar32 original(UChar32 c) {
    UChar32 offset = kStandIns;
    for (const Stand& range : kMishandled) {
        const UChar32 count = range.last - range.first + 1;
        if (c >= offset && c < offset + count)
            return range.first + (c - offset);
        offset += count;
    }
    return c;
}

// The text with every character passed through `map`; ill-formed bytes stay as they are.
template <typename Map>
std::string mapped(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t begin = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        const UChar32 to = c < 0 ? c : map(c);
        if (to == c) {
            out.append(
                text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(at - begin)));
            continue;
        }
        char encoded[U8_MAX_LENGTH];
        std::int32_t size = 0;
        U8_APPEND_UNSAFE(encoded, size, to);
        out.append(encoded, static_cast<std::size_t>(size));
    }
    return out;
}

// Where the text holds a character that TOML allows nowhere, not even in strings and comments:
// a control character other than a tab or the line ends "\n" and "\r\n". Refused here, such
// text never reaches toml++, some of whose paths do not expect it.
std::optional<std::string> controlCharacterProblem(std::string_view text) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '\n') {
            ++line;
            column = 1;
            continue;
        }
        const bool lineEnd = c == '\r' && at + 1 < text.size() && text[at + 1] == '\n';
        if ((c < 0x20 && c != '\t' && !lineEnd) || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "U+%04X", c);
            return "line " + std::to_string(line) + ", column " + std::to_string(column) +
                   ": control character " + code + " is not allowed";
        }
        if ((c & 0xC0) != 0x80)
            ++column;
    }
    return std::nullopt;
}

}  // namespace

struct TomlDocument::Tables {
    toml::table root;
};

Result<TomlDocument, std::string> TomlDocument::parse(std::string_view text) {
    if (std::optional<std::string> problem = controlCharacterProblem(text))
        return std::move(*problem);
    const std::string readable = mapped(text, standInFor);
    toml::parse_result parsed = toml::parse(readable);
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        return "line " + std::to_string(error.source().begin.line) + ", column " +
               std::to_string(error.source().begin.column) + ": " +
               mapped(error.description(), original);
    }
    auto tables = std::make_unique<Tables>();
    tables->root = std::move(parsed).table();
    return TomlDocument(std::move(tables));
}

TomlDocument::TomlDocument(std::unique_ptr<Tables> tables) : m_tables(std::move(tables)) {}
TomlDocument::TomlDocument(TomlDocument&&) noexcept = default;
TomlDocument& TomlDocument::operator=(TomlDocument&&) noexcept = default;
TomlDocument::~TomlDocument() = default;

std::optional<TomlDocument::Server> TomlDocument::mcpServer(std::string_view name) const {
    const toml::table* servers = m_tables->root["mcp_servers"].as_table();
    if (servers == nullptr)
        return std::nullopt;
    const toml::node* entry = servers->get(name);
    if (entry == nullptr)
        return std::nullopt;
    Server server{.line = entry->source().begin.line, .command = std::nullopt};
    if (const toml::table* table = entry->as_table()) {
        if (std::optional<std::string> command = (*table)["command"].value<std::string>())
            server.command = mapped(*command, original);
    }
    return server;
}

}  // namespace noxa
