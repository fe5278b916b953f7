/*
 * Pins the exact English wording that Messages produces for sessions, app states and requester
 * names, so a changed word, space or line break in the output fails a test. Expected texts sit in
 * tables or direct comparisons, and everything time-based is measured from one fixed instant
 * instead of the real clock. A small builder turns end times into a Session, a second wraps a
 * Session in an AppState for the status tests, and a fixture supplies the calendar that turns
 * instants into clock text.
 */
#include "core/Messages.h"

#include <gtest/gtest.h>

namespace noxa {
namespace {

const TimePoint kNow = fromUnixSeconds(1781294400);  // 2026-06-12 4:00 PM in New York
// The names give the New York clock time: 1800 s after 4:00 PM is 4:30, 9000 s (2h 30m) is 6:30
// and 14400 s (4h) is 8:00. Changing kNow shifts all of them and breaks the literal times in the
// expected texts.
const TimePoint k430 = kNow + Seconds(1800);
const TimePoint k630 = kNow + Seconds(9000);
const TimePoint k800 = kNow + Seconds(14400);

class MessagesTest : public ::testing::Test {
protected:
    // Texts such as "6:30 PM" hold only for this zone and locale. GoogleTest builds a new fixture
    // for each test, so no test sees another's calendar.
    Calendar calendar = *Calendar::make("America/New_York", "en_US");
};

// The computer's end comes first, the screen's second. An empty awakeUntil means no end, while an
// empty screenUntil with screenUntilOff false means no screen part at all. The start lies ten
// minutes before kNow, so the session has already begun, and durations like "2h 30m" must count
// from now, not from the start.
Session timed(std::optional<TimePoint> awakeUntil, std::optional<TimePoint> screenUntil = {},
              bool screenUntilOff = false) {
    // Designated initializers must follow the order in which Session declares its members.
    return Session{.startedAt = kNow - Seconds(600),
                   .awakeUntil = awakeUntil,
                   .screenUntil = screenUntil,
                   .screenUntilOff = screenUntilOff};
}

struct SessionCase {
    const char* name;
    Session session;
    const char* text;
};

// Covers how the two ends combine. With the screen until 6:30 and the computer until 8:00, a
// second sentence explains what follows. With both at 6:30 nothing follows, so that sentence is
// dropped. A screen end equal to kNow already counts as over and reads like a computer-only
// session.
TEST_F(MessagesTest, On) {
    const SessionCase cases[] = {
        {"screen until off", timed(std::nullopt, std::nullopt, true),
         "Nocturo is on. Your screen won't lock until you turn it off, so anyone can use your "
         "computer."},
        {"screen part shorter", timed(k800, k630),
         "Nocturo is on. Your screen won't lock until 6:30 PM (2h 30m), so anyone can use your "
         "computer. After that, your screen locks as usual and your computer stays awake until "
         "8:00 PM."},
        {"screen part to the end", timed(k630, k630),
         "Nocturo is on. Your screen won't lock until 6:30 PM (2h 30m), so anyone can use your "
         "computer."},
        {"screen part, no end", timed(std::nullopt, k630),
         "Nocturo is on. Your screen won't lock until 6:30 PM (2h 30m), so anyone can use your "
         "computer. After that, your screen locks as usual and your computer stays awake until you "
         "turn it "
         "off."},
        {"screen part over", timed(k630, kNow),
         "Nocturo is on. Your computer stays awake until 6:30 PM (2h 30m). Your screen still locks "
         "as "
         "usual."},
        {"computer only", timed(k430),
         "Nocturo is on. Your computer stays awake until 4:30 PM (30m). Your screen still locks as "
         "usual."},
        {"no end", timed(std::nullopt),
         "Nocturo is on. Your computer stays awake until you turn it off. Your screen still locks "
         "as "
         "usual."},
    };
    for (const SessionCase& c : cases) {
        // Adds the case name to a failure message. EXPECT_EQ doesn't stop the test, so the
        // remaining cases still run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Messages::on(c.session, kNow, calendar), c.text);
    }
}

// Unlike the text for turning on, these sentences give no duration, and a timed screen part is
// left out: with ends at 6:30 and 8:00, only 8:00 is named.
TEST_F(MessagesTest, Unchanged) {
    const SessionCase cases[] = {
        {"screen until off", timed(std::nullopt, std::nullopt, true),
         "You're all set. Your computer and screen already stay on until you turn it off."},
        {"no end", timed(std::nullopt),
         "You're all set. Your computer already stays awake until you turn it off."},
        {"timed screen part", timed(k800, k630),
         "You're all set. Your computer already stays awake until 8:00 PM, which covers the time "
         "you "
         "asked for."},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Messages::unchanged(c.session, kNow, calendar), c.text);
    }
}

TEST_F(MessagesTest, ScreenLockedAndFixedSentences) {
    // Being a std::string lets the cases below put a sentence in front with +, which two plain
    // literals don't allow.
    const std::string locked =
        "Your screen is already locked, so it can't stay on. Unlock your computer, then ask again.";
    // Without a session only the locked sentence appears. With one, a sentence about how long the
    // computer stays awake comes first.
    EXPECT_EQ(Messages::screenLocked(std::nullopt, kNow, calendar), locked);
    EXPECT_EQ(Messages::screenLocked(timed(k630), kNow, calendar),
              "Your computer stays awake until 6:30 PM. " + locked);
    EXPECT_EQ(Messages::screenLocked(timed(std::nullopt), kNow, calendar),
              "Your computer stays awake until you turn it off. " + locked);
    EXPECT_EQ(Messages::off(), "Nocturo is off. Your computer can sleep again.");
    EXPECT_EQ(Messages::alreadyOff(), "Nocturo was already off.");
    EXPECT_EQ(Messages::notRunning(), "Nocturo isn't running, so your computer sleeps as usual.");
    EXPECT_EQ(Messages::notAnswering(),
              "Nocturo isn't answering, so nothing changed. Try again in a moment.");
    EXPECT_EQ(Messages::answerOverdue(),
              "Nocturo took the request but didn't answer in time. Check the status to see "
              "whether it went through.");
}

AppState runningState(Session session, LidHint lid, std::optional<std::string> by) {
    return AppState::make(session, lid, std::move(by), 42, kNow);
}

TEST_F(MessagesTest, Status) {
    const std::string off = "Nocturo is off. Your computer sleeps as usual.";
    const std::string on630 =
        "On. Your computer stays awake until 6:30 PM (2h 30m). Your screen still "
        "locks as usual.";
    AppState withoutStart = runningState(timed(k630), LidHint::notLaptop, std::nullopt);
    // The end is still 6:30 PM, so this differs from the "nobody" case only in its missing start.
    // That alone must turn the status to off.
    withoutStart.startedAt.reset();
    // Other programs' holds come last, whether Nocturo keeps the computer awake or not.
    const std::vector<OtherHold> others{
        {.who = "Firefox", .why = "Playing video", .what = "sleep"},
        {.who = "GNOME Software", .why = std::nullopt, .what = "sleep"}};
    AppState onWithOthers = runningState(timed(k630), LidHint::keepOpen, "Codex");
    onWithOthers.otherHolds = others;
    AppState offWithOthers = AppState::make(std::nullopt, LidHint::keepOpen, "menu bar", 42, kNow);
    offWithOthers.otherHolds = others;
    // Copied after the holds are set, so it carries both an active session and other holds.
    // Neither may show once the app isn't running.
    AppState notRunningWithOthers = onWithOthers;

    // The running flag outranks the state: when false, the state is ignored. Otherwise a missing
    // state, session or start, or an end one second past, reads as off, without lid or requester
    // lines. When on, the lid line comes first, then the requester, then other holds. "timer" and
    // an empty requester add no line, and "menu bar" gets its own wording. text is a std::string
    // because many expectations are joined from pieces.
    const struct {
        const char* name;
        std::optional<AppState> state;
        bool running;
        std::string text;
    } cases[] = {
        {"app not running", runningState(timed(k630), LidHint::safe, "Codex"), false,
         Messages::notRunning()},
        {"no state", std::nullopt, true, off},
        {"inactive", AppState::make(std::nullopt, LidHint::keepOpen, "menu bar", 42, kNow), true,
         off},
        {"no start", withoutStart, true, off},
        {"ended a second ago", runningState(timed(kNow - Seconds(1)), LidHint::keepOpen, "Codex"),
         true, off},
        {"lid and agent", runningState(timed(k630), LidHint::keepOpen, "Codex"), true,
         on630 + "\nKeep the lid open. Closing it makes your computer sleep.\nSet by Codex."},
        {"lid, agent and other holds", onWithOthers, true,
         on630 + "\nKeep the lid open. Closing it makes your computer sleep.\nSet by Codex."
                 "\nAlso keeping it awake: Firefox (Playing video), GNOME Software."},
        {"off, other holds", offWithOthers, true,
         off + "\nKeeping it awake anyway: Firefox (Playing video), GNOME Software."},
        {"not running, other holds", notRunningWithOthers, false, Messages::notRunning()},
        {"timer, no lid", runningState(timed(k630), LidHint::notLaptop, "timer"), true, on630},
        {"nobody", runningState(timed(k630), LidHint::notLaptop, std::nullopt), true, on630},
        {"menu bar", runningState(timed(k630), LidHint::safe, "menu bar"), true,
         on630 + "\nYou can close the lid while power and a display are connected."
                 "\nSet from the panel."},
        {"screen part", runningState(timed(k800, k630), LidHint::notLaptop, "Claude Code"), true,
         "On. Your screen won't lock until 6:30 PM (2h 30m), so anyone can use your computer. "
         "After "
         "that, your screen locks as usual and your computer stays awake until 8:00 PM.\nSet by "
         "Claude Code."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Messages::status(c.state, c.running, kNow, calendar), c.text);
    }
}

TEST_F(MessagesTest, Headline) {
    // Time left switches to seconds below a minute: 60 s gives "1m left", 30 s gives "30s left".
    // The clock time isn't rounded up, so an end at 4:00:30 shows as 4:00 PM.
    const struct {
        const char* name;
        std::optional<Session> session;
        const char* text;
    } cases[] = {
        {"no session", std::nullopt, "Pick a time, or ask your agent"},
        {"screen until off", timed(std::nullopt, std::nullopt, true),
         "Screen on until you turn it off"},
        {"timed screen", timed(k800, k630), "Screen on until 6:30 PM · 2h 30m left"},
        {"no end", timed(std::nullopt), "Awake until you turn it off"},
        {"timed", timed(k630), "Awake until 6:30 PM · 2h 30m left"},
        {"one minute", timed(kNow + Seconds(60)), "Awake until 4:01 PM · 1m left"},
        {"thirty seconds", timed(kNow + Seconds(30)), "Awake until 4:00 PM · 30s left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Messages::headline(c.session, kNow, calendar), c.text);
    }
}

// Uses TEST because no calendar is needed, under its own suite name since GoogleTest rejects
// mixing TEST and TEST_F in one suite. Case matters for the bare name: "Claude" is the app,
// "claude" is Claude Code. Overlaps are settled too: "Claude and Codex" gives Claude Code, and
// "opencode" isn't taken for VS Code despite containing "code". Unknown names such as "my-agent"
// come back unchanged.
TEST(MessagesAgentNameTest, DisplayNames) {
    const struct {
        const char* requester;
        const char* name;
    } cases[] = {
        {"Claude", "Claude app"},
        {"claude-ai", "Claude app"},
        {"Claude-AI Desktop", "Claude app"},
        {"claude", "Claude Code"},
        {"claude-code", "Claude Code"},
        {"codex-mcp-client", "Codex"},
        {"Claude and Codex", "Claude Code"},
        {"Cursor", "Cursor"},
        {"gemini-cli-mcp-client", "Gemini CLI"},
        {"opencode", "OpenCode"},
        {"Code Helper (Plugin)", "VS Code"},
        {"cODE hELPER", "VS Code"},
        {"Electron", "VS Code"},
        {"iTerm.app", "iTerm"},
        {"Apple_Terminal", "Terminal"},
        {"WarpTerminal", "Terminal"},
        {"my-agent", "my-agent"},
        {"My Agent", "My Agent"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requester);
        EXPECT_EQ(Messages::agentName(c.requester), c.name);
    }
}

TEST_F(MessagesTest, AssertionNameAndLidSentence) {
    // The first argument picks the screen wording over the computer wording. An empty end reads
    // "until turned off", and a timed one shows no duration.
    EXPECT_EQ(Messages::assertionName(false, k630, kNow, calendar),
              "Nocturo: Computer awake until 6:30 PM");
    EXPECT_EQ(Messages::assertionName(true, std::nullopt, kNow, calendar),
              "Nocturo: Screen on until turned off");
    EXPECT_EQ(Messages::lidSentence(LidHint::safe),
              "You can close the lid while power and a display are connected.");
    EXPECT_EQ(Messages::lidSentence(LidHint::keepOpen),
              "Keep the lid open. Closing it makes your computer sleep.");
    EXPECT_EQ(Messages::lidSentence(LidHint::notLaptop), "");
}

}  // namespace
}  // namespace noxa
