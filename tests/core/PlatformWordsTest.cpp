/*
 * Renders the same messages with the Linux and the macOS word tables and compares both results
 * with fixed texts. A PlatformWords value is passed into Messages, SessionError, AgentTexts and
 * CLICommand, so one build can check both platforms. The sessions, the clock and the calendar are
 * shared by the cases and fixed, which leaves the word table as the one thing that differs between
 * the two renderings of a case. Two smaller tests cover the login item text and the table this
 * build picks.
 */
#include "core/PlatformWords.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/AgentTexts.h"
#include "core/CLICommand.h"
#include "core/Messages.h"
#include "core/SessionRules.h"

namespace noxa {
namespace {

const TimePoint kNow = fromUnixSeconds(1781294400);  // 2026-06-12 4:00 PM in New York
// 9000 seconds are 2h 30m, which gives the "6:30 PM (2h 30m)" in the texts below; the 14400
// seconds of k800 are 4h and give 8:00 PM.
const TimePoint k630 = kNow + Seconds(9000);
const TimePoint k800 = kNow + Seconds(14400);

// The text must contain ". ": without it npos + 1 wraps to 0 and the result is empty. The + 1
// keeps the full stop.
std::string firstSentence(std::string_view text) {
    return std::string(text.substr(0, text.find(". ") + 1));
}

// Without a line break find gives npos, and substr then returns the whole text.
std::string firstLine(std::string_view text) {
    return std::string(text.substr(0, text.find('\n')));
}

// A handful of sentences rendered in both tables: Linux's words, and the original macOS texts.
TEST(PlatformWordsTest, SentencesInBothTables) {
    // Zone and locale are fixed because the expected clock times would otherwise depend on the
    // machine running the test.
    const Calendar calendar = *Calendar::make("America/New_York", "en_US");
    // Started ten minutes before kNow, so a remaining time wrongly counted from the start would
    // read 2h 40m and not 2h 30m.
    const Session session{.startedAt = kNow - Seconds(600),
                          .awakeUntil = k630,
                          .screenUntil = std::nullopt,
                          .screenUntilOff = false};
    // The screen part ends at 6:30 PM, before the awake part at 8:00 PM, so the message has to
    // describe two stages.
    const Session withScreen{.startedAt = kNow - Seconds(600),
                             .awakeUntil = k800,
                             .screenUntil = k630,
                             .screenUntilOff = false};
    // The state stores "menu bar" for both platforms. The Linux table turns it into "the panel"
    // when the text is rendered, so the stored value must not change with the platform.
    const AppState fromPanel = AppState::make(session, LidHint::keepOpen, "menu bar", 42, kNow);

    const struct {
        const char* name;
        // std::function lets lambdas with and without captures share one array, and each is called
        // once per table.
        std::function<std::string(const PlatformWords&)> render;
        const char* linuxText;
        const char* macText;
    } cases[] = {
        {"status line",
         [&](const PlatformWords& w) {
             return firstLine(Messages::status(fromPanel, true, kNow, calendar, w));
         },
         "On. Your computer stays awake until 6:30 PM (2h 30m). Your screen still locks as usual.",
         "On. Your Mac stays awake until 6:30 PM (2h 30m). Your screen still locks as usual."},
        {"who set it",
         [&](const PlatformWords& w) {
             const std::string text = Messages::status(fromPanel, true, kNow, calendar, w);
             // Takes what follows the first line, which the case above checks; the + 1 skips the
             // line break itself.
             return text.substr(text.find('\n') + 1);
         },
         "Keep the lid open. Closing it makes your computer sleep.\nSet from the panel.",
         "Keep the lid open. Closing it makes your Mac sleep.\nSet from the menu bar."},
        {"screen part",
         [&](const PlatformWords& w) { return Messages::on(withScreen, kNow, calendar, w); },
         "Nocturo is on. Your screen won't lock until 6:30 PM (2h 30m), so anyone can use your "
         "computer. After that, your screen locks as usual and your computer stays awake until "
         "8:00 PM.",
         "Nocturo is on. Your screen won't lock until 6:30 PM (2h 30m), so anyone can use your "
         "Mac. After that, your screen locks as usual and your Mac stays awake until 8:00 PM."},
        {"screen locked",
         [&](const PlatformWords& w) {
             return Messages::screenLocked(std::nullopt, kNow, calendar, w);
         },
         "Your screen is already locked, so it can't stay on. Unlock your computer, then ask "
         "again.",
         "Your screen is already locked, so it can't stay on. Unlock your Mac, then ask again."},
        {"refusal",
         [](const PlatformWords& w) { return SessionError::screenOnNeedsLimit().message(w); },
         "Computer + screen needs an end time from here, like 2h. Only the panel can keep the "
         "screen on until you turn it off.",
         "Mac + screen needs an end time from here, like 2h. Only the menu bar can keep the "
         "screen on until you turn it off."},
        {"screen limit",
         [](const PlatformWords& w) {
             return SessionError::screenTooLong(Seconds(14400)).message(w);
         },
         "Computer + screen can last 4h at most from here.",
         "Mac + screen can last 4h at most from here."},
        {"hold name",
         [&](const PlatformWords& w) {
             return Messages::assertionName(false, k630, kNow, calendar, w);
         },
         "Nocturo: Computer awake until 6:30 PM", "Nocturo: Mac awake until 6:30 PM"},
        {"not running", [](const PlatformWords& w) { return Messages::notRunning(w); },
         "Nocturo isn't running, so your computer sleeps as usual.",
         "Nocturo isn't running, so your Mac sleeps as usual."},
        {"update hint", [](const PlatformWords& w) { return std::string(w.updateHint); },
         "Open Nocturo's panel and click Update.",
         "Open Nocturo from the menu bar and click Update."},
        {"tool description",
         [](const PlatformWords& w) { return firstSentence(AgentTexts::keepAwakeTool(w)); },
         "Keep this computer awake so long-running work continues, using the Nocturo app.",
         "Keep this Mac awake so long-running work continues, using the Nocturo app."},
        {"usage", [](const PlatformWords& w) { return firstLine(CLICommand::usage(w)); },
         "noxa: keep this computer awake while agents work (talks to Nocturo.app)",
         "noxa: keep this Mac awake while agents work (talks to Nocturo.app)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.render(PlatformWords::linuxDesktop()), c.linuxText);
        EXPECT_EQ(c.render(PlatformWords::macOS()), c.macText);
    }
}

TEST(PlatformWordsTest, OnlyMacOSAsksToApproveTheLoginItem) {
    EXPECT_EQ(PlatformWords::linuxDesktop().loginItemApproval, std::nullopt);
    EXPECT_EQ(PlatformWords::macOS().loginItemApproval,
              "Approve Nocturo in System Settings → General → Login Items.");
}

// Compares addresses, not contents: thisBuild has to return a reference to the very table of its
// platform, and a copy with equal words would fail.
TEST(PlatformWordsTest, ThisBuildSpeaksItsPlatform) {
#if defined(__APPLE__)
    EXPECT_EQ(&PlatformWords::thisBuild(), &PlatformWords::macOS());
#else
    EXPECT_EQ(&PlatformWords::thisBuild(), &PlatformWords::linuxDesktop());
#endif
}

}  // namespace
}  // namespace noxa
