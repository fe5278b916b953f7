// The protocol core of `noxa mcp`: answers one JSON-RPC 2.0 line at a time, lists the three
// tools, and hands a tool call to a handler that does the real work and returns one sentence.
//
//   MCPSession session(NOCTURO_VERSION, [](const std::string& name, const nlohmann::json& args,
//                                          const std::optional<std::string>& client) {
//       return std::pair<std::string, bool>{"Nocturo is on. ...", false};
//   });
//   if (auto answer = session.handle(line)) write(*answer + "\n");
//   session.serve(STDIN_FILENO, STDOUT_FILENO);   // or: every line of standard input
//
// Nothing an agent sends ends the session: a line that is not JSON, nests deeper than
// `ExactJson::maxDepth` or runs longer than `maxLineLength` is answered with the parse error,
// and request ids are echoed exactly as they were written.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace noxa {

class MCPSession final {
public:
    // Carries out a tool call: the tool name, its arguments object and the client's name; gives
    // the text for the user and whether it reports a failure.
    using Handler = std::function<std::pair<std::string, bool>(
        const std::string& name, const nlohmann::json& args,
        const std::optional<std::string>& clientName)>;

    // The protocol versions the session speaks, preferred first; the first is the default.
    static constexpr std::array<std::string_view, 4> protocolVersions{"2025-11-25", "2025-06-18",
                                                                      "2025-03-26", "2024-11-05"};

    // The longest line read whole, without its line feed; a longer one is answered with the
    // parse error and skipped up to its line feed.
    static constexpr std::size_t maxLineLength = std::size_t{4} << 20;

    // A session with no client name yet, reporting `version` in its "serverInfo".
    MCPSession(std::string version, Handler handler)
        : m_version(std::move(version)), m_handler(std::move(handler)) {}
    MCPSession(const MCPSession&) = delete;
    MCPSession& operator=(const MCPSession&) = delete;

    // The answer line to one incoming line (compact JSON, no line break), or nothing to write.
    std::optional<std::string> handle(std::string_view line);

    // Answers the lines read from `input` until it ends, writing each answer and a line feed to
    // `output`; stops early when `output` can no longer be written.
    void serve(int input, int output);

    // How an argument that should be text reads in a sentence when it is not: a number,
    // boolean or null as written, an array or object by its type ("an array", "an object"),
    // so that an agent's mistake is answered without copying all of it.
    static std::string argumentText(const nlohmann::json& value);

    // The client's name from the last "initialize" that carried "clientInfo"; absent until then.
    [[nodiscard]] const std::optional<std::string>& clientName() const { return m_clientName; }
    // The product version reported in "serverInfo".
    [[nodiscard]] const std::string& version() const { return m_version; }

    // The three tools: "keep_mac_awake", "stop_keeping_awake", "keep_awake_status".
    static const nlohmann::json& tools();

private:
    nlohmann::json initialize(const nlohmann::json& params);

    std::optional<std::string> m_clientName;
    std::string m_version;
    Handler m_handler;
};

}  // namespace noxa
