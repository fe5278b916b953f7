// libFuzzer target for the bundle seal reader: `BundleManifest::decode` never crashes, and a
// seal it accepts holds only sealable paths and confined links, and reads back from its own
// stored form as the same seal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/BundleManifest.h"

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
    const auto manifest = noxa::BundleManifest::decode(input);
    if (!manifest)
        return 0;
    for (const auto& [path, entry] : manifest->files) {
        FUZZ_CHECK(noxa::BundleManifest::isSealablePath(path));
        if (entry.kind == noxa::BundleManifest::Entry::Kind::symlink) {
            FUZZ_CHECK(noxa::BundleManifest::isConfinedLink(path, entry.value));
        } else {
            FUZZ_CHECK(entry.value.size() == 64);
        }
    }
    FUZZ_CHECK(noxa::BundleManifest::decode(manifest->encode()) == manifest);
    return 0;
}
