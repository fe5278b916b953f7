/*
 * Both functions hand the value to the same writer and differ only in the style passed.
 */
#include "core/PrettyJson.h"

#include "core/JsonLayout.h"

namespace noxa {

std::string prettyJson(const nlohmann::json& value) {
    return JsonLayout::written(value, JsonLayout::Style::pretty);
}

std::string compactJson(const nlohmann::json& value) {
    return JsonLayout::written(value, JsonLayout::Style::compact);
}

}  // namespace noxa
