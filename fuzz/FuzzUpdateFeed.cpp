// libFuzzer target for the update feed reader: `UpdateFeed::latestVersion` never crashes, and
// what it gives is a plain version that came from the body. The input is also split in two and
// compared as versions, which must never be newer than each other both ways, nor than itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/UpdateFeed.h"

namespace {

#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__); \
            std::abort();                                                               \
        }                                                                               \
    } while (false)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto version = noxa::UpdateFeed::latestVersion(input)) {
        FUZZ_CHECK(noxa::UpdateFeed::isPlainVersion(*version));
        FUZZ_CHECK(!noxa::UpdateFeed::isVersion(*version, *version));
    }
    const auto cut = input.find('\n');
    const std::string_view a = input.substr(0, cut);
    const std::string_view b =
        cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    FUZZ_CHECK(!(noxa::UpdateFeed::isVersion(a, b) && noxa::UpdateFeed::isVersion(b, a)));
    FUZZ_CHECK(!noxa::UpdateFeed::isVersion(a, a));
    if (auto url = noxa::Url::parse(a)) {
        FUZZ_CHECK(noxa::Url::parse(url->text()) == url);
    }
    return 0;
}
