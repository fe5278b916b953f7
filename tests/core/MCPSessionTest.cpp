#include "MCPSession.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AgentTexts.h"

namespace noxa {
namespace {

using nlohmann::json;

struct ToolCall {
    std::string name;
    json args;
    std::optional<std::string> clientName;
    bool operator==(const ToolCall&) const = default;
};

// A session whose handler records each call and answers "{name} done", marking stops as errors.
class MCPSessionTest : public testing::Test {
protected:
    MCPSession session{
        "1.2.0", [this](const std::string& name, const json& args,
                        const std::optional<std::string>& clientName) {
            calls.push_back({name, args, clientName});
            return std::pair<std::string, bool>{name + " done", name == "stop_keeping_awake"};
        }};
    std::vector<ToolCall> calls;
};

json parseError() {
    return {{"jsonrpc", "2.0"},
            {"id", nullptr},
            {"error", {{"code", -32700}, {"message", "Parse error"}}}};
}
json failure(json id, int code, std::string message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}
json success(json id, json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}
json toolResult(json id, std::string text, bool isError) {
    return success(
        id, {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", isError}});
}
json initialized(json id, std::string protocol) {
    return success(
        id, {{"protocolVersion", protocol},
             {"capabilities", {{"tools", {{"listChanged", false}}}}},
             {"serverInfo", {{"name", "nocturo"}, {"title", "Nocturo"}, {"version", "1.2.0"}}},
             {"instructions", AgentTexts::mcpInstructions}});
}

TEST_F(MCPSessionTest, AnswersATranscriptLineByLine) {
    struct Row {
        std::string line;
        std::optional<json> answer;
        std::optional<std::string> clientNameAfter;
    };
    const json tools = MCPSession::tools();
    const std::vector<Row> rows = {
        {"", std::nullopt, std::nullopt},
        {" \t \r\n", std::nullopt, std::nullopt},
        {"not json", parseError(), std::nullopt},
        {"[1,2]", parseError(), std::nullopt},
        {"\"text\"", parseError(), std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping")", parseError(), std::nullopt},
        // Clients probe before initializing and wait for an answer.
        {R"({"jsonrpc":"2.0","id":0,"method":"server/discover"})",
         failure(0, -32601, "Method not found: server/discover"), std::nullopt},
        {R"({"jsonrpc":"2.0","id":"early","method":"tools/call","params":{"name":"keep_awake_status"}})",
         toolResult("early", "keep_awake_status done", false), std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"claude-code"}}})",
         initialized(1, "2025-06-18"), "claude-code"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt, "claude-code"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", std::nullopt, "claude-code"},
        {R"(  {"jsonrpc":"2.0","id":2,"method":"ping"})"
         "\r\n",
         success(2, json::object()), "claude-code"},
        {R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":[]})",
         success(3, {{"tools", tools}}), "claude-code"},
        {R"({"jsonrpc":"2.0","id":"call-1","method":"tools/call","params":{"name":"keep_mac_awake","arguments":{"duration":"4h","keep_screen_on":true}}})",
         toolResult("call-1", "keep_mac_awake done", false), "claude-code"},
        {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"keep_mac_awake"}})",
         toolResult(4, "keep_mac_awake done", false), "claude-code"},
        {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"stop_keeping_awake","arguments":[1]}})",
         toolResult(5, "stop_keeping_awake done", true), "claude-code"},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"sleep_now"}})",
         failure(6, -32602, "Unknown tool"), "claude-code"},
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":7}})",
         failure(7, -32602, "Unknown tool"), "claude-code"},
        {R"({"jsonrpc":"2.0","id":8,"method":"tools/call"})", failure(8, -32602, "Unknown tool"),
         "claude-code"},
        {R"({"jsonrpc":"2.0","id":9,"method":"resources/list"})",
         failure(9, -32601, "Method not found: resources/list"), "claude-code"},
        {R"({"jsonrpc":"2.0","id":10,"method":"Ping"})",
         failure(10, -32601, "Method not found: Ping"), "claude-code"},
        {R"({"jsonrpc":"2.0","id":11,"method":5})", failure(11, -32601, "Method not found: "),
         "claude-code"},
        // Responses to requests of ours carry an id but no method.
        {R"({"jsonrpc":"2.0","id":12,"result":{}})", std::nullopt, "claude-code"},
        {R"({"jsonrpc":"2.0","id":"x","error":{"code":-1,"message":"no"}})", std::nullopt,
         "claude-code"},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})",
         failure(nullptr, -32600, "Invalid Request"), "claude-code"},
        {R"({"jsonrpc":"2.0","id":-1.5,"method":"ping"})", success(-1.5, json::object()),
         "claude-code"},
        {R"({"jsonrpc":"2.0","id":13,"method":"initialize"})", initialized(13, "2025-11-25"),
         "claude-code"},
        {R"({"jsonrpc":"2.0","id":14,"method":"initialize","params":{"protocolVersion":"1999-01-01","clientInfo":{"name":"codex"}}})",
         initialized(14, "2025-11-25"), "codex"},
        {R"({"jsonrpc":"2.0","id":15,"method":"initialize","params":{"protocolVersion":"2024-11-05","clientInfo":{}}})",
         initialized(15, "2024-11-05"), std::nullopt},
        {R"({"jsonrpc":"2.0","id":16,"method":"initialize","params":{"clientInfo":{"name":"cursor"}}})",
         initialized(16, "2025-11-25"), "cursor"},
        {R"({"jsonrpc":"2.0","id":17,"method":"initialize","params":{"clientInfo":{"name":3}}})",
         initialized(17, "2025-11-25"), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const std::optional<std::string> answer = session.handle(row.line);
        EXPECT_EQ(session.clientName(), row.clientNameAfter);
        if (!row.answer) {
            EXPECT_EQ(answer, std::nullopt);
            continue;
        }
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->find('\n'), std::string::npos);
        const json parsed = json::parse(*answer);
        EXPECT_EQ(parsed, *row.answer);
        // The id keeps its type: 0 stays the number 0, a text stays text.
        EXPECT_EQ(parsed.at("id").is_string(), row.answer->at("id").is_string());
        EXPECT_EQ(parsed.at("id").is_number(), row.answer->at("id").is_number());
    }

    const std::vector<ToolCall> expectedCalls = {
        {"keep_awake_status", json::object(), std::nullopt},
        {"keep_mac_awake", {{"duration", "4h"}, {"keep_screen_on", true}}, "claude-code"},
        {"keep_mac_awake", json::object(), "claude-code"},
        {"stop_keeping_awake", json::object(), "claude-code"},
    };
    EXPECT_EQ(calls, expectedCalls);
}

TEST_F(MCPSessionTest, PingAnswersAnEmptyObjectOnOneCompactLine) {
    EXPECT_EQ(session.handle(R"({"jsonrpc":"2.0","id":0,"method":"ping"})"),
              R"({"id":0,"jsonrpc":"2.0","result":{}})");
}

TEST_F(MCPSessionTest, AnswerTextKeepsSlashesAndUnicode) {
    MCPSession plain(
        "1.2.0", [](const std::string&, const json&, const std::optional<std::string>&) {
            return std::pair<std::string, bool>{"until 6/12 \u00b7 \u201cok\u201d", false};
        });
    const auto answer = plain.handle(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"keep_awake_status"}})");
    ASSERT_TRUE(answer.has_value());
    EXPECT_NE(answer->find("\"until 6/12 \u00b7 \u201cok\u201d\""), std::string::npos);
}

TEST_F(MCPSessionTest, ListsTheThreeTools) {
    const json emptySchema = {{"type", "object"}, {"properties", json::object()}};
    const json expected = json::array({
        {{"name", "keep_mac_awake"},
         {"title", "Keep Mac awake"},
         {"description", AgentTexts::keepAwakeTool},
         {"inputSchema",
          {{"type", "object"},
           {"properties",
            {{"duration", {{"type", "string"}, {"description", AgentTexts::durationField}}},
             {"keep_screen_on",
              {{"type", "boolean"}, {"description", AgentTexts::screenField}}}}}}}},
        {{"name", "stop_keeping_awake"},
         {"title", "Stop keeping Mac awake"},
         {"description", AgentTexts::stopTool},
         {"inputSchema", emptySchema}},
        {{"name", "keep_awake_status"},
         {"title", "Keep-awake status"},
         {"description", AgentTexts::statusTool},
         {"inputSchema", emptySchema},
         {"annotations", {{"readOnlyHint", true}}}},
    });
    EXPECT_EQ(MCPSession::tools(), expected);
    EXPECT_EQ(session.version(), "1.2.0");
}

}  // namespace
}  // namespace noxa
