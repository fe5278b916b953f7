#include "core/SettingsText.h"

#include <cstdint>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace noxa::SettingsText {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Calls `visit(codePoint, offset, size)` for each character; an ill-formed sequence gives a
// negative code point for its maximal subpart.
template <typename Visit>
void forEachCodePoint(std::string_view bytes, Visit visit) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::ptrdiff_t>(bytes.size());
    std::ptrdiff_t i = 0;
    while (i < length) {
        const std::ptrdiff_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (!visit(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)))
            return;
    }
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Characters that a regular-expression `.` does not match.
bool startsWithLineTerminator(std::string_view text) {
    if (text.empty())
        return false;
    const char c = text.front();
    return c == '\n' || c == '\v' || c == '\f' || c == '\r' || startsWith(text, "\xC2\x85") ||
           startsWith(text, "\xE2\x80\xA8") || startsWith(text, "\xE2\x80\xA9");
}

std::string replacingAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t hit = text.find(from); hit != std::string_view::npos;
         hit = text.find(from, at)) {
        out.append(text.substr(at, hit - at));
        out.append(to);
        at = hit + from.size();
    }
    out.append(text.substr(at));
    return out;
}

// Whether a line holds the marker and nothing else but blanks.
bool isMarkerLine(std::string_view line, std::string_view marker) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return false;
    const std::size_t last = line.find_last_not_of(" \t");
    return line.substr(first, last - first + 1) == marker;
}

// Follows TOML's strings line by line, so that lines inside a multi-line string ("""...""" or
// '''...''') are known as such. Comments and one-line strings end with their line; a one-line
// string left open is invalid TOML and ends there too. Lenient: it only has to find where
// strings are, not check them.
class TomlStrings final {
public:
    // Whether the lines read so far leave a multi-line string open.
    [[nodiscard]] bool open() const { return m_open != Open::none; }

    // Reads one line, without its line end.
    void scan(std::string_view line) {
        std::size_t i = 0;
        while (i < line.size()) {
            if (m_open == Open::basic) {
                if (line[i] == '\\') {
                    i += 2;
                } else if (line.substr(i, 3) == "\"\"\"") {
                    i = closeAt(line, i, '"');
                } else {
                    ++i;
                }
                continue;
            }
            if (m_open == Open::literal) {
                i = line.substr(i, 3) == "'''" ? closeAt(line, i, '\'') : i + 1;
                continue;
            }
            const char c = line[i];
            if (c == '#')
                return;
            if (c == '"' || c == '\'') {
                if (line.substr(i, 3) == std::string(3, c)) {
                    m_open = c == '"' ? Open::basic : Open::literal;
                    i += 3;
                } else {
                    i = pastOneLineString(line, i);
                }
                continue;
            }
            ++i;
        }
    }

private:
    enum class Open { none, basic, literal };

    // Past the closing delimiter at `at`: up to two more quotes there are still content.
    std::size_t closeAt(std::string_view line, std::size_t at, char quote) {
        m_open = Open::none;
        std::size_t i = at + 3;
        for (int extra = 0; extra < 2 && i < line.size() && line[i] == quote; ++extra) ++i;
        return i;
    }

    // Past the one-line string that opens at `at` (the line's end if it stays open).
    static std::size_t pastOneLineString(std::string_view line, std::size_t at) {
        const char quote = line[at];
        for (std::size_t i = at + 1; i < line.size(); ++i) {
            if (quote == '"' && line[i] == '\\') {
                ++i;
            } else if (line[i] == quote) {
                return i + 1;
            }
        }
        return line.size();
    }

    Open m_open = Open::none;
};

icu::UnicodeString nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    if (U_FAILURE(status))
        return source;
    icu::UnicodeString normalized = normalizer->normalize(source, status);
    return U_SUCCESS(status) ? normalized : source;
}

}  // namespace

std::string decodeUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    forEachCodePoint(bytes, [&](UChar32 c, std::size_t offset, std::size_t size) {
        if (c < 0) {
            out.append(replacementCharacter);
        } else {
            out.append(bytes.substr(offset, size));
        }
        return true;
    });
    return out;
}

bool isValidUTF8(std::string_view bytes) {
    bool valid = true;
    forEachCodePoint(bytes, [&](UChar32 c, std::size_t, std::size_t) {
        valid = c >= 0;
        return valid;
    });
    return valid;
}

std::size_t trailingLineEnd(std::string_view text) {
    if (text.empty() || text.back() != '\n')
        return 0;
    return text.size() >= 2 && text[text.size() - 2] == '\r' ? 2 : 1;
}

std::string_view lineEndOf(std::string_view text) {
    const std::size_t feed = text.find('\n');
    return feed != std::string_view::npos && feed > 0 && text[feed - 1] == '\r' ? "\r\n" : "\n";
}

std::string inLineEndsOf(std::string_view text, std::string_view added) {
    if (lineEndOf(text) == "\n")
        return std::string(added);
    return replacingAll(added, "\n", "\r\n");
}

std::optional<Span> markedSection(std::string_view start, std::string_view end,
                                  std::string_view text, Syntax syntax) {
    if (start.empty() || end.empty())
        return std::nullopt;
    // A start marker that lost its end marker would otherwise make the cut reach over the
    // user's text to the end of the next complete block; only that block goes.
    std::optional<std::size_t> lastStart;
    TomlStrings strings;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t feed = text.find('\n', at);
        const std::size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
        std::string_view line = text.substr(at, next - at);
        line.remove_suffix(trailingLineEnd(line));
        const bool counts = syntax == Syntax::lines || !strings.open();
        if (counts && isMarkerLine(line, start)) {
            lastStart = at;
        } else if (counts && lastStart && isMarkerLine(line, end)) {
            return Span{*lastStart, next};
        }
        if (syntax == Syntax::toml)
            strings.scan(line);
        at = next;
    }
    return std::nullopt;
}

std::string removing(std::string_view start, std::string_view end, std::string_view text,
                     Syntax syntax) {
    const std::optional<Span> span = markedSection(start, end, text, syntax);
    if (!span)
        return std::string(text);
    std::string before(text.substr(0, span->begin));
    const std::string_view after = text.substr(span->end);
    // The one line end that `appendSeparator` put before the section: it made a blank line, or
    // it ended a last line that had none. A line end that only ends the line before a section
    // with more text after it stays, or the two lines would run together.
    if (const std::size_t last = trailingLineEnd(before); last > 0) {
        const bool blankLine =
            trailingLineEnd(std::string_view(before).substr(0, before.size() - last)) > 0;
        if (blankLine || after.empty())
            before.resize(before.size() - last);
    }
    before.append(after);
    return before;
}

void appendSeparator(std::string& text) {
    if (text.empty())
        return;
    // After a lone carriage return a "\n" would make one "\r\n" with it, and the cut would
    // take the carriage return away with the line end.
    text += text.back() == '\r' ? "\r\n" : lineEndOf(text);
}

std::string tomlEscaped(std::string_view value) {
    return replacingAll(replacingAll(value, "\\", "\\\\"), "\"", "\\\"");
}

std::optional<std::string> tomlCommand(std::string_view text) {
    // The hand-written form of the pattern `command = "((?:[^"\\]|\\.)*)"`: a backtracking
    // engine can run out of stack on long values. Items cannot be re-split on backtracking,
    // so a start either reaches its closing quote or fails.
    constexpr std::string_view opening = "command = \"";
    for (std::size_t at = text.find(opening); at != std::string_view::npos;
         at = text.find(opening, at + 1)) {
        const std::size_t valueStart = at + opening.size();
        std::size_t i = valueStart;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                const std::string_view raw = text.substr(valueStart, i - valueStart);
                return replacingAll(replacingAll(raw, "\\\"", "\""), "\\\\", "\\");
            }
            if (c == '\\') {
                if (i + 1 == text.size() || startsWithLineTerminator(text.substr(i + 1)))
                    break;
                // The escaped character's continuation bytes are plain items of their own.
                i += 2;
                continue;
            }
            ++i;
        }
    }
    return std::nullopt;
}

bool isSafePath(std::string_view path) {
    if (!startsWith(path, "/"))
        return false;
    bool safe = true;
    forEachCodePoint(path, [&](UChar32 c, std::size_t, std::size_t) {
        const bool control = (c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F);
        safe = c >= 0 && !control && c != 0x2028 && c != 0x2029 && c != 0x60;
        return safe;
    });
    return safe;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    // Ill-formed bytes would all read as U+FFFD; such texts are equal only byte for byte.
    if (!isValidUTF8(a) || !isValidUTF8(b))
        return false;
    return nfc(a) == nfc(b);
}

}  // namespace noxa::SettingsText
