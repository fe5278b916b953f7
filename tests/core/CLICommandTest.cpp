/*
 * Feeds argument words to the command line parser and compares the result with a command or an
 * error built by hand, so equality on both types carries the parsing tests. One table holds words
 * that must parse, a second holds words that must be refused along with the word the error names.
 * The remaining tests pin the error sentences, the equality the tables rely on, and the full usage
 * text for Linux and macOS. The usage texts are also measured in characters, since they contain
 * non-ASCII punctuation.
 */
#include "core/CLICommand.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace noxa {
namespace {

using Words = std::vector<std::string>;

// Puts a newline between lines but none after the last, which is how the usage text must end. An
// empty list gives an empty string.
std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += lines[i];
    }
    return text;
}

TEST(CLICommandTest, ParsesArgumentWords) {
    struct Case {
        Words words;
        CLICommand expected;
    };
    // Command and agent names match in any case, but flags of "on" don't: "-s" asks for the screen
    // while "-S" stays as time text. The words left after the flags are joined with single spaces
    // and then trimmed, so "1h", "30m" becomes "1h 30m". Trimming takes tabs, spaces and the
    // no-break space (bytes C2 A0) but leaves newlines. If nothing remains, the time is nullopt,
    // not an empty string. Agent lists keep their order and duplicates, and "--all" adds no agent
    // to them.
    const std::vector<Case> cases = {
        {{}, CLICommand::status(false)},
        {{"on"}, CLICommand::on(std::nullopt, false)},
        {{"ON", "2h"}, CLICommand::on("2h", false)},
        {{"start", "until", "6pm"}, CLICommand::on("until 6pm", false)},
        {{"on", "1h", "30m", "-s"}, CLICommand::on("1h 30m", true)},
        {{"on", "-s"}, CLICommand::on(std::nullopt, true)},
        {{"on", "--screen", "2h", "-s"}, CLICommand::on("2h", true)},
        {{"on", "-x"}, CLICommand::on("-x", false)},
        {{"on", "-S"}, CLICommand::on("-S", false)},
        {{"on", "\t 2h \xC2\xA0", " "}, CLICommand::on("2h", false)},
        {{"on", "", " \t"}, CLICommand::on(std::nullopt, false)},
        {{"on", "\n2h\n"}, CLICommand::on("\n2h\n", false)},
        {{"off"}, CLICommand::off()},
        {{"Stop"}, CLICommand::off()},
        {{"status"}, CLICommand::status(false)},
        {{"status", "--json", "--json"}, CLICommand::status(true)},
        {{"help", "me"}, CLICommand::help()},
        {{"-h"}, CLICommand::help()},
        {{"--HELP"}, CLICommand::help()},
        {{"version", "x"}, CLICommand::version()},
        {{"--version"}, CLICommand::version()},
        {{"update"}, CLICommand::update()},
        {{"mcp", "extra"}, CLICommand::mcp()},
        {{"connect"}, CLICommand::connect({})},
        {{"connect", "--all", "Codex"}, CLICommand::connect({Agent::codex})},
        {{"connect", "cursor", "claude-code", "cursor"},
         CLICommand::connect({Agent::cursor, Agent::claudeCode, Agent::cursor})},
        {{"disconnect", "CLAUDE-APP"}, CLICommand::disconnect({Agent::claudeApp})},
        {{"agents", "whatever"}, CLICommand::agents()},
        {{"instructions", "--all"}, CLICommand::instructions()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        auto parsed = CLICommand::parse(c.words);
        // An ASSERT leaves the test at once, so *parsed below is reached only when there is a
        // command to read. The error's own sentence is printed to show why the words were refused.
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(CLICommandTest, RefusesWithTheOffendingWordAsTyped) {
    struct Case {
        Words words;
        CLIError expected;
    };
    // The first bad word from the left is the one reported: "--x" before "--y", and "Gemini"
    // before "nope". It keeps its typed case and spaces, so " codex" is refused with its leading
    // space instead of being trimmed. Under "on", an unknown word with two dashes is a bad flag,
    // whereas "-x" in the table above passes as time text. "off", "update" and "status" have no
    // flag error and report any surplus word as unexpected.
    const std::vector<Case> cases = {
        {{"sleep"}, CLIError::unknownCommand("sleep")},
        {{"Awake", "2h"}, CLIError::unknownCommand("Awake")},
        {{""}, CLIError::unknownCommand("")},
        {{"on", "--SCREEN"}, CLIError::unknownFlag("--SCREEN")},
        {{"on", "2h", "--json"}, CLIError::unknownFlag("--json")},
        {{"on", "--x", "--y"}, CLIError::unknownFlag("--x")},
        {{"on", "-s", "--"}, CLIError::unknownFlag("--")},
        {{"off", "now"}, CLIError::unexpected("now")},
        {{"off", "--json"}, CLIError::unexpected("--json")},
        {{"update", "please"}, CLIError::unexpected("please")},
        {{"status", "now"}, CLIError::unexpected("now")},
        {{"status", "--json", "--JSON", "x"}, CLIError::unexpected("--JSON")},
        {{"connect", "claude"}, CLIError::unknownAgent("claude")},
        {{"connect", "codex", "Gemini", "nope"}, CLIError::unknownAgent("Gemini")},
        {{"disconnect", " codex"}, CLIError::unknownAgent(" codex")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        auto parsed = CLICommand::parse(c.words);
        // error() is read only once the parse is known to have failed.
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error(), c.expected);
    }
}

TEST(CLICommandTest, ErrorSentencesQuoteTheWord) {
    // The sentences are compared whole, including the curly quotes around the word, because they
    // are what the user reads.
    EXPECT_EQ(CLIError::unknownCommand("Sleep").message(),
              "Unknown command \u201cSleep\u201d. Try: noxa on 2h, noxa off, noxa status.");
    EXPECT_EQ(CLIError::unknownFlag("--SCREEN").message(),
              "Unknown option \u201c--SCREEN\u201d. The only option for on is --screen.");
    EXPECT_EQ(CLIError::unexpected("now").message(), "Didn't expect \u201cnow\u201d here.");
    EXPECT_EQ(CLIError::unknownAgent("claude").message(),
              "Unknown agent \u201cclaude\u201d. Use claude-code, codex, cursor, or claude-app.");
}

TEST(CLICommandTest, EqualityComparesKindAndPayload) {
    EXPECT_NE(CLICommand::on("2h", false), CLICommand::on("2h", true));
    // No time and an empty time are different commands. The parser turns blank words into the
    // first, so mixing them up here would hide a parser that returned "".
    EXPECT_NE(CLICommand::on(std::nullopt, false), CLICommand::on("", false));
    // Both agent lists are empty, so only the kind of command can tell these two apart.
    EXPECT_NE(CLICommand::connect({}), CLICommand::disconnect({}));
    EXPECT_NE(CLICommand::connect({Agent::codex}), CLICommand::connect({Agent::cursor}));
    EXPECT_NE(CLICommand::status(true), CLICommand::status(false));
}

// The usage text keeps one layout on every platform: its columns line up for the platform's mode
// names and no line is wider than the widest macOS one. The macOS form is the original text.
TEST(CLICommandTest, UsageTextIsExact) {
    // The longest mode name, "Computer + screen", has 17 characters. With two spaces on either
    // side, the mode descriptions start after 21 columns, and their lines break to suit.
    const std::string linuxUsage = joinedLines({
        "noxa: keep this computer awake while agents work (talks to Nocturo.app)",
        "",
        "Usage:",
        "  noxa on [TIME] [--screen]   Start, or extend if already on. No TIME = 2h.",
        "  noxa off                    Stop everything.",
        "  noxa status [--json]        Show what Nocturo is doing.",
        "  noxa agents                 Show which agents are connected.",
        "  noxa connect [AGENT…]       Connect agents (all installed ones if none named).",
        "  noxa disconnect [AGENT…]    Disconnect agents.",
        "  noxa instructions           Print the text to give any other agent.",
        "  noxa update                 Install a newer Nocturo, if there is one.",
        "  noxa version",
        "  noxa help",
        "",
        "AGENT: claude-code, codex, cursor, claude-app",
        "",
        "TIME examples: 10h, 90m, 1h30m, 6pm, 18:30, until 6pm, forever",
        "  A bare number needs a unit (10h, not 10).",
        "",
        "Modes:",
        "  Computer only      (default) Your agents keep working, even in the",
        "                     browser. Your screen turns off and locks as usual.",
        "  Computer + screen  (--screen) For agents that record or control your",
        "                     screen. Your screen stays unlocked, so anyone can",
        "                     use your computer. 4h at most from here. Start it",
        "                     while you're at the computer.",
        "",
        "Agents can only extend a session, never shorten it, so several can use",
        "noxa at once. `noxa off` stops it for everyone.",
        "",
        "Exit codes: 0 done · 1 app not running or not answering · 2 bad input ·",
        "            3 blocked by a sandbox ·",
        "            4 screen already locked (computer still kept awake) ·",
        "            5 couldn't update",
    });
    // "Mac + screen" has 12 characters, so the descriptions start after 16 columns here and break
    // at other words. Changing a mode name means realigning that block in the usage text and here.
    // The line with exit codes 3 and 4 is the widest at 85 characters. With "computer" in place of
    // "Mac" it would need 90, which is why the Linux text splits it in two.
    const std::string macUsage = joinedLines({
        "noxa: keep this Mac awake while agents work (talks to Nocturo.app)",
        "",
        "Usage:",
        "  noxa on [TIME] [--screen]   Start, or extend if already on. No TIME = 2h.",
        "  noxa off                    Stop everything.",
        "  noxa status [--json]        Show what Nocturo is doing.",
        "  noxa agents                 Show which agents are connected.",
        "  noxa connect [AGENT…]       Connect agents (all installed ones if none named).",
        "  noxa disconnect [AGENT…]    Disconnect agents.",
        "  noxa instructions           Print the text to give any other agent.",
        "  noxa update                 Install a newer Nocturo, if there is one.",
        "  noxa version",
        "  noxa help",
        "",
        "AGENT: claude-code, codex, cursor, claude-app",
        "",
        "TIME examples: 10h, 90m, 1h30m, 6pm, 18:30, until 6pm, forever",
        "  A bare number needs a unit (10h, not 10).",
        "",
        "Modes:",
        "  Mac only      (default) Your agents keep working, even in the",
        "                browser. Your screen turns off and locks as usual.",
        "  Mac + screen  (--screen) For agents that record or control your",
        "                screen. Your screen stays unlocked, so anyone can use",
        "                your Mac. 4h at most from here. Start it while you're",
        "                at the Mac.",
        "",
        "Agents can only extend a session, never shorten it, so several can use",
        "noxa at once. `noxa off` stops it for everyone.",
        "",
        "Exit codes: 0 done · 1 app not running or not answering · 2 bad input ·",
        "            3 blocked by a sandbox · 4 screen already locked (Mac still kept awake) ·",
        "            5 couldn't update",
    });
    EXPECT_EQ(std::string(CLICommand::usage(PlatformWords::linuxDesktop())), linuxUsage);
    EXPECT_EQ(std::string(CLICommand::usage(PlatformWords::macOS())), macUsage);
    // Called without an argument, usage() gives the Linux text.
    EXPECT_EQ(CLICommand::usage(), CLICommand::usage(PlatformWords::linuxDesktop()));

    // In characters: every byte but UTF-8's continuation bytes starts one.
    const auto widest = [](std::string_view text) {
        // The maximum is updated at each counted character, not at a newline, so the last line
        // counts even though no newline follows it. "[AGENT…]" adds 8 to the width although it
        // takes 10 bytes.
        std::size_t most = 0;
        std::size_t width = 0;
        for (const char c : text) {
            if (c == '\n')
                width = 0;
            else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
                most = std::max(most, ++width);
        }
        return most;
    };
    // The list holds pointers, so the word sets are used in place and not copied.
    for (const PlatformWords* words : {&PlatformWords::linuxDesktop(), &PlatformWords::macOS()}) {
        SCOPED_TRACE(words->machine);
        const std::string_view usage = CLICommand::usage(*words);
        EXPECT_NE(usage.back(), '\n');
        // The tables above contain these characters directly, while here they are escapes. If the
        // source were read in the wrong encoding, the tables and the usage text could still agree
        // with each other, but not with these.
        EXPECT_NE(usage.find("[AGENT\u2026]"), std::string_view::npos);
        EXPECT_NE(usage.find("0 done \u00b7 1 app"), std::string_view::npos);
        // For macOS this compares the text with itself; the limit matters for Linux, whose longer
        // words could push a line past 85 characters.
        EXPECT_LE(widest(usage), widest(CLICommand::usage(PlatformWords::macOS())));
    }
}

}  // namespace
}  // namespace noxa
