// MCPSession::handle on arbitrary lines. Every answer must be one line of JSON carrying
// "jsonrpc", and a request's answer must carry its id exactly as it was written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/ExactJson.h"
#include "core/MCPSession.h"

namespace {

using nlohmann::json;

#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__); \
            std::abort();                                                               \
        }                                                                               \
    } while (false)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static noxa::MCPSession session("1.0.0", [](const std::string& name, const json& args,
                                                const std::optional<std::string>& clientName) {
        // As the helper does: a duration of the wrong type is shown short.
        std::string text = name + args.dump() + clientName.value_or("");
        if (const auto duration = args.find("duration"); duration != args.end())
            text += noxa::MCPSession::argumentText(*duration);
        return std::pair<std::string, bool>{text, false};
    });
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> answer = session.handle(line);
    if (!answer)
        return 0;
    FUZZ_CHECK(answer->find('\n') == std::string::npos);
    const std::optional<json> parsed =
        noxa::ExactJson::parse(*answer, noxa::ExactJson::Numbers::exactText);
    FUZZ_CHECK(parsed && parsed->is_object() && parsed->contains("jsonrpc"));
    FUZZ_CHECK(parsed->contains("id"));

    // A request with a text or number id and a method gets that id back, as written.
    const std::optional<json> request =
        noxa::ExactJson::parse(line, noxa::ExactJson::Numbers::exactText);
    if (request && request->is_object() && request->contains("method")) {
        const json& id = request->at("id");
        if (id.is_string() || noxa::ExactJson::isNumber(id)) {
            FUZZ_CHECK(noxa::ExactJson::compact(parsed->at("id")) == noxa::ExactJson::compact(id));
        }
    }
    return 0;
}
