#include "core/Utf8.h"

#include <cstdint>

#include <unicode/utf8.h>

namespace noxa {

std::string_view trimmedUtf8(std::string_view text, bool (*isSpace)(UChar32)) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    // One pass: the kept part runs from the first code point that is not a space to the end of
    // the last one.
    std::int32_t start = -1;
    std::int32_t end = 0;
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t begin = at;
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c < 0 || !isSpace(c)) {
            if (start < 0)
                start = begin;
            end = at;
        }
    }
    if (start < 0)
        return {};
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace noxa
