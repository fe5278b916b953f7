#include "SettingsText.h"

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

icu::UnicodeString nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    const auto source = icu::UnicodeString::fromUTF8(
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

bool endsWithLineFeed(std::string_view text) {
    if (text.empty() || text.back() != '\n')
        return false;
    return text.size() == 1 || text[text.size() - 2] != '\r';
}

std::optional<Span> markedSection(std::string_view start, std::string_view end,
                                  std::string_view text) {
    if (start.empty() || end.empty())
        return std::nullopt;
    const std::size_t first = text.find(start);
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::size_t closing = text.find(end, first + start.size());
    if (closing == std::string_view::npos)
        return std::nullopt;
    // A start marker that lost its end marker would otherwise make the cut reach over the
    // user's text to the end of the next complete block; only that block goes.
    const std::size_t begin = text.rfind(start, closing - start.size());
    return Span{begin, closing + end.size()};
}

std::string removing(std::string_view start, std::string_view end, std::string_view text) {
    const std::optional<Span> span = markedSection(start, end, text);
    if (!span)
        return std::string(text);
    std::string before(text.substr(0, span->begin));
    std::string_view after = text.substr(span->end);
    if (startsWith(after, "\n"))
        after.remove_prefix(1);
    while (endsWithLineFeed(before) &&
           endsWithLineFeed(std::string_view(before).substr(0, before.size() - 1))) {
        before.pop_back();
    }
    if (after.empty() && !before.empty() && !endsWithLineFeed(before))
        before += '\n';
    before.append(after);
    return before;
}

void appendBlankLine(std::string& text) {
    if (text.empty())
        return;
    if (!endsWithLineFeed(text))
        text += '\n';
    text += '\n';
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
