// libFuzzer targets for the text edits of agent settings, built three times from this file:
//
//   fuzz_settings_removing  `AgentConnector::removing` cuts exactly one section that begins and
//                           ends on marker lines, and takes nothing else but the one line end
//                           put before it; appending a section to a text and cutting it out
//                           again gives back that text byte for byte, for markdown and TOML.
//   fuzz_settings_toml      the TOML read-back agrees with ICU's regular-expression engine on
//                           `command = "((?:[^"\\]|\\.)*)"`, every safe helper path that is
//                           written reads back as itself, and the marker scan agrees with
//                           toml++: after any valid TOML text our section is found, and the
//                           result registers the helper unless the text had its own entry.
//   fuzz_settings_json      JSON settings as the connector reads and rewrites them: nesting
//                           stays bounded, numbers held as text read as nlohmann's own values,
//                           and a rewritten file reads back as exactly what was read.
//
// Input bytes below 16 stand for whole tokens (markers, line ends, quotes), so that the
// interesting shapes come up without a dictionary; other bytes are taken as they are.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "core/AgentConnector.h"
#include "core/ExactJson.h"
#include "core/SettingsText.h"
#include "core/TomlDocument.h"

namespace {

using noxa::AgentConnector;
using noxa::SettingsText::Syntax;

#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__); \
            std::abort();                                                               \
        }                                                                               \
    } while (false)

std::string expand(std::string_view input, std::string_view start, std::string_view end) {
    static constexpr std::string_view tokens[] = {
        "\n",           "\r\n",   "\r", "'''",          "\"",       "\\",
        "command = \"", "\"\"\"", " ",  "\xE2\x80\xA8", "\xC2\x85", "[mcp_servers.nocturo]\n",
        "\t",           "\\\""};
    std::string text;
    for (unsigned char byte : input) {
        if (byte == 14) {
            text += start;
        } else if (byte == 15) {
            text += end;
        } else if (byte < 14) {
            text += tokens[byte];
        } else {
            text += static_cast<char>(byte);
        }
    }
    return text;
}

// Whether `line` (without its line end) is the marker with nothing but blanks around it.
bool isMarkerLine(std::string_view line, std::string_view marker) {
    const std::size_t first = line.find_first_not_of(" \t");
    const std::size_t last = line.find_last_not_of(" \t");
    return first != std::string_view::npos && line.substr(first, last - first + 1) == marker;
}

// The line of `text` that starts at `at`, without its line end.
std::string_view lineAt(std::string_view text, std::size_t at) {
    std::string_view line = text.substr(at, text.find('\n', at) - at);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// What any cut must be: a section from a start-marker line to an end-marker line, and nothing
// else gone but at most one line end just before it.
void checkRemoving(std::string_view start, std::string_view end, std::string_view text,
                   Syntax syntax) {
    const std::string result = AgentConnector::removing(start, end, text, syntax);
    const auto span = noxa::SettingsText::markedSection(start, end, text, syntax);
    if (!span) {
        FUZZ_CHECK(result == text);
        return;
    }
    FUZZ_CHECK(span->begin < span->end && span->end <= text.size());
    FUZZ_CHECK(span->begin == 0 || text[span->begin - 1] == '\n');
    FUZZ_CHECK(span->end == text.size() || text[span->end - 1] == '\n');
    FUZZ_CHECK(isMarkerLine(lineAt(text, span->begin), start));
    std::string_view cut = text.substr(span->begin, span->end - span->begin);
    if (!cut.empty() && cut.back() == '\n')
        cut.remove_suffix(1);
    FUZZ_CHECK(isMarkerLine(
        lineAt(cut, cut.rfind('\n') == std::string_view::npos ? 0 : cut.rfind('\n') + 1), end));

    const std::string_view before = text.substr(0, span->begin);
    const std::string_view after = text.substr(span->end);
    FUZZ_CHECK(result.size() >= after.size());
    FUZZ_CHECK(std::string_view(result).substr(result.size() - after.size()) == after);
    const std::string_view kept = std::string_view(result).substr(0, result.size() - after.size());
    FUZZ_CHECK(before.substr(0, kept.size()) == kept);
    const std::string_view gone = before.substr(kept.size());
    FUZZ_CHECK(gone.empty() || gone == "\n" || gone == "\r\n");
}

// Appending our section after a text without one, as connect does, and cutting it out again.
void checkRoundTrip(std::string_view start, std::string_view end, std::string_view text,
                    Syntax syntax) {
    if (noxa::SettingsText::markedSection(start, end, text, syntax))
        return;
    std::string connected(text);
    noxa::SettingsText::appendSeparator(connected);
    const std::string section = std::string(start) + "\nbody\n" + std::string(end) + "\n";
    connected += noxa::SettingsText::inLineEndsOf(connected, section);
    const auto span = noxa::SettingsText::markedSection(start, end, connected, syntax);
    // Markdown always finds it; TOML only when the text leaves no multi-line string open.
    if (syntax == Syntax::lines)
        FUZZ_CHECK(span.has_value());
    if (!span)
        return;
    FUZZ_CHECK(span->end == connected.size());
    FUZZ_CHECK(AgentConnector::removing(start, end, connected, syntax) == text);
}

void fuzzRemoving(std::string_view input) {
    if (input.empty())
        return;
    const unsigned char mode = static_cast<unsigned char>(input.front()) % 3;
    input.remove_prefix(1);
    if (mode == 0) {
        const std::string text =
            expand(input, AgentConnector::blockStart, AgentConnector::blockEnd);
        checkRemoving(AgentConnector::blockStart, AgentConnector::blockEnd, text, Syntax::lines);
        checkRoundTrip(AgentConnector::blockStart, AgentConnector::blockEnd, text, Syntax::lines);
    } else if (mode == 1) {
        const std::string text = expand(input, AgentConnector::tomlStart, AgentConnector::tomlEnd);
        checkRemoving(AgentConnector::tomlStart, AgentConnector::tomlEnd, text, Syntax::toml);
        checkRoundTrip(AgentConnector::tomlStart, AgentConnector::tomlEnd, text, Syntax::toml);
    } else {
        // "start\0end\0text": any markers, even ones that overlap themselves or each other.
        const std::size_t one = input.find('\0');
        if (one == std::string_view::npos)
            return;
        const std::size_t two = input.find('\0', one + 1);
        if (two == std::string_view::npos)
            return;
        const std::string_view start = input.substr(0, one);
        const std::string_view end = input.substr(one + 1, two - one - 1);
        // A marker with a line end or surrounding blanks can never be a line of its own.
        if (start.find('\n') != std::string_view::npos || end.find('\n') != std::string_view::npos)
            return;
        for (const Syntax syntax : {Syntax::lines, Syntax::toml}) {
            checkRemoving(start, end, input.substr(two + 1), syntax);
        }
    }
}

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
        out.append(text, at, hit - at).append(to);
        at = hit + from.size();
    }
    return out.append(text, at);
}

// What the pattern finds in the section, by ICU's engine; false when the engine gives up.
bool referenceCommand(std::string_view section, std::optional<std::string>& command) {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError where;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(R"re(command = "((?:[^"\\]|\\.)*)")re"), 0, where,
            status));
        FUZZ_CHECK(U_SUCCESS(status));
        return compiled;
    }();
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString subject = icu::UnicodeString::fromUTF8(
        icu::StringPiece(section.data(), static_cast<int32_t>(section.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
    if (U_FAILURE(status))
        return false;
    const bool found = matcher->find(status);
    if (U_FAILURE(status))
        return false;
    command.reset();
    if (found) {
        std::string raw;
        matcher->group(1, status).toUTF8String(raw);
        if (U_FAILURE(status))
            return false;
        command = replacingAll(replacingAll(raw, "\\\"", "\""), "\\\\", "\\");
    }
    return true;
}

void fuzzTOML(std::string_view input) {
    const std::string text = noxa::SettingsText::decodeUTF8(
        expand(input, AgentConnector::tomlStart, AgentConnector::tomlEnd));
    const std::optional<std::string> ours = AgentConnector::tomlServerCommand(text);
    const auto span = noxa::SettingsText::markedSection(
        AgentConnector::tomlStart, AgentConnector::tomlEnd, text, Syntax::toml);
    if (!span) {
        FUZZ_CHECK(!ours);
    } else {
        std::optional<std::string> expected;
        if (referenceCommand(std::string_view(text).substr(span->begin, span->end - span->begin),
                             expected)) {
            FUZZ_CHECK(ours == expected);
        }
    }

    // Wherever toml++ sees a valid document, the marker scan sees no string left open: our
    // section after it is found, the result still parses, and it registers the helper unless
    // the document had an entry of its own or a "mcp_servers" our table cannot join.
    if (const auto before = noxa::TomlDocument::parse(text)) {
        std::string connected = text;
        noxa::SettingsText::appendSeparator(connected);
        const std::string helper = "/opt/Nocturo.app/Contents/Helpers/noxa";
        connected +=
            noxa::SettingsText::inLineEndsOf(connected, AgentConnector::tomlSection(helper));
        const auto span = noxa::SettingsText::markedSection(
            AgentConnector::tomlStart, AgentConnector::tomlEnd, connected, Syntax::toml);
        if (!noxa::SettingsText::markedSection(AgentConnector::tomlStart, AgentConnector::tomlEnd,
                                               text, Syntax::toml)) {
            FUZZ_CHECK(span.has_value() && span->end == connected.size());
            FUZZ_CHECK(AgentConnector::removing(AgentConnector::tomlStart, AgentConnector::tomlEnd,
                                                connected, Syntax::toml) == text);
            const auto after = noxa::TomlDocument::parse(connected);
            if (after && !before->mcpServer("nocturo") && after->mcpServer("nocturo")) {
                FUZZ_CHECK(after->mcpServer("nocturo")->command == helper);
            }
        }
    }

    // Any path that connect would write reads back as itself, whatever precedes it.
    const std::string path(input);
    const bool refused = path.find("nocturo:start") != std::string::npos ||
                         path.find("nocturo:end") != std::string::npos;
    if (AgentConnector::isSafePath(path) && !refused) {
        const std::string config = "model = \"m\"\n\n" + AgentConnector::tomlSection(path);
        FUZZ_CHECK(AgentConnector::tomlServerCommand(config) == path);
    }
}

std::size_t depthOf(const nlohmann::json& value) {
    std::size_t deepest = 0;
    if (value.is_structured()) {
        for (const nlohmann::json& member : value) deepest = std::max(deepest, depthOf(member));
        return deepest + 1;
    }
    return 0;
}

void fuzzJSON(std::string_view input) {
    using noxa::ExactJson::Numbers;
    const std::optional<nlohmann::json> exact = noxa::ExactJson::parse(input, Numbers::exactText);
    const std::optional<nlohmann::json> values = noxa::ExactJson::parse(input, Numbers::values);
    FUZZ_CHECK(exact.has_value() == values.has_value());
    if (!exact)
        return;
    FUZZ_CHECK(depthOf(*exact) <= noxa::ExactJson::maxDepth);
    // Read as values, it is what nlohmann's own parser reads.
    FUZZ_CHECK(noxa::ExactJson::withNumberValues(*exact) == *values);
    const nlohmann::json plain = nlohmann::json::parse(input.begin(), input.end(), nullptr, false);
    FUZZ_CHECK(!plain.is_discarded() && plain == *values);
    // Written and read again, nothing has changed, numbers' text included.
    for (const std::string& written :
         {noxa::ExactJson::pretty(*exact), noxa::ExactJson::compact(*exact)}) {
        const std::optional<nlohmann::json> again =
            noxa::ExactJson::parse(written, Numbers::exactText);
        FUZZ_CHECK(again && *again == *exact);
        FUZZ_CHECK(noxa::ExactJson::pretty(*again) == noxa::ExactJson::pretty(*exact));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
#if defined(NOCTURO_FUZZ_SETTINGS_TOML)
    fuzzTOML(input);
#elif defined(NOCTURO_FUZZ_SETTINGS_JSON)
    fuzzJSON(input);
#else
    fuzzRemoving(input);
#endif
    return 0;
}
