// Text rules for the agents' settings files that are edited as text: UTF-8 decoding, the
// marked sections fenced by start and end lines, the line end before an appended block, TOML
// string escaping and the read-back of a TOML `command`, and path checks.
//
//   const Syntax toml = SettingsText::Syntax::toml;
//   std::string text = SettingsText::removing("# nocturo:start", "# nocturo:end", config, toml);
//   SettingsText::appendSeparator(text);     // "a\n" -> "a\n\n"; "a" -> "a\n"; "" stays ""
//   text += SettingsText::inLineEndsOf(text, section);
//
// A marker counts only on a line of its own (blanks around it allowed), and in TOML only outside
// strings, so that the user's prose or a multi-line string that mentions a marker is never cut.
// A line ends with "\n" or "\r\n"; what we add takes the line ends the file already uses, and
// cutting it out again gives back the file as it was, byte for byte.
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

// How the text around marker lines is read: markdown is plain lines; in TOML a line that starts
// inside a multi-line string is part of the string.
enum class Syntax { lines, toml };

// The length of the line end at the end of the text: 2 for "\r\n", 1 for "\n", else 0.
std::size_t trailingLineEnd(std::string_view text);

// The line end the text uses: "\r\n" when its first line ends so, else "\n".
std::string_view lineEndOf(std::string_view text);

// `added` (written with "\n" line ends) with the line ends `text` uses.
std::string inLineEndsOf(std::string_view text, std::string_view added);

// Where a marked section lies: from the first byte of its start-marker line to just past the
// line end of its end-marker line (or the end of the text).
struct Span {
    std::size_t begin;
    std::size_t end;
};

// The first complete marked section: the first end-marker line after the first start-marker
// line, and the last start-marker line before that end-marker line. Nothing when either marker
// is missing or empty, or when no end-marker line follows the first start-marker line.
std::optional<Span> markedSection(std::string_view start, std::string_view end,
                                  std::string_view text, Syntax syntax = Syntax::lines);

// The text with the first complete marked section cut out, the inverse of `appendSeparator` and
// appending the section: with the section, the one line end before it goes when that leaves a
// blank line's worth or the section was last; nothing else changes.
std::string removing(std::string_view start, std::string_view end, std::string_view text,
                     Syntax syntax = Syntax::lines);

// Ends a non-empty text with one more line end (in its own style; "\r\n" after a lone "\r"), so
// that a block appended after it starts on a line of its own, after a blank line when the text
// ended with a line end. Leaves "" alone.
void appendSeparator(std::string& text);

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
