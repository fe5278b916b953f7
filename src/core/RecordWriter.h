// The records' file form: the layout of JsonLayout.h, keys sorted, times as IsoDate.h writes
// them. Older versions and other programs read these bytes, so they never change.
//
//   std::optional<std::string> bytes = encode(request);  // absent: a time it cannot write
//   // {
//   //   "action" : "on",
//   //   "id" : "0F6A52C4-7D1E-4B8A-9C3F-2E5D7A1B4C60",
//   //   ...
//   // }
#pragma once

#include <optional>
#include <string>

#include "core/Records.h"

namespace noxa {

// The file form of a request; absent when a time in it has no text (`isoDate`).
std::optional<std::string> encode(const Request& request);
// The file form of a reply; absent when a time in it has no text.
std::optional<std::string> encode(const Reply& reply);
// The file form of a state; absent when a time in it has no text.
std::optional<std::string> encode(const AppState& state);

}  // namespace noxa
