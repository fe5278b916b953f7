#include "MCPSession.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "AgentTexts.h"
#include "PrettyJson.h"
#include "Utf8.h"

namespace noxa {
namespace {

using nlohmann::json;

constexpr int parseErrorCode = -32700;
constexpr int invalidRequestCode = -32600;
constexpr int methodNotFoundCode = -32601;
constexpr int invalidParamsCode = -32602;

// Whitespace and line breaks in the Unicode sense, as agents may pad a line with any of them.
bool isWhiteSpace(UChar32 c) {
    return u_isUWhiteSpace(c) != 0;
}

std::string written(const json& answer) {
    try {
        return compactJson(answer);
    } catch (const json::exception&) {
        return "{}";
    }
}

std::string result(const json& id, json body) {
    return written(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(body)}});
}

std::string error(const json& id, int code, std::string message) {
    return written(json{{"jsonrpc", "2.0"},
                        {"id", id},
                        {"error", json{{"code", code}, {"message", std::move(message)}}}});
}

// The object under `key`, or an empty object when it is missing or of another type.
json objectAt(const json& parent, const char* key) {
    auto found = parent.find(key);
    if (found == parent.end() || !found->is_object())
        return json::object();
    return *found;
}

json emptyObjectSchema() {
    return json{{"type", "object"}, {"properties", json::object()}};
}

}  // namespace

const json& MCPSession::tools() {
    static const json list = [] {
        json keepAwake{
            {"name", "keep_mac_awake"},
            {"title", "Keep Mac awake"},
            {"description", AgentTexts::keepAwakeTool},
            {"inputSchema",
             json{{"type", "object"},
                  {"properties",
                   json{{"duration",
                         json{{"type", "string"}, {"description", AgentTexts::durationField}}},
                        {"keep_screen_on",
                         json{{"type", "boolean"}, {"description", AgentTexts::screenField}}}}}}}};
        json stop{{"name", "stop_keeping_awake"},
                  {"title", "Stop keeping Mac awake"},
                  {"description", AgentTexts::stopTool},
                  {"inputSchema", emptyObjectSchema()}};
        json status{{"name", "keep_awake_status"},
                    {"title", "Keep-awake status"},
                    {"description", AgentTexts::statusTool},
                    {"inputSchema", emptyObjectSchema()},
                    {"annotations", json{{"readOnlyHint", true}}}};
        return json::array({std::move(keepAwake), std::move(stop), std::move(status)});
    }();
    return list;
}

std::optional<std::string> MCPSession::handle(std::string_view line) {
    const std::string_view text = trimmedUtf8(line, isWhiteSpace);
    if (text.empty())
        return std::nullopt;

    const json message = json::parse(text.begin(), text.end(), nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        return error(nullptr, parseErrorCode, "Parse error");
    }

    const auto methodField = message.find("method");
    const std::string method = (methodField != message.end() && methodField->is_string())
                                   ? methodField->get<std::string>()
                                   : std::string();

    const auto idField = message.find("id");
    // Notifications are accepted silently, whatever their method.
    if (idField == message.end() || idField->is_null())
        return std::nullopt;
    // A message with an id but no method is the client's response to a request of ours.
    if (methodField == message.end())
        return std::nullopt;
    const json& id = *idField;
    // Only text and numbers identify a request; echoing anything else back is not allowed.
    if (!id.is_string() && !id.is_number()) {
        return error(nullptr, invalidRequestCode, "Invalid Request");
    }

    const json params = objectAt(message, "params");

    if (method == "initialize")
        return result(id, initialize(params));
    if (method == "ping")
        return result(id, json::object());
    if (method == "tools/list")
        return result(id, json{{"tools", tools()}});
    if (method == "tools/call") {
        const auto nameField = params.find("name");
        const json& list = tools();
        const bool known = nameField != params.end() && nameField->is_string() &&
                           std::any_of(list.begin(), list.end(), [&](const json& tool) {
                               return tool.at("name") == *nameField;
                           });
        if (!known)
            return error(id, invalidParamsCode, "Unknown tool");
        auto [reply, isError] =
            m_handler(nameField->get<std::string>(), objectAt(params, "arguments"), m_clientName);
        return result(id, json{{"content", json::array({json{{"type", "text"}, {"text", reply}}})},
                               {"isError", isError}});
    }
    return error(id, methodNotFoundCode, "Method not found: " + method);
}

json MCPSession::initialize(const json& params) {
    if (auto info = params.find("clientInfo"); info != params.end() && info->is_object()) {
        auto name = info->find("name");
        if (name != info->end() && name->is_string()) {
            m_clientName = name->get<std::string>();
        } else {
            m_clientName.reset();
        }
    }
    std::string_view protocol = protocolVersions.front();
    if (auto asked = params.find("protocolVersion"); asked != params.end() && asked->is_string()) {
        const auto& text = asked->get_ref<const std::string&>();
        if (std::find(protocolVersions.begin(), protocolVersions.end(), text) !=
            protocolVersions.end()) {
            protocol = text;
        }
    }
    return json{
        {"protocolVersion", protocol},
        {"capabilities", json{{"tools", json{{"listChanged", false}}}}},
        {"serverInfo", json{{"name", "nocturo"}, {"title", "Nocturo"}, {"version", m_version}}},
        {"instructions", AgentTexts::mcpInstructions}};
}

}  // namespace noxa
