// The seal of a signed bundle: every file under "Contents" with its SHA-256, every symbolic link
// with its target, and the bundle and team identifiers it was sealed for.
//
// It is kept as JSON in "Contents/_CodeSignature/CodeResources"; the team's Ed25519 signature of
// those exact bytes is "Contents/_CodeSignature/CodeSignature". Paths are relative to
// "Contents"; the two signature files themselves are not listed.
//
//   {"files": {"Info.plist": {"sha256": "9f86…"}, "Resources/current": {"symlink": "v1"}},
//    "identifier": "app.nocturo.Nocturo", "team": "NOCTURODEV"}
//
//   auto manifest = BundleManifest::decode(bytes);   // absent: not a well-formed seal
//   if (manifest && manifest->identifier == requirement.identifier) ...
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace noxa {

struct BundleManifest {
    // One sealed entry: a regular file by its hash, or a symbolic link by its target.
    struct Entry {
        enum class Kind { file, symlink };
        Kind kind = Kind::file;
        std::string value;  // 64 lower-case hex digits, or the link's target

        static Entry file(std::string sha256) { return {Kind::file, std::move(sha256)}; }
        static Entry symlink(std::string target) { return {Kind::symlink, std::move(target)}; }
        bool operator==(const Entry&) const = default;
    };

    static constexpr const char* folder = "_CodeSignature";
    static constexpr const char* manifestPath = "_CodeSignature/CodeResources";
    static constexpr const char* signaturePath = "_CodeSignature/CodeSignature";

    std::string identifier;
    std::string team;
    std::map<std::string, Entry> files;  // path relative to "Contents" → entry

    // The stored form: compact JSON with sorted keys.
    [[nodiscard]] std::string encode() const;
    // Reads the stored form strictly: exactly the keys above, valid paths (relative, no "",
    // "." or ".." parts, never one of the signature files), hashes as 64 lower-case hex digits,
    // and links that stay inside "Contents". Anything else gives nothing.
    static std::optional<BundleManifest> decode(std::string_view bytes);

    // Whether `path` may be sealed: relative, "/"-separated, without empty, "." or ".." parts
    // or NUL characters, and not one of the signature files.
    static bool isSealablePath(std::string_view path);
    // Whether a link at `path` with `target` resolves inside "Contents": the target is relative,
    // has ".." parts only at its start, no more of them than the folders above the link, and no
    // empty or "." parts. Because ".." comes first, the link's resolution is lexical even when
    // later parts cross other (equally confined) links.
    static bool isConfinedLink(std::string_view path, std::string_view target);

    bool operator==(const BundleManifest&) const = default;
};

}  // namespace noxa
