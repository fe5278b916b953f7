// The records (Records.h) as nlohmann values: the objects their file form lays out, and the
// reader of any JSON text's value. RecordReader.h reads with it whatever is not in the file form
// the app writes (other layouts, other key orders, escapes); the helper shows `toJson`'s objects.
//
//   std::optional<nlohmann::json> object = toJson(state);    // absent: a time without text
//   std::optional<AppState> back = appStateFromJson(*object); // absent: unreadable
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "core/Records.h"

namespace noxa {

// The JSON object of a request; absent when a time in it has no text (`isoDate`).
std::optional<nlohmann::json> toJson(const Request& request);
// The JSON object of a reply; absent when a time in it has no text.
std::optional<nlohmann::json> toJson(const Reply& reply);
// The JSON object of a state; absent when a time in it has no text.
std::optional<nlohmann::json> toJson(const AppState& state);

// The request a JSON value holds; absent when a required key is missing, a type is wrong or a
// value is unknown.
std::optional<Request> requestFromJson(const nlohmann::json& json);
// The reply a JSON value holds; absent as for a request.
std::optional<Reply> replyFromJson(const nlohmann::json& json);
// The state a JSON value holds; absent as for a request.
std::optional<AppState> appStateFromJson(const nlohmann::json& json);

}  // namespace noxa
