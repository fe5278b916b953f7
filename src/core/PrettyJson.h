// The one JSON layout that files other programs read are written in.
//
//   {
//     "key" : "value",
//     "list" : [
//       1
//     ]
//   }
//
// Keys sorted, two-space indentation, " : " between key and value, forward slashes not
// escaped, UTF-8 written as it is (invalid sequences become U+FFFD), no final line break.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace noxa {

std::string prettyJson(const nlohmann::json& value);

// One compact line, slashes not escaped, invalid UTF-8 replaced.
std::string compactJson(const nlohmann::json& value);

}  // namespace noxa
