// Text rules for the agents' settings files that are edited as text: UTF-8 decoding, the
// marked sections fenced by start and end lines, the blank line before an appended block,
// TOML string escaping and the read-back of a TOML `command`, and path checks.
//
//   std::string text = SettingsText::removing("# nocturo:start", "# nocturo:end", config);
//   SettingsText::appendBlankLine(text);     // "a\n" -> "a\n\n"; "" stays ""
//   text += section;
//
// Line-feed tests treat "\r\n" as one character that is not a line feed, so text with
// carriage-return line ends is neither trimmed nor taken as ending in a line feed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace noxa::SettingsText {

// The bytes as UTF-8 text; each maximal invalid subsequence becomes U+FFFD.
std::string decodeUTF8(std::string_view bytes);

// Whether the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view bytes);

// Whether the last character is a line feed on its own (not the end of "\r\n").
bool endsWithLineFeed(std::string_view text);

// Where a marked section lies: from the first byte of its start marker to just past its end marker.
struct Span {
    std::size_t begin;
    std::size_t end;
};

// The first complete marked section: the first end marker at or after the first start marker,
// and the last start marker before that end marker. Nothing when either marker is missing or
// empty, or when no end marker follows the first start marker.
std::optional<Span> markedSection(std::string_view start, std::string_view end,
                                  std::string_view text);

// The text with the first complete marked section cut out and the join tidied: the line feed
// after the end marker goes with it, the text before keeps at most one line feed at its end,
// and a text that would end without a line feed gets one.
std::string removing(std::string_view start, std::string_view end, std::string_view text);

// Makes a non-empty text end with a line feed followed by one blank line; leaves "" alone.
void appendBlankLine(std::string& text);

// A TOML basic string's content: backslashes doubled first, then double quotes escaped.
std::string tomlEscaped(std::string_view value);

// The value of the first `command = "..."` in the text, its escapes undone (\" then \\), or
// nothing. Within the quotes, a backslash takes the next character with it unless that is a
// line end or the text ends.
std::optional<std::string> tomlCommand(std::string_view text);

// Whether a helper path may be written into settings: absolute, valid UTF-8, and without
// control characters (Cc), U+2028, U+2029 or the backtick.
bool isSafePath(std::string_view path);

// Whether two texts are the same up to Unicode canonical equivalence.
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace noxa::SettingsText
