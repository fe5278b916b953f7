// Reading a bundle's "Contents/Info.plist" (XML or binary property list).
//
//   std::string version = BundleInfo::shortVersion(bundle).value_or("0");
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nocturo::BundleInfo {

// Longer property lists are not read.
inline constexpr std::size_t maxPlistBytes = std::size_t{1024} * 1024;

// The longest suffix a version may carry after its numbers ("-beta2", "rc1").
inline constexpr std::size_t maxVersionSuffix = 16;

// Whether `text` may be a bundle's version: one to four groups of at most nine digits joined by
// single dots, then optionally a suffix of letters, digits and "-" (at most `maxVersionSuffix`,
// starting with a letter or "-"). Nothing else reaches a reply or the log.
bool isBundleVersion(std::string_view text);

// The "CFBundleShortVersionString" of the property list in `bytes`, when it is a dictionary
// whose value under that key is a text that `isBundleVersion`.
std::optional<std::string> shortVersionOf(std::string_view bytes);

// The same for `{bundle}/Contents/Info.plist`. Neither "Contents" nor the file may be a
// symbolic link, and the file must be a regular one of at most `maxPlistBytes`.
std::optional<std::string> shortVersion(const std::string& bundle);

}  // namespace nocturo::BundleInfo
