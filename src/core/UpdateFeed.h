// The update server and what it serves: where the feed and the archive live, how the feed names
// the latest version, how versions compare, and whose signature a download must carry.
//
// The server's base URL holds "latest.json" ({"version": "1.4"}) and "Nocturo.zip" (the bundle
// "Nocturo.app" at its top level). NOCTURO_UPDATES_URL points the app at another server: any
// https URL, or any scheme on exactly 127.0.0.1 or localhost (a test server on this machine).
//
//   Url host = UpdateFeed::host({{"NOCTURO_UPDATES_URL", "http://127.0.0.1:8080/"}});
//   UpdateFeed::feedURL(host).text();                       // "http://127.0.0.1:8080/latest.json"
//   auto latest = UpdateFeed::latestVersion(R"({"version":"1.5"})");   // "1.5"
//   UpdateFeed::isVersion("1.10", "1.9");                   // true
//
// Everything here is a pure function of its arguments.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace noxa {

// An absolute URL with an authority, split into the parts the update code needs.
struct Url {
    std::string scheme;     // lower case as written, e.g. "https"
    std::string authority;  // "user@host:port" as written
    std::string host;       // the host alone, e.g. "127.0.0.1" (IPv6 without brackets)
    std::string path;       // "" or starting with "/"
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Reads "scheme://authority/path?query#fragment"; nothing for relative references, text
    // with spaces, control or non-ASCII characters, an empty host or a port that is not a number.
    static std::optional<Url> parse(std::string_view text);
    // This URL with `name` added as the last path component.
    [[nodiscard]] Url appendingPathComponent(std::string_view name) const;
    [[nodiscard]] std::string text() const;

    bool operator==(const Url&) const = default;
};

// Whose signature a download must carry: exactly this bundle identifier, signed by this team.
struct SigningRequirement {
    std::string identifier;
    std::string team;

    bool operator==(const SigningRequirement&) const = default;
};

namespace UpdateFeed {

using Environment = std::map<std::string, std::string, std::less<>>;

inline constexpr const char* environmentKey = "NOCTURO_UPDATES_URL";
inline constexpr const char* feedName = "latest.json";
inline constexpr const char* archiveName = "Nocturo.zip";
inline constexpr const char* bundleIdentifier = NOCTURO_BUNDLE_ID;

// Whole-request deadlines of the feed check and the archive's download, what an install of a
// bounded archive may take on top (unpacking, checking the seal, writing it to disk) and the
// wait for the restart's hold: together, how long an update request may take to be answered.
inline constexpr std::chrono::seconds feedDeadline{15};
inline constexpr std::chrono::seconds archiveDeadline{120};
inline constexpr std::chrono::seconds installAllowance{60};
inline constexpr std::chrono::seconds holdWait{5};
inline constexpr std::chrono::seconds replyDeadline =
    feedDeadline + archiveDeadline + installAllowance + holdWait;

// Build settings: the team that signs releases, and the default update server.
std::string_view teamIdentifier();
Url defaultHost();
// The bundle identifier and team identifier a download is checked against.
SigningRequirement signingRequirement();

// NOCTURO_UPDATES_URL when it parses and is https or on exactly 127.0.0.1 or localhost;
// otherwise `defaultHost()`.
Url host(const Environment& environment);
Url feedURL(const Url& host);
Url archiveURL(const Url& host);

// The feed's "version" when the body is a JSON object whose "version" is a plain version text;
// nothing otherwise (never an error).
std::optional<std::string> latestVersion(std::string_view body);
// One to four groups of decimal digits joined by single dots, and nothing else.
bool isPlainVersion(std::string_view text);
// Compares dot-separated numbers, missing or unreadable ones counting as 0; true only when
// `candidate` is greater at the first position where the two differ.
bool isVersion(std::string_view candidate, std::string_view newerThan);

}  // namespace UpdateFeed
}  // namespace noxa
