#include "PrettyJson.h"

#include "JsonLayout.h"

namespace noxa {
namespace {

std::string written(const nlohmann::json& value, JsonLayout::Style style) {
    JsonLayout out(style);
    out.value(value);
    return out.take();
}

}  // namespace

std::string prettyJson(const nlohmann::json& value) {
    return written(value, JsonLayout::Style::pretty);
}

std::string compactJson(const nlohmann::json& value) {
    return written(value, JsonLayout::Style::compact);
}

}  // namespace noxa
