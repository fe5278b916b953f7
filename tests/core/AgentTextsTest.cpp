/*
 * Holds the texts that agents read about Nocturo to their exact wording, on Linux and on macOS.
 * AgentTexts takes the helper's path and a set of platform words, so both variants are checked
 * whatever system the tests run on. The first tests compare the skill and the instructions with
 * full copies; the next ones check what must hold however the wording changes, such as the path
 * standing unchanged, one final line feed, the marker lines and the front matter. The last
 * compares the short one-line texts. The tests share only constants, so they can run in any order.
 */
#include "core/AgentTexts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

// The expected texts split a line longer than the source's into two literals, not two lines.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)
namespace noxa {
namespace {

// A path with spaces and characters that quoting or escaping would change.
constexpr std::string_view helperPath =
    "/Users/Jo Doe/Applications/Nocturo.app/Contents/Helpers/noxa";

// Ends every line with a line feed, the last one included: {"a", "b"} gives "a\nb\n". An empty
// string in the list becomes a blank line, and an empty list gives an empty text.
std::string withFinalLineFeed(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Counts every place where the part begins, overlapping ones too: "aa" is found twice in "aaa".
// The part should not be empty, since an empty one is found at each position and once more at the
// end.
std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    // The next search starts one character after the last hit, not after its end. That always
    // moves forward, so the loop ends.
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Splits at line feeds and keeps what follows the last one, even when it is empty: "a\nb\n" gives
// "a", "b" and "". The tests use that last empty entry to see that the text ended with a line
// feed.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The first search runs from the beginning, and later ones from `start`, just past the line
    // feed found before. Two line feeds in a row therefore give an empty line and are not skipped.
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The rest after the last line feed. For an empty text this is the only entry, so the result
    // is never an empty list and front() and back() can be used on it.
    lines.push_back(text.substr(start));
    return lines;
}

// Holds the words by reference, so they must live at least as long as the entry. The name is only
// there for the failure messages.
struct Platform {
    const char* name;
    const PlatformWords& words;
};

// The tests that don't compare full texts go through both entries, so a rule broken in one
// platform's wording alone is still found.
const std::vector<Platform> platforms = {{"Linux", PlatformWords::linuxDesktop()},
                                         {"macOS", PlatformWords::macOS()}};

// The macOS forms are the texts the product was first written in.
TEST(AgentTextsTest, SkillIsExact) {
    // The two texts are written out in full, since one can't be had from the other by swapping
    // words: lines are wrapped anew for each, and the rule against the system's own command gives
    // different reasons for `systemd-inhibit` and `caffeinate`. The tool is called
    // `keep_mac_awake` in both. The description and each table row must stay on one line however
    // long they are, because a line break would end a Markdown table row. A literal without a
    // comma after it continues on the next source line as the same text line.
    const std::vector<std::pair<const PlatformWords&, std::string>> cases = {
        {PlatformWords::linuxDesktop(),
         withFinalLineFeed({
             "---",
             "name: nocturo",
             "description: Keep this computer awake with the Nocturo app. Use this instead of "
             "`systemd-inhibit` whenever the user asks to keep the computer awake, stop it "
             "sleeping, or keep it on, for example \"keep my computer awake for 4 hours\", \"don't "
             "let my laptop sleep\", \"stay awake till 6pm\", \"keep it on while you work\", or on "
             "your own before work you expect to take more than about 10 minutes (long builds, "
             "test runs, migrations, recordings, overnight tasks). Also use it to check or stop "
             "keep-awake.",
             "---",
             "",
             "# Keep the computer awake with Nocturo",
             "",
             "If you have Nocturo's `keep_mac_awake` tool, use it. Otherwise use the",
             "`noxa` command (full path: `/Users/Jo "
             "Doe/Applications/Nocturo.app/Contents/Helpers/noxa`).",
             "",
             "| Command | What it does |",
             "|---|---|",
             "| `noxa on 10h` | **Computer only.** Keeps the computer awake for 10 hours so agents "
             "keep working. The screen turns off and locks as usual. Terminals, builds, dev "
             "servers, and browser automation keep running behind the lock screen. |",
             "| `noxa on 2h --screen` | **Computer + screen.** For recording or controlling the "
             "screen. The screen stays on and unlocked (4h at most). |",
             "| `noxa status` | What it's doing, and whether closing the lid would sleep the "
             "computer. |",
             "| `noxa off` | Stops it for everyone. |",
             "",
             "TIME can be `10h`, `90m`, `1h30m`, `6pm`, `until 6pm`, or `forever`. Write",
             "`10h`, not `10`. With no TIME it runs for 2 hours.",
             "",
             "## Rules",
             "",
             "1.  Use Nocturo, not `systemd-inhibit`. `systemd-inhibit` keeps the",
             "    computer awake only while the command it runs is running, and it",
             "    keeps the screen neither on nor unlocked; Nocturo's screen mode does.",
             "2.  Use the user's time. If they gave none, estimate how long the work",
             "    will take, add some margin, and say what you picked (\"This takes",
             "    about 20 minutes, so Nocturo keeps your computer awake until",
             "    2:25 PM.\"). Do this on your own before any work you expect to take",
             "    more than about 10 minutes.",
             "3.  It only extends. \"You're all set. Your computer already stays",
             "    awake…\" means the request is already covered.",
             "4.  Don't stop it unless the user asks. Another agent may rely on it.",
             "5.  Keep the screen on only to record or control the screen. Ask before",
             "    starting, while the user is at the computer, and say the screen",
             "    won't lock.",
             "6.  If the user is leaving or closing the laptop, pass on the lid line from",
             "    `noxa status`: a closed lid sleeps the computer unless power and a",
             "    display are connected.",
             "7.  Pass the one-line result on to the user.",
             "",
             "Exit codes: 0 done · 1 Nocturo isn't running (ask the user to open it)",
             "· 2 bad input · 3 blocked by your sandbox · 4 screen already locked.",
         })},
        {PlatformWords::macOS(),
         withFinalLineFeed({
             "---",
             "name: nocturo",
             "description: Keep this Mac awake with the Nocturo app. Use this instead of "
             "`caffeinate` whenever the user asks to keep the Mac awake, stop it sleeping, or keep "
             "it on, for example \"keep mac awake for 4 hours\", \"don't let my laptop sleep\", "
             "\"stay awake till 6pm\", \"keep it on while you work\", or on your own before work "
             "you expect to take more than about 10 minutes (long builds, test runs, migrations, "
             "recordings, overnight tasks). Also use it to check or stop keep-awake.",
             "---",
             "",
             "# Keep the Mac awake with Nocturo",
             "",
             "If you have Nocturo's `keep_mac_awake` tool, use it. Otherwise use the",
             "`noxa` command (full path: `/Users/Jo "
             "Doe/Applications/Nocturo.app/Contents/Helpers/noxa`).",
             "",
             "| Command | What it does |",
             "|---|---|",
             "| `noxa on 10h` | **Mac only.** Keeps the Mac awake for 10 hours so agents keep "
             "working. The screen turns off and locks as usual. Terminals, builds, dev servers, "
             "and browser automation keep running behind the lock screen. |",
             "| `noxa on 2h --screen` | **Mac + screen.** For recording or controlling the screen. "
             "The screen stays on and unlocked (4h at most). |",
             "| `noxa status` | What it's doing, and whether closing the lid would sleep the Mac. "
             "|",
             "| `noxa off` | Stops it for everyone. |",
             "",
             "TIME can be `10h`, `90m`, `1h30m`, `6pm`, `until 6pm`, or `forever`. Write",
             "`10h`, not `10`. With no TIME it runs for 2 hours.",
             "",
             "## Rules",
             "",
             "1.  Use Nocturo, not `caffeinate`. `caffeinate` stops when your",
             "    command ends, and `caffeinate -d` keeps the screen unlocked.",
             "2.  Use the user's time. If they gave none, estimate how long the work",
             "    will take, add some margin, and say what you picked (\"This takes",
             "    about 20 minutes, so Nocturo keeps your Mac awake until 2:25 PM.\").",
             "    Do this on your own before any work you expect to take more than",
             "    about 10 minutes.",
             "3.  It only extends. \"You're all set. Your Mac already stays awake…\"",
             "    means the request is already covered.",
             "4.  Don't stop it unless the user asks. Another agent may rely on it.",
             "5.  Keep the screen on only to record or control the screen. Ask before",
             "    starting, while the user is at the Mac, and say the screen won't lock.",
             "6.  If the user is leaving or closing the laptop, pass on the lid line from",
             "    `noxa status`: a closed lid sleeps the Mac unless power and a display",
             "    are connected.",
             "7.  Pass the one-line result on to the user.",
             "",
             "Exit codes: 0 done · 1 Nocturo isn't running (ask the user to open it)",
             "· 2 bad input · 3 blocked by your sandbox · 4 screen already locked.",
         })},
    };
    // A difference in one platform's text does not stop the other from being compared, so a single
    // run shows both.
    for (const auto& [words, expected] : cases) {
        SCOPED_TRACE(words.machine);
        // Compared byte for byte, so wrapping, the indent under numbered rules, and characters
        // such as "…" and "·" count as well as the words.
        EXPECT_EQ(AgentTexts::skill(helperPath, words), expected);
    }
}

// This is the text that connect puts at the end of the user's own instruction file, markers and
// final line feed included, so any change here changes what is written there. The helper's path
// stands in double quotes within the command, because a shell would otherwise split "/Users/Jo
// Doe/..." at the space and try to run "/Users/Jo".
TEST(AgentTextsTest, InstructionsAreExact) {
    const std::vector<std::pair<const PlatformWords&, std::string>> cases = {
        {PlatformWords::linuxDesktop(),
         withFinalLineFeed({
             "<!-- nocturo:start -->",
             "## Keeping this computer awake (Nocturo)",
             "Use Nocturo to keep the computer awake: call its `keep_mac_awake` tool if",
             "you have it, otherwise run `noxa on 4h` (or `\"/Users/Jo "
             "Doe/Applications/Nocturo.app/Contents/Helpers/noxa\" on 4h` if",
             "`noxa` isn't found). Use it when the user asks (for example \"keep my",
             "computer awake for 4 hours\"), and on your own before work you expect to",
             "take more than about 10 minutes, like long builds, test runs, migrations,",
             "or recordings: ask for about that long plus some margin, and tell the",
             "user in one line that Nocturo keeps the computer awake until then. Don't",
             "use `systemd-inhibit`: it keeps the computer awake only while the command",
             "it runs is running, and it keeps the screen neither on nor unlocked. Keep",
             "the screen on only to record or control the screen, and say it won't",
             "lock. Don't stop it unless the user asks.",
             "<!-- nocturo:end -->",
         })},
        {PlatformWords::macOS(),
         withFinalLineFeed({
             "<!-- nocturo:start -->",
             "## Keeping this Mac awake (Nocturo)",
             "Use Nocturo to keep the Mac awake: call its `keep_mac_awake` tool if you",
             "have it, otherwise run `noxa on 4h` (or `\"/Users/Jo "
             "Doe/Applications/Nocturo.app/Contents/Helpers/noxa\" on 4h` if",
             "`noxa` isn't found). Use it when the user asks (for example \"keep mac",
             "awake for 4 hours\"), and on your own before work you expect to take more",
             "than about 10 minutes, like long builds, test runs, migrations, or",
             "recordings: ask for about that long plus some margin, and tell the user in",
             "one line that Nocturo keeps the Mac awake until then. Don't use",
             "`caffeinate`: it stops when your command ends, and `caffeinate -d` keeps",
             "the screen unlocked. Keep the screen on only to record or control the",
             "screen, and say it won't lock. Don't stop it unless the user asks.",
             "<!-- nocturo:end -->",
         })},
    };
    for (const auto& [words, expected] : cases) {
        SCOPED_TRACE(words.machine);
        EXPECT_EQ(AgentTexts::instructions(helperPath, words), expected);
    }
}

TEST(AgentTextsTest, PathStandsOnceUnchangedAndTextsEndWithOneLineFeed) {
    for (const Platform& platform : platforms) {
        SCOPED_TRACE(platform.name);
        const std::string skill = AgentTexts::skill(helperPath, platform.words);
        const std::string instructions = AgentTexts::instructions(helperPath, platform.words);
        for (const std::string& text : {skill, instructions}) {
            // The beginning of the text tells the two apart in a failure message: the skill starts
            // with "---" and the instructions with the start marker.
            SCOPED_TRACE(text.substr(0, 30));
            EXPECT_EQ(occurrences(text, helperPath), 1u);
            // Needed before the next lines: for a text of fewer than two characters, size() - 2
            // would wrap round to a huge index.
            ASSERT_GE(text.size(), 2u);
            // Together these two ask for exactly one line feed at the end. With none, text added
            // after it would run on in the last line; with two, it would leave a blank line of its
            // own.
            EXPECT_EQ(text.back(), '\n');
            EXPECT_NE(text[text.size() - 2], '\n');
        }
        // The skill shows the path as a name to read, so it stands bare between backticks. The
        // instructions show a command to run, so there it is quoted and followed by its arguments.
        EXPECT_NE(skill.find("(full path: `" + std::string(helperPath) + "`)"), std::string::npos);
        EXPECT_NE(instructions.find("`\"" + std::string(helperPath) + "\" on 4h`"),
                  std::string::npos);
        // A second, very short path shows that the argument really is put in and that the place
        // isn't tied to one path. The backticks are part of the search so that a letter X in the
        // wording can't count as a hit.
        EXPECT_EQ(occurrences(AgentTexts::skill("X", platform.words), "`X`"), 1u);
    }
}

// The block sits in a file that also holds the user's text, and the markers show where it begins
// and ends. Nothing of ours may stand before the first or after the last, or it would lie outside
// the marked part.
TEST(AgentTextsTest, InstructionsBlockIsFencedByMarkerLines) {
    for (const Platform& platform : platforms) {
        SCOPED_TRACE(platform.name);
        // Not const, because the empty entry after the final line feed is taken off before the
        // last line is looked at.
        std::vector<std::string> lines =
            linesOf(AgentTexts::instructions(helperPath, platform.words));
        // Two marker lines and the empty entry are the least there can be. With fewer, front() and
        // back() could be the same line after pop_back().
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.back(), "");  // after the final line feed
        lines.pop_back();
        // The markers are spelled out here and not taken from AgentConnector, so a change to their
        // text is noticed even when writing and removing a block still agree with each other.
        EXPECT_EQ(lines.front(), "<!-- nocturo:start -->");
        EXPECT_EQ(lines.back(), "<!-- nocturo:end -->");
    }
}

// Front matter counts only when the very first line is "---", so a blank line or a heading above
// it would turn the name and the description into ordinary text.
TEST(AgentTextsTest, SkillOpensWithFrontMatterNamedNocturo) {
    for (const Platform& platform : platforms) {
        SCOPED_TRACE(platform.name);
        const std::vector<std::string> lines =
            linesOf(AgentTexts::skill(helperPath, platform.words));
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "---");
        EXPECT_EQ(lines[1], "name: nocturo");
        // With 0 as the last allowed position, rfind looks only at the beginning of the line. It
        // returns 0 when the line starts with "description: " and npos otherwise, even if the word
        // comes later.
        EXPECT_EQ(lines[2].rfind("description: ", 0), 0u);
        // The closing line must follow the description directly. If the description were ever
        // wrapped, its second part would stand here and the check would fail.
        EXPECT_EQ(lines[3], "---");
    }
}

// These texts go out as single values, not as files, so they have neither a final line feed nor
// any other line break.
TEST(AgentTextsTest, ConstantsAreExactSingleLines) {
    // Both texts are views that own nothing. The expected ones are literals, which last as long as
    // the program; what AgentTexts returns must stay in place until the loop below is done.
    struct Case {
        const char* name;
        std::string_view actual;
        std::string_view expected;
    };
    const PlatformWords& linuxWords = PlatformWords::linuxDesktop();
    const PlatformWords& macWords = PlatformWords::macOS();
    // The duration text takes no platform words and is listed once; the other five are listed for
    // both platforms. Pieces of a split literal are joined with nothing between them, so the space
    // between two words has to stand at the end of the first piece.
    const std::vector<Case> cases = {
        {"mcpInstructions", AgentTexts::mcpInstructions(linuxWords),
         "Nocturo keeps this computer awake so long-running agent work continues. Use "
         "keep_mac_awake whenever the user asks to keep the computer awake or stop it sleeping, "
         "instead of running systemd-inhibit, and on your own before work you expect to take more "
         "than about 10 minutes: ask for about that long plus some margin, and tell the user. It "
         "only extends an existing session, never shortens it. Don't call stop_keeping_awake "
         "unless the user asks."},
        {"keepAwakeTool", AgentTexts::keepAwakeTool(linuxWords),
         "Keep this computer awake so long-running work continues, using the Nocturo app. Use this "
         "whenever the user asks to keep the computer awake, stop it sleeping, or keep it on (for "
         "example \"keep my computer awake for 4 hours\"), and use it instead of systemd-inhibit. "
         "Also call it on your own before work you expect to take more than about 10 minutes (long "
         "builds, test runs, migrations, recordings), for about that long plus some margin, and "
         "tell the user. The screen still turns off and locks as usual unless keep_screen_on is "
         "true. It only extends an existing session, never shortens it. Returns one sentence to "
         "pass on to the user."},
        {"durationField", AgentTexts::durationField,
         "How long: \"4h\", \"90m\", \"1h30m\", \"until 6pm\", \"6pm\", or \"forever\". A bare "
         "number is not accepted. Defaults to 2h."},
        {"screenField", AgentTexts::screenField(linuxWords),
         "Also keep the screen on and unlocked, so anyone can use the computer. Only for recording "
         "or controlling the screen. At most 4h, and the screen must not already be locked."},
        {"stopTool", AgentTexts::stopTool(linuxWords),
         "Stop keeping the computer awake, for every agent. Only call this when the user asks: "
         "another agent may rely on it, and the timer ends it anyway."},
        {"statusTool", AgentTexts::statusTool(linuxWords),
         "Report whether Nocturo is keeping the computer awake, until when, which agent set it, "
         "and whether closing the laptop lid would put the computer to sleep."},
        {"macOS mcpInstructions", AgentTexts::mcpInstructions(macWords),
         "Nocturo keeps this Mac awake so long-running agent work continues. Use keep_mac_awake "
         "whenever the user asks to keep the Mac awake or stop it sleeping, instead of running "
         "caffeinate, and on your own before work you expect to take more than about 10 minutes: "
         "ask for about that long plus some margin, and tell the user. It only extends an existing "
         "session, never shortens it. Don't call stop_keeping_awake unless the user asks."},
        {"macOS keepAwakeTool", AgentTexts::keepAwakeTool(macWords),
         "Keep this Mac awake so long-running work continues, using the Nocturo app. Use this "
         "whenever the user asks to keep the Mac awake, stop it sleeping, or keep it on (for "
         "example \"keep mac awake for 4 hours\"), and use it instead of caffeinate. Also call it "
         "on your own before work you expect to take more than about 10 minutes (long builds, test "
         "runs, migrations, recordings), for about that long plus some margin, and tell the user. "
         "The screen still turns off and locks as usual unless keep_screen_on is true. It only "
         "extends an existing session, never shortens it. Returns one sentence to pass on to the "
         "user."},
        {"macOS screenField", AgentTexts::screenField(macWords),
         "Also keep the screen on and unlocked, so anyone can use the Mac. Only for recording or "
         "controlling the screen. At most 4h, and the screen must not already be locked."},
        {"macOS stopTool", AgentTexts::stopTool(macWords),
         "Stop keeping the Mac awake, for every agent. Only call this when the user asks: another "
         "agent may rely on it, and the timer ends it anyway."},
        {"macOS statusTool", AgentTexts::statusTool(macWords),
         "Report whether Nocturo is keeping the Mac awake, until when, which agent set it, and "
         "whether closing the laptop lid would put the Mac to sleep."},
    };
    for (const Case& c : cases) {
        // All the cases share one loop, so without the name a failure would not say directly which
        // text it was about.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
        // The comparison above would accept a line break that had been added to the text and to
        // its expected copy alike. These two checks keep the one-line rule apart from the wording.
        EXPECT_EQ(c.actual.find('\n'), std::string_view::npos);
        EXPECT_EQ(c.actual.find('\r'), std::string_view::npos);
    }
}

}  // namespace
}  // namespace noxa
// NOLINTEND(bugprone-suspicious-missing-comma)
