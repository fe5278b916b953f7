/*
 * Feeds JSON-RPC lines to an MCP session and checks what comes back, mostly through `handle`,
 * which takes one line and gives at most one answer, and then through `serve`, which does the same
 * between two file descriptors. The fixture's handler plays the tools and records each call in
 * `calls`, so a test can check both the answer and the arguments that got through. A session keeps
 * the client name from `initialize`, so the rows of a transcript depend on the rows before them
 * and must stay in order.
 */
#include "core/MCPSession.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/AgentTexts.h"
#include "core/ExactJson.h"

namespace noxa {
namespace {

using nlohmann::json;

// One call as the handler saw it. The defaulted comparison lets whole lists of calls be checked at
// once; clientName is empty as long as no client has named itself.
struct ToolCall {
    std::string name;
    json args;
    std::optional<std::string> clientName;
    bool operator==(const ToolCall&) const = default;
};

// A session whose handler records each call and answers "{name} done", marking stops as errors.
class MCPSessionTest : public testing::Test {
protected:
    // The lambda uses `calls`, which is declared after the session and so built after it. This
    // holds as long as the handler runs only once both exist, that is, from `handle` or `serve`.
    MCPSession session{
        "1.2.0", [this](const std::string& name, const json& args,
                        const std::optional<std::string>& clientName) {
            calls.push_back({name, args, clientName});
            return std::pair<std::string, bool>{name + " done", name == "stop_keeping_awake"};
        }};
    std::vector<ToolCall> calls;
};

// The id is null because a line that can't be parsed yields no id to answer to.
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
// A tool that fails still answers with a result, marked by isError; the JSON-RPC error of
// `failure` is for calls that never reach a tool.
json toolResult(json id, std::string text, bool isError) {
    // json::array keeps the single content item in a list, since braces around one value may be
    // taken for the value itself.
    return success(std::move(id), {{"content", json::array({{{"type", "text"}, {"text", text}}})},
                                   {"isError", isError}});
}
// The protocol is the version the session answers with, which need not be the one the client asked
// for. The server version must match the one the fixture passes in.
json initialized(json id, std::string protocol) {
    return success(
        std::move(id),
        {{"protocolVersion", protocol},
         {"capabilities", {{"tools", {{"listChanged", false}}}}},
         {"serverInfo", {{"name", "nocturo"}, {"title", "Nocturo"}, {"version", "1.2.0"}}},
         {"instructions", AgentTexts::mcpInstructions()}});
}

TEST_F(MCPSessionTest, AnswersATranscriptLineByLine) {
    struct Row {
        std::string line;
        // No value means the session must stay silent, not answer with an empty line.
        std::optional<json> answer;
        std::optional<std::string> clientNameAfter;
    };
    const json tools = MCPSession::tools();
    // A missing or null id makes a notification, which gets no answer, while `true` is no valid id
    // and is refused with a null one. The known protocol version 2024-11-05 is echoed; an unknown
    // one or none gives 2025-11-25. An `initialize` without params keeps the client name, as id 13
    // shows, but a clientInfo without a text name clears it, as ids 15 and 17 show.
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
        // Messages are separated by line feeds, so one inside an answer would split it in two.
        EXPECT_EQ(answer->find('\n'), std::string::npos);
        const json parsed = json::parse(*answer);
        EXPECT_EQ(parsed, *row.answer);
        // The id keeps its type: 0 stays the number 0, a text stays text.
        EXPECT_EQ(parsed.at("id").is_string(), row.answer->at("id").is_string());
        EXPECT_EQ(parsed.at("id").is_number(), row.answer->at("id").is_number());
    }

    // The unknown tool, the name 7 and the call without params were refused before the handler.
    // Missing arguments and the list [1] both arrive as an empty object, so the handler gets an
    // object in either case.
    const std::vector<ToolCall> expectedCalls = {
        {"keep_awake_status", json::object(), std::nullopt},
        {"keep_mac_awake", {{"duration", "4h"}, {"keep_screen_on", true}}, "claude-code"},
        {"keep_mac_awake", json::object(), "claude-code"},
        {"stop_keeping_awake", json::object(), "claude-code"},
    };
    EXPECT_EQ(calls, expectedCalls);
}

// nested(2, "x") gives [[x]]: depth counts the arrays around inner.
std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// The id and the arguments are pasted in as raw JSON, so a text id has to bring its own quotes and
// a number keeps its spelling.
std::string toolCall(std::string_view id, std::string_view arguments) {
    return R"({"jsonrpc":"2.0","id":)" + std::string(id) +
           R"(,"method":"tools/call","params":{"name":"keep_mac_awake","arguments":)" +
           std::string(arguments) + "}}";
}

TEST_F(MCPSessionTest, HostileInputsAreAnsweredAndTheSessionGoesOn) {
    struct Row {
        const char* name;
        std::string line;
        std::optional<std::string> answer;  // exactly, as written
    };
    const std::string parseErrorLine =
        R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
    // The message and its params are two levels of nesting, so maxDepth - 2 arrays reach the limit
    // exactly and one more crosses it. In the overlong line the padding alone fills maxLineLength.
    // An id goes back as it was spelled: 1E2 doesn't become 100.0, and 18446744073709551616, one
    // past the largest unsigned 64-bit integer, loses no digit. A line with an id but no method is
    // a response if it has a result or an error, otherwise a request with an empty method name.
    const std::vector<Row> rows = {
        {"a ping whose params nest 200,000 arrays",
         R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + nested(200000) + "}",
         parseErrorLine},
        {"a duration nested 50,000 deep",
         toolCall("2", R"({"duration":)" + nested(50000, "\"4h\"") + "}"), parseErrorLine},
        {"nesting as deep as allowed",
         R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"a":)" +
             nested(ExactJson::maxDepth - 2) + "}}",
         R"({"id":3,"jsonrpc":"2.0","result":{}})"},
        {"one level deeper",
         R"({"jsonrpc":"2.0","id":4,"method":"ping","params":{"a":)" +
             nested(ExactJson::maxDepth - 1) + "}}",
         parseErrorLine},
        {"a line longer than the bound",
         R"({"jsonrpc":"2.0","id":5,"method":"ping","pad":")" +
             std::string(MCPSession::maxLineLength, 'x') + "\"}",
         parseErrorLine},
        {"a wrong-typed duration reaches the handler as it is",
         toolCall("6", R"({"duration":[1,[2,{"x":3}]]})"),
         R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"keep_mac_awake done","type":"text"}],"isError":false}})"},
        {"an id and nothing else", R"({"jsonrpc":"2.0","id":5})",
         R"({"error":{"code":-32601,"message":"Method not found: "},"id":5,"jsonrpc":"2.0"})"},
        {"an id beyond 64 bits", R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})",
         R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})"},
        {"a negative id beyond 64 bits",
         R"({"jsonrpc":"2.0","id":-9223372036854775809,"method":"nope"})",
         R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":-9223372036854775809,"jsonrpc":"2.0"})"},
        {"an id with an exponent", R"({"jsonrpc":"2.0","id":1E2,"method":"ping"})",
         R"({"id":1E2,"jsonrpc":"2.0","result":{}})"},
        {"an id of minus zero", R"({"jsonrpc":"2.0","id":-0,"method":"ping"})",
         R"({"id":-0,"jsonrpc":"2.0","result":{}})"},
        {"an id of 0.10", R"({"jsonrpc":"2.0","id":0.10,"method":"ping"})",
         R"({"id":0.10,"jsonrpc":"2.0","result":{}})"},
        {"the last of two ids counts", R"({"jsonrpc":"2.0","id":1e3,"id":"b","method":"ping"})",
         R"({"id":"b","jsonrpc":"2.0","result":{}})"},
        {"an id that is an object", R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {"a response with a result", R"({"jsonrpc":"2.0","id":7,"result":{}})", std::nullopt},
        {"a response with an error", R"({"jsonrpc":"2.0","id":8,"error":null})", std::nullopt},
    };
    const std::string ping = R"({"jsonrpc":"2.0","id":"after","method":"ping"})";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(session.handle(row.line), row.answer);
        // The same session must answer a plain ping after each row, which shows that no input left
        // it stuck.
        EXPECT_EQ(session.handle(ping), R"({"id":"after","jsonrpc":"2.0","result":{}})");
    }
    // The handler got the arguments as values.
    ASSERT_EQ(calls.size(), 1u);
    // Of the two tool calls only id 6 arrives; the arguments of id 2 are nested too deep to parse.
    EXPECT_EQ(calls[0].args, json::parse(R"({"duration":[1,[2,{"x":3}]]})"));
}

// Unlike ids, arguments are converted: 1e1 arrives as the double 10.0, and the 30-digit integer is
// rounded to the nearest double.
TEST_F(MCPSessionTest, ArgumentsReachTheHandlerAsNumbers) {
    ASSERT_TRUE(session.handle(
        toolCall("1", R"({"duration":1e1,"big":123456789012345678901234567890,"n":[-0,4]})")));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args,
              json::parse(R"({"duration":10.0,"big":1.2345678901234568e+29,"n":[0,4]})"));
    // nlohmann treats 10 and 10.0 as equal, so the comparison above can't tell which type arrived.
    EXPECT_TRUE(calls[0].args.at("duration").is_number_float());
}

TEST(MCPSessionArgumentTextTest, WrongTypedArgumentsAreShownShort) {
    struct Case {
        json value;
        std::string text;
    };
    // Scalars are shown as they would be written, texts without quotes. Arrays and objects are
    // shown by their kind alone, so a list of a million zeros gives a text as short as a list of
    // one.
    const std::vector<Case> cases = {
        {"4h", "4h"},
        {4, "4"},
        {-1.5, "-1.5"},
        {true, "true"},
        {nullptr, "null"},
        {json::array({"4h"}), "an array"},
        {{{"hours", 4}}, "an object"},
        {json(std::vector<int>(1000000, 0)), "an array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(MCPSession::argumentText(c.value), c.text);
    }
}

// Runs `serve` over the input and gives everything it wrote.
std::string served(MCPSession& session, const std::string& input) {
    // Temporary files serve as both ends: the whole input is there from the start and ends in a
    // real end of file, so `serve` can run to its end without a second thread to feed it.
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    // The fatal ASSERT forms can't be used in a function that returns a value, so a plain return
    // follows this check.
    EXPECT_TRUE(in && out);
    if (!in || !out)
        return {};
    std::fwrite(input.data(), 1, input.size(), in);
    // `serve` works on the descriptor and sees nothing of the stream's buffer, so the bytes have
    // to be flushed and the shared file offset put back to the start.
    std::fflush(in);
    std::rewind(in);
    session.serve(::fileno(in), ::fileno(out));
    // Writing through the descriptor left the shared offset at the end of the output.
    std::rewind(out);
    std::string written;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        written.append(buffer, n);
    std::fclose(in);
    std::fclose(out);
    return written;
}

TEST_F(MCPSessionTest, ServeBoundsALineAndGoesOn) {
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
    const std::string parseErrorLine =
        R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    // A ping padded with blanks to the bound is still read whole.
    std::string longest = ping + std::string(MCPSession::maxLineLength - ping.size(), ' ');
    // `longest` is exactly maxLineLength bytes, so one more blank makes it too long; the line feed
    // itself doesn't count. An overlong line gives a single parse error whatever its length, as
    // the 8 MiB case shows, and reading goes on after its line feed or stops at the end of the
    // input.
    const std::vector<Case> cases = {
        {"lines, a notification and blank lines",
         ping + "\n\n" + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n" + ping +
             "\r\n",
         pong + "\n" + pong + "\n"},
        {"a last line without a line feed", ping + "\n" + ping, pong + "\n" + pong + "\n"},
        {"a line one byte too long is skipped to its line feed", longest + " \n" + ping + "\n",
         parseErrorLine + "\n" + pong + "\n"},
        {"a line as long as allowed", longest + "\n" + ping + "\n", pong + "\n" + pong + "\n"},
        {"8 MiB without a line feed", std::string(std::size_t{8} << 20, '['),
         parseErrorLine + "\n"},
        {"a long line then the end", ping + "\n" + std::string(MCPSession::maxLineLength + 1, 'x'),
         pong + "\n" + parseErrorLine + "\n"},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(served(session, c.input), c.output);
    }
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
    // The schema of keep_mac_awake has no required entry, so both arguments may be left out, as
    // the call with id 4 in the transcript does. The descriptions come from AgentTexts, so a
    // change of wording there needs no change here.
    const json expected = json::array({
        {{"name", "keep_mac_awake"},
         {"title", "Keep the computer awake"},
         {"description", AgentTexts::keepAwakeTool()},
         {"inputSchema",
          {{"type", "object"},
           {"properties",
            {{"duration", {{"type", "string"}, {"description", AgentTexts::durationField}}},
             {"keep_screen_on",
              {{"type", "boolean"}, {"description", AgentTexts::screenField()}}}}}}}},
        {{"name", "stop_keeping_awake"},
         {"title", "Stop keeping the computer awake"},
         {"description", AgentTexts::stopTool()},
         {"inputSchema", emptySchema}},
        {{"name", "keep_awake_status"},
         {"title", "Keep-awake status"},
         {"description", AgentTexts::statusTool()},
         {"inputSchema", emptySchema},
         {"annotations", {{"readOnlyHint", true}}}},
    });
    EXPECT_EQ(MCPSession::tools(), expected);
    EXPECT_EQ(session.version(), "1.2.0");
}

}  // namespace
}  // namespace noxa
