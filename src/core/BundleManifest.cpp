/*
 * Turns a manifest of sealed files and links into JSON and back. Decoding is strict: one
 * unexpected key, wrong type, unacceptable path, malformed digest or link leading outside gives
 * nothing at all, never a partial manifest. Encoding makes none of these checks, so a manifest
 * filled with unchecked entries may encode to text that decoding refuses.
 */
#include "core/BundleManifest.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

namespace noxa {
namespace {

// Keeps empty parts, so callers can detect stray slashes: "/a" gives "" and "a", "a//b" gives "a",
// "" and "b". The views point into `path` and must not outlive it.
std::vector<std::string_view> parts(std::string_view path) {
    std::vector<std::string_view> list;
    while (true) {
        const auto slash = path.find('/');
        list.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            return list;
        path.remove_prefix(slash + 1);
    }
}

// Uppercase digits are refused, so a digest has just one accepted spelling.
bool isSha256(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Exactly the keys named, no more and no fewer.
bool hasKeys(const nlohmann::json& object, std::initializer_list<const char*> keys) {
    if (!object.is_object() || object.size() != keys.size())
        return false;
    return std::all_of(keys.begin(), keys.end(),
                       [&](const char* key) { return object.contains(key); });
}

}  // namespace

bool BundleManifest::isSealablePath(std::string_view path) {
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return false;
    // The manifest cannot list itself: writing its digest into it would change that digest.
    if (path == manifestPath || path == signaturePath)
        return false;
    const auto list = parts(path);
    return std::none_of(list.begin(), list.end(), [](std::string_view part) {
        return part.empty() || part == "." || part == "..";
    });
}

// Judges the link by its text alone, without touching the disk. For the path "a/b/link" the depth
// is 2: "../../c" is accepted, while "../../../c" climbs a third time and is refused.
bool BundleManifest::isConfinedLink(std::string_view path, std::string_view target) {
    if (!isSealablePath(path) || target.empty() || target.find('\0') != std::string_view::npos)
        return false;
    const std::size_t depth = parts(path).size() - 1;  // the folders above the link
    std::size_t ups = 0;
    bool named = false;
    for (std::string_view part : parts(target)) {
        // An absolute target starts with an empty part, so it is refused here too.
        if (part.empty() || part == ".")
            return false;
        if (part == "..") {
            // A ".." after a name is refused even when the count would allow it, as in "x/../y": x
            // may itself be a link, and then ".." would not lead back to where the count assumes.
            if (named || ++ups > depth)
                return false;
        } else {
            named = true;
        }
    }
    return true;
}

std::string BundleManifest::encode() const {
    nlohmann::json sealed = nlohmann::json::object();
    for (const auto& [path, entry] : files) {
        // The single key tells the kind of entry, and `decode` chooses by it.
        sealed[path] = {{entry.kind == Entry::Kind::file ? "sha256" : "symlink", entry.value}};
    }
    const nlohmann::json json = {{"files", sealed}, {"identifier", identifier}, {"team", team}};
    // The JSON object keeps its keys sorted and the dump adds no whitespace, so equal manifests
    // give equal bytes.
    return json.dump();
}

std::optional<BundleManifest> BundleManifest::decode(std::string_view bytes) {
    // With exceptions turned off, malformed input comes back as a discarded value.
    const nlohmann::json json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !hasKeys(json, {"files", "identifier", "team"}))
        return std::nullopt;
    const nlohmann::json& identifier = json["identifier"];
    const nlohmann::json& team = json["team"];
    const nlohmann::json& files = json["files"];
    if (!identifier.is_string() || !team.is_string() || !files.is_object())
        return std::nullopt;

    BundleManifest manifest;
    manifest.identifier = identifier.get<std::string>();
    manifest.team = team.get<std::string>();
    for (const auto& [path, value] : files.items()) {
        if (!isSealablePath(path))
            return std::nullopt;
        // `hasKeys` must come first: indexing a const JSON value with a missing key is undefined.
        if (hasKeys(value, {"sha256"}) && value["sha256"].is_string() &&
            isSha256(value["sha256"].get_ref<const std::string&>())) {
            manifest.files.emplace(path, Entry::file(value["sha256"].get<std::string>()));
        } else if (hasKeys(value, {"symlink"}) && value["symlink"].is_string() &&
                   isConfinedLink(path, value["symlink"].get_ref<const std::string&>())) {
            manifest.files.emplace(path, Entry::symlink(value["symlink"].get<std::string>()));
        } else {
            return std::nullopt;
        }
    }
    return manifest;
}

}  // namespace noxa
