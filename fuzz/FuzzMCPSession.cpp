// MCPSession::handle on arbitrary lines; every answer must be one line of JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "MCPSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static noxa::MCPSession session("1.0.0", [](const std::string& name, const nlohmann::json& args,
                                                const std::optional<std::string>& clientName) {
        return std::pair<std::string, bool>{name + args.dump() + clientName.value_or(""), false};
    });
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto answer = session.handle(line)) {
        if (answer->find('\n') != std::string::npos)
            __builtin_trap();
        const auto parsed = nlohmann::json::parse(*answer, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("jsonrpc")) {
            __builtin_trap();
        }
    }
    return 0;
}
