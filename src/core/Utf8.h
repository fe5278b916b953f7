// Small helpers for UTF-8 text that must not be trusted to be valid.
#pragma once

#include <string_view>

#include <unicode/umachine.h>

namespace noxa {

// `text` without the code points at both ends for which `isSpace` holds. Invalid bytes count
// as not a space, so they are never trimmed away.
std::string_view trimmedUtf8(std::string_view text, bool (*isSpace)(UChar32));

}  // namespace noxa
