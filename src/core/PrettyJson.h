// nlohmann values written in the layout of the files other programs read (JsonLayout.h).
//
//   prettyJson(json{{"key", "value"}, {"list", {1}}});
//   // {
//   //   "key" : "value",
//   //   "list" : [
//   //     1
//   //   ]
//   // }
//
// Keys sorted (as nlohmann's objects hold them), two-space indentation, " : " between key and
// value, forward slashes not escaped, UTF-8 written as it is (invalid sequences become U+FFFD),
// no final line break.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace noxa {

// The value in the pretty layout, every value nlohmann holds written as nlohmann writes it.
std::string prettyJson(const nlohmann::json& value);

// The value on one compact line, slashes not escaped, invalid UTF-8 replaced.
std::string compactJson(const nlohmann::json& value);

}  // namespace noxa
