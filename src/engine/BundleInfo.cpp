/*
 * Extracts the version text from a bundle's property list and lets it out only in the strict form
 * isBundleVersion accepts. shortVersion opens the "Contents" folder, reads the list relative to
 * that descriptor and hands the bytes to shortVersionOf, which parses them and checks the value. A
 * failure at any step gives an empty result without a reason, and nothing is kept between calls.
 */
#include "engine/BundleInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

#include "core/UniqueFd.h"

namespace nocturo::BundleInfo {
namespace {

// Freeing the root frees the whole tree, so nodes looked up inside it are borrowed and must not be
// freed themselves.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};

// The whole regular file `name` inside `folder`, or nothing.
std::optional<std::string> readSmallFile(int folder, const char* name) {
    // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO; the regular-file
    // test below then rejects it.
    noxa::UniqueFd file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    // The checks use the open descriptor, not the path, so they describe the same file that is
    // read afterwards.
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > maxPlistBytes) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the size fstat gave, so it shrank meanwhile; a partial
        // text is not returned.
        if (got <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

}  // namespace

// "1.10.2-beta2" gives the groups 1, 10 and 2, then the suffix "-beta2", and passes. "1..2" fails
// because no digit follows the first dot.
bool isBundleVersion(std::string_view text) {
    std::size_t at = 0;
    int groups = 0;
    while (true) {
        const std::size_t digits = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - digits < 9) ++at;
        if (at == digits)
            return false;
        ++groups;
        if (at < text.size() && text[at] >= '0' && text[at] <= '9')
            return false;  // a group of more than nine digits
        // A dot is taken only if something follows it and a further group is allowed. Otherwise it
        // stays in the suffix, which may not start with a dot: "1." and "1.2.3.4.5" both fail that
        // way.
        if (at + 1 < text.size() && text[at] == '.' && groups < 4) {
            ++at;
            continue;
        }
        break;
    }
    const std::string_view suffix = text.substr(at);
    if (suffix.empty())
        return true;
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (suffix.size() > maxVersionSuffix || !(isLetter(suffix[0]) || suffix[0] == '-'))
        return false;
    for (const char c : suffix) {
        if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '-')
            return false;
    }
    return true;
}

std::optional<std::string> shortVersionOf(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > maxPlistBytes)
        return std::nullopt;
    plist_t raw = nullptr;
    // The size limit above makes the cast to 32 bits lossless. On a parse failure `raw` stays
    // null, which the test of `root` catches.
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
    const std::unique_ptr<void, PlistFree> root(raw);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return std::nullopt;
    plist_t value = plist_dict_get_item(root.get(), "CFBundleShortVersionString");
    if (value == nullptr || plist_get_node_type(value) != PLIST_STRING)
        return std::nullopt;
    char* text = nullptr;
    plist_get_string_val(value, &text);
    if (text == nullptr)
        return std::nullopt;
    // The library hands out an allocated copy, so it is freed here, before the check that may
    // return early.
    std::string version(text);
    std::free(text);
    if (!isBundleVersion(version))
        return std::nullopt;
    return version;
}

std::optional<std::string> shortVersion(const std::string& bundle) {
    // O_NOFOLLOW covers only the last part of the path, "Contents"; links earlier in the bundle's
    // path are still followed.
    noxa::UniqueFd contents(
        ::open((bundle + "/Contents").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!contents)
        return std::nullopt;
    auto bytes = readSmallFile(contents.get(), "Info.plist");
    if (!bytes)
        return std::nullopt;
    return shortVersionOf(*bytes);
}

}  // namespace nocturo::BundleInfo
