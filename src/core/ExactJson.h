// JSON that comes from outside (agents' settings files, MCP lines): parsed with a bound on
// nesting, so that nothing built from it can run out of stack, and optionally with every
// number kept as the exact text it was written as, so that a file rewritten from the parsed
// value gives back 123456789012345678901234567890 and 1E2 as they were.
//
//   std::optional<nlohmann::json> root = ExactJson::parse(bytes, ExactJson::Numbers::exactText);
//   if (!root || !root->is_object()) return refuse(path);
//   (*root)["mcpServers"]["nocturo"] = entry;
//   write(path, ExactJson::pretty(*root));   // numbers come back byte for byte
//
// With `Numbers::exactText`, a number whose text nlohmann's writer would not reproduce
// ("1e5", "-0", integers beyond 64 bits, "0.10") is held as a binary value carrying that text
// (see `numberText`); every other number is an ordinary nlohmann number. Only `pretty` and
// `compact` below write such values; `withNumberValues` turns them back into numbers for code
// that reads values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace noxa::ExactJson {

// The deepest nesting of arrays and objects accepted: "[[1]]" is 2 deep.
inline constexpr std::size_t maxDepth = 128;

// How numbers are held in a parsed value.
enum class Numbers { values, exactText };

// One whole JSON text (no comments, no trailing commas, nothing after the value), nested at
// most `maxDepth` deep. Nothing when the text is not such JSON; never throws.
std::optional<nlohmann::json> parse(std::string_view text, Numbers numbers);

// The text of a number held as text by `parse`; nothing for every other value.
std::optional<std::string_view> numberText(const nlohmann::json& value);

// Whether the value is a number, in either form.
bool isNumber(const nlohmann::json& value);

// The value with every number held as text turned into an ordinary number (beyond 64 bits: the
// nearest double).
nlohmann::json withNumberValues(nlohmann::json value);

// The pretty layout of files other programs read (JsonLayout.h): keys sorted, two spaces,
// " : ", slashes not escaped, no final line break; numbers held as text written as they are.
std::string pretty(const nlohmann::json& value);

// One compact line in the same way.
std::string compact(const nlohmann::json& value);

}  // namespace noxa::ExactJson
