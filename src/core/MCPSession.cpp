/*
 * Turns incoming JSON-RPC lines into answer lines. The read loop in `serve` cuts a byte stream
 * into lines and passes them to `handle`, which parses, drops what needs no answer and dispatches
 * on the method name. A tool call is checked against the list from `tools` and run through
 * `m_handler` before the next line is looked at. The client name is the only thing remembered
 * between lines: `initialize` sets it and later tool calls pass it on. No handshake is enforced,
 * so a tool call before "initialize" also runs, with the name absent.
 */
#include "core/MCPSession.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <unicode/uchar.h>

#include "core/AgentTexts.h"
#include "core/ExactJson.h"
#include "core/UniqueFd.h"
#include "core/Utf8.h"

namespace noxa {
namespace {

using nlohmann::json;

// These values are fixed by JSON-RPC 2.0 and clients tell failures apart by them, so they must not
// be renumbered.
constexpr int parseErrorCode = -32700;
constexpr int invalidRequestCode = -32600;
constexpr int methodNotFoundCode = -32601;
constexpr int invalidParamsCode = -32602;

// Whitespace and line breaks in the Unicode sense, as agents may pad a line with any of them.
bool isWhiteSpace(UChar32 c) {
    return u_isUWhiteSpace(c) != 0;
}

// Ids held as exact number text are written back as that text.
std::string written(const json& answer) {
    try {
        return ExactJson::compact(answer);
    } catch (const json::exception&) {
        // The line stays valid JSON even when the answer cannot be serialized, but it then carries
        // no id.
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

std::string parseError() {
    return error(nullptr, parseErrorCode, "Parse error");
}

// The object under `key`, or an empty object when it is missing or of another type.
const json& objectAt(const json& parent, const char* key) {
    // Static because a reference is returned. The other return refers into `parent`, which must
    // therefore outlive the result.
    static const json empty = json::object();
    auto found = parent.find(key);
    if (found == parent.end() || !found->is_object())
        return empty;
    return *found;
}

json emptyObjectSchema() {
    return json{{"type", "object"}, {"properties", json::object()}};
}

}  // namespace

const json& MCPSession::tools() {
    // Built once, on the first call. `handle` accepts exactly the names listed here, so a tool
    // added to this list reaches the handler at once and the handler must know it.
    static const json list = [] {
        const PlatformWords& words = PlatformWords::thisBuild();
        json keepAwake{{"name", "keep_mac_awake"},
                       {"title", "Keep " + std::string(words.machineInTitle) + " awake"},
                       {"description", AgentTexts::keepAwakeTool(words)},
                       {"inputSchema",
                        json{{"type", "object"},
                             {"properties",
                              json{{"duration", json{{"type", "string"},
                                                     {"description", AgentTexts::durationField}}},
                                   {"keep_screen_on",
                                    json{{"type", "boolean"},
                                         {"description", AgentTexts::screenField(words)}}}}}}}};
        json stop{{"name", "stop_keeping_awake"},
                  {"title", "Stop keeping " + std::string(words.machineInTitle) + " awake"},
                  {"description", AgentTexts::stopTool(words)},
                  {"inputSchema", emptyObjectSchema()}};
        json status{{"name", "keep_awake_status"},
                    {"title", "Keep-awake status"},
                    {"description", AgentTexts::statusTool(words)},
                    {"inputSchema", emptyObjectSchema()},
                    {"annotations", json{{"readOnlyHint", true}}}};
        return json::array({std::move(keepAwake), std::move(stop), std::move(status)});
    }();
    return list;
}

std::optional<std::string> MCPSession::handle(std::string_view line) {
    // Measured before trimming, so padding counts: 4194304 bytes pass, one more does not.
    if (line.size() > maxLineLength)
        return parseError();
    const std::string_view text = trimmedUtf8(line, isWhiteSpace);
    if (text.empty())
        return std::nullopt;

    const std::optional<json> parsed = ExactJson::parse(text, ExactJson::Numbers::exactText);
    // Valid JSON that is not an object, such as a batch array, gets the parse error too.
    if (!parsed || !parsed->is_object())
        return parseError();
    const json& message = *parsed;

    // A missing or non-string method becomes empty text, which matches no branch below and ends as
    // "Method not found".
    const auto methodField = message.find("method");
    const std::string method = (methodField != message.end() && methodField->is_string())
                                   ? methodField->get<std::string>()
                                   : std::string();

    // An id of null counts as no id. A "tools/call" without an id is therefore dropped here and
    // never reaches the handler.
    const auto idField = message.find("id");
    // Notifications are accepted silently, whatever their method.
    if (idField == message.end() || idField->is_null())
        return std::nullopt;
    // The client's response to a request of ours carries a result or an error instead.
    if (methodField == message.end() && (message.contains("result") || message.contains("error")))
        return std::nullopt;
    const json& id = *idField;
    // Only text and numbers identify a request; echoing anything else back is not allowed.
    if (!id.is_string() && !ExactJson::isNumber(id)) {
        // The id is null because the one received cannot be echoed.
        return error(nullptr, invalidRequestCode, "Invalid Request");
    }

    // Missing or positional (array) params read as an empty object: "initialize" then uses its
    // defaults and "tools/call" finds no tool name.
    const json& params = objectAt(message, "params");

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
        // A failure of the tool itself is a normal result with "isError" true; the JSON-RPC error
        // above is kept for names not in the list. The `known` check also guarantees that
        // `nameField` is text here.
        auto [reply, isError] =
            m_handler(nameField->get<std::string>(),
                      ExactJson::withNumberValues(objectAt(params, "arguments")), m_clientName);
        // `json::array` is spelled out because a brace list with a single element may be taken as
        // a copy of that element, while "content" has to be an array.
        return result(id, json{{"content", json::array({json{{"type", "text"}, {"text", reply}}})},
                               {"isError", isError}});
    }
    return error(id, methodNotFoundCode, "Method not found: " + method);
}

// Neither descriptor is closed here; both stay with the caller.
void MCPSession::serve(int input, int output) {
    const auto answer = [output](const std::optional<std::string>& line) {
        // Having nothing to write counts as success, so a notification does not end the loop.
        return !line || writeAll(output, *line + "\n");
    };
    std::string pending;
    bool tooLong = false;
    // Ends the line read so far; false when the answer cannot be written.
    const auto finishLine = [&] {
        const bool written = answer(tooLong ? std::optional(parseError()) : handle(pending));
        pending.clear();
        tooLong = false;
        return written;
    };
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(input, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        // End of input and a read error both leave the loop, and a line begun before either is
        // still answered below.
        if (count <= 0)
            break;
        std::string_view chunk(buffer, static_cast<std::size_t>(count));
        // One read may hold several lines or a piece of one. With "ab" pending, the chunk "c\nde"
        // completes "abc" and leaves "de" pending.
        while (!chunk.empty()) {
            const std::size_t end = chunk.find('\n');
            const std::string_view part = chunk.substr(0, end);
            // Past the bound the rest of the line is only looked through for its line feed.
            if (!tooLong && pending.size() + part.size() > maxLineLength) {
                // Dropping the text keeps `pending` within the bound however long the line runs.
                // The flag alone then remembers that an answer is due.
                tooLong = true;
                pending.clear();
            }
            if (!tooLong)
                pending.append(part);
            if (end == std::string_view::npos)
                break;
            chunk.remove_prefix(end + 1);
            if (!finishLine())
                return;
        }
    }
    // The last line may lack its line feed. `tooLong` is tested as well because `pending` is empty
    // in that case.
    if (tooLong || !pending.empty())
        finishLine();
}

std::string MCPSession::argumentText(const json& value) {
    // Returned bare, since `written` would put quotes around it.
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_array())
        return "an array";
    if (value.is_object())
        return "an object";
    return written(value);
}

json MCPSession::initialize(const json& params) {
    // Without a "clientInfo" object the earlier name stays; with one that has no text name, the
    // earlier name is cleared.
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
        // Only an exact match is granted: "2024-11-05" is answered with itself, "2024-01-01" with
        // the default "2025-11-25".
        if (std::find(protocolVersions.begin(), protocolVersions.end(), text) !=
            protocolVersions.end()) {
            // This view points into `params`, which stays alive until the answer below has copied
            // the text.
            protocol = text;
        }
    }
    return json{
        {"protocolVersion", protocol},
        {"capabilities", json{{"tools", json{{"listChanged", false}}}}},
        {"serverInfo", json{{"name", "nocturo"}, {"title", "Nocturo"}, {"version", m_version}}},
        {"instructions", AgentTexts::mcpInstructions()}};
}

}  // namespace noxa
