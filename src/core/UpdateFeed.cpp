/*
 * Works out where to ask for updates, reads the offered version from a JSON reply and decides
 * whether one version is newer than another. Url::parse splits a text into parts that text() can
 * join again; host() picks the environment's address or the built-in one, and feedURL and
 * archiveURL extend the address they are given. latestVersion passes on only what isPlainVersion
 * accepts, while isVersion compares number by number. The functions share no changing state, so
 * they can be called in any order.
 */
#include "core/UpdateFeed.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef NOCTURO_TEAM_ID
#error "NOCTURO_TEAM_ID must name the signing team"
#endif
#ifndef NOCTURO_UPDATES_HOST
#error "NOCTURO_UPDATES_HOST must name the default update server"
#endif

namespace noxa {
namespace {

bool isAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// Printable ASCII other than space: what a URL may hold unescaped.
bool isUrlCharacter(char c) {
    return c > ' ' && c < 0x7F;
}

// The host of an authority "user@host:port", or nothing when it is empty or the port is not
// a number.
std::optional<std::string> hostOf(std::string_view authority) {
    // The last "@" ends the user part, so "a@b@c" has the host "c".
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    // A bracketed host holds colons of its own, so the port is looked for only after the "]":
    // "[::1]:80" gives the host "::1", without brackets, and the port "80".
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':'))
                return std::nullopt;
            port = rest.substr(1);
        }
    } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    // all_of is true for an empty range, so a missing port and a bare trailing ":" both pass. In
    // "a:1:2" the port is "1:2", whose colon gets it refused.
    if (host.empty() || !std::all_of(port.begin(), port.end(), isAsciiDigit))
        return std::nullopt;
    return std::string(host);
}

// Swift's Int64(text): an optional sign, then ASCII digits; nothing on overflow.
std::optional<std::int64_t> decimal(std::string_view text) {
    // from_chars takes a minus sign but no plus sign.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // With the plus sign gone, "+-5" would otherwise be read as -5.
        if (text.starts_with('-'))
            return std::nullopt;
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, value);
    // Empty text and overflow set an error; "12a" sets none but stops before the end.
    if (error != std::errc() || next != end)
        return std::nullopt;
    return value;
}

// Empty pieces are dropped, but a piece that is no number, or too large for 64 bits, keeps its
// place as 0: "1..x.3" gives 1, 0, 3.
std::vector<std::int64_t> versionNumbers(std::string_view text) {
    std::vector<std::int64_t> numbers;
    while (!text.empty()) {
        const auto dot = text.find('.');
        const std::string_view piece = text.substr(0, dot);
        if (!piece.empty())
            numbers.push_back(decimal(piece).value_or(0));
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return numbers;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (!std::all_of(text.begin(), text.end(), isUrlCharacter))
        return std::nullopt;
    const auto colon = text.find(':');
    // Finding a colon proves the text is not empty, so text[0] can be read.
    if (colon == std::string_view::npos || colon == 0 || !isAsciiAlpha(text[0]))
        return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    const bool schemeOk = std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.';
    });
    std::string_view rest = text.substr(colon + 1);
    if (!schemeOk || !rest.starts_with("//"))
        return std::nullopt;
    rest.remove_prefix(2);

    Url url;
    url.scheme = std::string(scheme);
    // Lower-casing lets host() compare the scheme with "https" however it was typed.
    std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    // The order matters: the fragment is cut off first, then the query, then the path, because a
    // "?" after "#" belongs to the fragment and a "/" in the query must not start the path. After
    // the authority, "/p?a=/b#c?d" gives the path "/p", the query "a=/b" and the fragment "c?d".
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    const auto slash = rest.find('/');
    url.authority = std::string(rest.substr(0, slash));
    url.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
    auto host = hostOf(url.authority);
    if (!host)
        return std::nullopt;
    url.host = std::move(*host);
    return url;
}

// Works on a copy whose query and fragment stay in place behind the longer path. An empty path and
// "/" both lead to "/" plus the name.
Url Url::appendingPathComponent(std::string_view name) const {
    Url url = *this;
    if (!url.path.ends_with('/'))
        url.path += '/';
    url.path += name;
    return url;
}

std::string Url::text() const {
    std::string text = scheme + "://" + authority + path;
    // A query that is present but empty still writes its "?", so parsing and joining keeps it.
    if (query)
        text += "?" + *query;
    if (fragment)
        text += "#" + *fragment;
    return text;
}

namespace UpdateFeed {

std::string_view teamIdentifier() {
    return NOCTURO_TEAM_ID;
}

Url defaultHost() {
    // Checked by the tests; a build setting that does not parse fails them.
    return Url::parse(NOCTURO_UPDATES_HOST).value_or(Url{});
}

SigningRequirement signingRequirement() {
    return {bundleIdentifier, std::string(teamIdentifier())};
}

Url host(const Environment& environment) {
    const auto value = environment.find(environmentKey);
    if (value == environment.end())
        return defaultHost();
    auto url = Url::parse(value->second);
    if (!url)
        return defaultHost();
    // A scheme other than https is accepted only for these two loopback names. The host was stored
    // without user or port, so localhost on port 8080 over http is taken, while another host over
    // http gives the default.
    if (url->scheme == "https" || url->host == "127.0.0.1" || url->host == "localhost")
        return *url;
    return defaultHost();
}

Url feedURL(const Url& host) {
    return host.appendingPathComponent(feedName);
}

Url archiveURL(const Url& host) {
    return host.appendingPathComponent(archiveName);
}

std::optional<std::string> latestVersion(std::string_view body) {
    // The last argument turns exceptions off: malformed JSON comes back as a discarded value,
    // which is tested next.
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    const auto version = json.find("version");
    if (version == json.end() || !version->is_string())
        return std::nullopt;
    std::string text = version->get<std::string>();
    if (!isPlainVersion(text))
        return std::nullopt;
    return text;
}

bool isPlainVersion(std::string_view text) {
    // `\d` as the platform's regular expressions read it: any Unicode decimal digit.
    int groups = 1;
    bool digitBefore = false;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        UChar32 c = 0;
        // U8_NEXT moves i past the character and makes c negative for ill-formed bytes, which end
        // in the refusal below.
        U8_NEXT(text.data(), i, length, c);
        if (c == '.') {
            if (!digitBefore || ++groups > 4)
                return false;
            digitBefore = false;
        } else if (c >= 0 && u_isdigit(c)) {
            digitBefore = true;
        } else {
            return false;
        }
    }
    // False for empty text and after a trailing dot, as in "1.".
    return digitBefore;
}

bool isVersion(std::string_view candidate, std::string_view newerThan) {
    const std::vector<std::int64_t> a = versionNumbers(candidate);
    const std::vector<std::int64_t> b = versionNumbers(newerThan);
    const std::size_t length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        // The shorter version is filled up with zeros, so "1.2" and "1.2.0" are equal and neither
        // is newer. Places compare as numbers, which puts "1.10" above "1.9".
        const std::int64_t x = i < a.size() ? a[i] : 0;
        const std::int64_t y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

}  // namespace UpdateFeed
}  // namespace noxa
