// Reads arbitrary bytes as one mailbox record and checks that it reads as the JSON reader reads
// it, and that whatever reads writes back to the same record and the same bytes, laid out as the
// JSON writer lays out the record's object. The record is chosen when building:
// NOCTURO_FUZZ_REQUEST, NOCTURO_FUZZ_REPLY or NOCTURO_FUZZ_APP_STATE.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/PrettyJson.h"
#include "core/RecordReader.h"
#include "core/RecordWriter.h"
#include "core/RecordsJson.h"

namespace {

template <typename Decode, typename FromJson>
void check(std::string_view bytes, Decode decode, FromJson fromJson) {
    const auto record = decode(bytes);
    // The records' own reader of their file form gives what the JSON reader gives.
    const nlohmann::json value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    const auto reference = value.is_discarded() ? std::nullopt : fromJson(value);
    if (record != reference)
        std::abort();
    if (!record)
        return;
    // A record that reads holds only times that write.
    const std::optional<std::string> written = noxa::encode(*record);
    if (!written || *written != noxa::prettyJson(*noxa::toJson(*record)))
        std::abort();
    const auto again = decode(*written);
    if (!again || !(*again == *record) || noxa::encode(*again) != written)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
#if defined(NOCTURO_FUZZ_REQUEST)
    check(bytes, noxa::decodeRequest, noxa::requestFromJson);
#elif defined(NOCTURO_FUZZ_REPLY)
    check(bytes, noxa::decodeReply, noxa::replyFromJson);
#elif defined(NOCTURO_FUZZ_APP_STATE)
    check(bytes, noxa::decodeAppState, noxa::appStateFromJson);
#else
#error "choose the record: NOCTURO_FUZZ_REQUEST, NOCTURO_FUZZ_REPLY or NOCTURO_FUZZ_APP_STATE"
#endif
    return 0;
}
