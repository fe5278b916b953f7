#include "PrettyJson.h"

namespace noxa {
namespace {

using nlohmann::json;

std::string scalar(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void write(const json& value, int depth, std::string& out) {
    const std::string inner(static_cast<std::size_t>(depth + 1) * 2, ' ');
    const std::string outer(static_cast<std::size_t>(depth) * 2, ' ');
    if (value.is_object()) {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first)
                out += ",\n";
            first = false;
            out += inner;
            out += scalar(json(key));
            out += " : ";
            write(member, depth + 1, out);
        }
        out += "\n" + outer + "}";
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ",\n";
            first = false;
            out += inner;
            write(element, depth + 1, out);
        }
        out += "\n" + outer + "]";
    } else {
        out += scalar(value);
    }
}

}  // namespace

std::string prettyJson(const nlohmann::json& value) {
    std::string out;
    write(value, 0, out);
    return out;
}

std::string compactJson(const nlohmann::json& value) {
    return scalar(value);
}

}  // namespace noxa
