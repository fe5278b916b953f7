/*
 * Checks the answers a session gives at chosen instants, its equality, the end date of a time
 * spec, rounding to whole seconds and the stored JSON form. Instants are offsets from one fixed
 * start, so the expected values are plain arithmetic and don't depend on the machine's clock. The
 * storage tests hand the date functions defined here to sessionToJson and sessionFromJson, which
 * settles how dates look in the record while the rest of the form stays under test.
 */
#include "core/Session.h"

#include <gtest/gtest.h>

namespace noxa {
namespace {

// The stored-form test spells this number out, together with 1781205600 for at(3600) and
// 1781202600 for at(600), so those strings must change with it.
const TimePoint t0 = fromUnixSeconds(1'781'202'000);

TimePoint at(double offset) {
    return t0 + Seconds(offset);
}

TEST(SessionTest, TextValuesParseExactly) {
    EXPECT_EQ(modeFromText("lockScreen"), Mode::lockScreen);
    EXPECT_EQ(modeFromText("screenOn"), Mode::screenOn);
    EXPECT_EQ(originFromText("panel"), Origin::panel);
    EXPECT_EQ(originFromText("cli"), Origin::cli);
    EXPECT_EQ(toText(Mode::lockScreen), "lockScreen");
    EXPECT_EQ(toText(Mode::screenOn), "screenOn");
    EXPECT_EQ(toText(Origin::panel), "panel");
    EXPECT_EQ(toText(Origin::cli), "cli");

    // Each near miss goes to both readers, so the list may hold only words that neither accepts. A
    // plain "cli" would fail here, since it is a valid origin.
    for (const char* text : {"LockScreen", "screenon", "lock", "", " cli", "CLI", "pane"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(modeFromText(text), std::nullopt);
        EXPECT_EQ(originFromText(text), std::nullopt);
    }
}

TEST(SessionTest, QueriesAtAnInstant) {
    struct Case {
        const char* name;
        Session session;
        TimePoint t;
        bool screenOn;
        bool over;
        // Empty when the session has no awake end. Past that end it stays at zero: an end at 3600
        // asked at 4000 gives 0, not -400.
        std::optional<Seconds> remaining;
        std::optional<Seconds> screenRemaining;
        // The earlier end still ahead: with ends at 3600 and 600 it is 600 at 100, and 3600 once
        // 600 is reached. It can also lie in the past, as when an end at 3600 is asked about at
        // 4000.
        std::optional<TimePoint> nextChange;
    };
    // A session is written as start, awake end, screen end and the screen-until-off flag; empty
    // braces mean no such end. An end counts as reached at its own instant, so a screen end at 600
    // is already off at 600. In the row with both a screen end and the flag, the flag keeps the
    // screen on at 900, while the remaining screen time is 0 and the next change stays at 600.
    const std::vector<Case> cases = {
        {"until turned off", {t0, {}, {}, false}, at(100), false, false, {}, {}, {}},
        {"until turned off, screen timed",
         {t0, {}, at(600), false},
         at(100),
         true,
         false,
         {},
         Seconds(500),
         at(600)},
        {"until turned off, screen until off",
         {t0, {}, {}, true},
         at(1e6),
         true,
         false,
         {},
         {},
         {}},
        {"timed, midway",
         {t0, at(3600), {}, false},
         at(600),
         false,
         false,
         Seconds(3000),
         {},
         at(3600)},
        {"timed, at the end",
         {t0, at(3600), {}, false},
         at(3600),
         false,
         true,
         Seconds(0),
         {},
         at(3600)},
        {"timed, after the end",
         {t0, at(3600), {}, false},
         at(4000),
         false,
         true,
         Seconds(0),
         {},
         at(3600)},
        {"screen ends first",
         {t0, at(3600), at(600), false},
         at(100),
         true,
         false,
         Seconds(3500),
         Seconds(500),
         at(600)},
        {"screen ends at t",
         {t0, at(3600), at(600), false},
         at(600),
         false,
         false,
         Seconds(3000),
         {},
         at(3600)},
        {"screen ended, awake ahead",
         {t0, at(3600), at(600), false},
         at(900),
         false,
         false,
         Seconds(2700),
         {},
         at(3600)},
        {"screen ends after the session",
         {t0, at(600), at(3600), false},
         at(100),
         true,
         false,
         Seconds(500),
         Seconds(3500),
         at(600)},
        {"screen until off",
         {t0, at(3600), {}, true},
         at(100),
         true,
         false,
         Seconds(3500),
         {},
         at(3600)},
        {"both flags (stored record)",
         {t0, at(3600), at(600), true},
         at(900),
         true,
         false,
         Seconds(2700),
         Seconds(0),
         at(600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.session.screenIsOn(c.t), c.screenOn);
        EXPECT_EQ(c.session.mode(c.t), c.screenOn ? Mode::screenOn : Mode::lockScreen);
        EXPECT_EQ(c.session.isOver(c.t), c.over);
        EXPECT_EQ(c.session.remaining(c.t), c.remaining);
        EXPECT_EQ(c.session.screenRemaining(c.t), c.screenRemaining);
        EXPECT_EQ(c.session.nextChange(c.t), c.nextChange);
    }
}

TEST(SessionTest, EqualityComparesEveryFieldToTheSubSecond) {
    // Each line below differs from this value in one field, so a comparison that skipped a field
    // fails at exactly one line.
    const Session base{t0, at(3600), at(600), false};
    EXPECT_EQ(base, (Session{t0, at(3600), at(600), false}));
    EXPECT_NE(base, (Session{at(0.001), at(3600), at(600), false}));
    EXPECT_NE(base, (Session{t0, at(3600.5), at(600), false}));
    EXPECT_NE(base, (Session{t0, {}, at(600), false}));
    EXPECT_NE(base, (Session{t0, at(3600), {}, false}));
    EXPECT_NE(base, (Session{t0, at(3600), at(600), true}));
}

TEST(SessionTest, TimeSpecEndDateAndEquality) {
    EXPECT_EQ(TimeSpec::duration(Seconds(90)).endDate(t0), at(90));
    // An end given as an instant ignores the start, even a start that lies after it.
    EXPECT_EQ(TimeSpec::until(at(42)).endDate(at(1000)), at(42));
    EXPECT_EQ(TimeSpec::forever().endDate(t0), std::nullopt);

    EXPECT_EQ(TimeSpec::duration(Seconds(90)), TimeSpec::duration(Seconds(90)));
    EXPECT_NE(TimeSpec::duration(Seconds(90)), TimeSpec::duration(Seconds(90.5)));
    // Both hold a zero, so only the kind tells them apart.
    EXPECT_NE(TimeSpec::duration(Seconds(0)), TimeSpec::until(fromUnixSeconds(0)));
    EXPECT_NE(TimeSpec::until(at(1)), TimeSpec::until(at(2)));
    EXPECT_EQ(TimeSpec::forever(), TimeSpec::forever());
    EXPECT_NE(TimeSpec::forever(), TimeSpec::duration(Seconds(0)));
}

TEST(SessionTest, WholeSecondsRoundsDown) {
    EXPECT_EQ(wholeSeconds(fromUnixSeconds(12.9)), fromUnixSeconds(12));
    EXPECT_EQ(wholeSeconds(fromUnixSeconds(12)), fromUnixSeconds(12));
    // Rounding goes down, not towards zero: truncating -0.5 would give 0.
    EXPECT_EQ(wholeSeconds(fromUnixSeconds(-0.5)), fromUnixSeconds(-1));
}

// Dates as plain numbers of seconds; the records that embed a session choose their own form.
nlohmann::json encode(TimePoint t) {
    return unixSeconds(t);
}
std::optional<TimePoint> decode(const nlohmann::json& json) {
    // Without this test get<double> would throw on a string or null, where the reader is meant to
    // return nothing.
    if (!json.is_number())
        return std::nullopt;
    return fromUnixSeconds(json.get<double>());
}

TEST(SessionTest, StoredFormOmitsAbsentEnds) {
    const Session timed{t0, at(3600), at(600), false};
    // Parsed values are compared rather than text, so key order doesn't matter and the encoded
    // double equals the integer written here.
    EXPECT_EQ(sessionToJson(timed, encode),
              nlohmann::json::parse(R"({"startedAt": 1781202000, "awakeUntil": 1781205600,
                                        "screenUntil": 1781202600, "screenUntilOff": false})"));
    const Session open{t0, {}, {}, true};
    EXPECT_EQ(sessionToJson(open, encode),
              nlohmann::json::parse(R"({"startedAt": 1781202000, "screenUntilOff": true})"));

    // The third session has quarter seconds, which a double holds exactly even at this size, so
    // the round trip can be compared for equality.
    for (const Session& s : {timed, open, Session{at(0.25), at(7.75), {}, false}}) {
        EXPECT_EQ(sessionFromJson(sessionToJson(s, encode), decode), s);
    }
}

TEST(SessionTest, StoredFormRejectsMissingOrWrongFields) {
    // Each text is wrong in one respect. A null end is refused too: an absent end must be left out
    // of the record, as the writer does.
    const char* bad[] = {
        R"({"screenUntilOff": false})",
        R"({"startedAt": 1})",
        R"({"startedAt": 1, "screenUntilOff": 0})",
        R"({"startedAt": "1", "screenUntilOff": false})",
        R"({"startedAt": 1, "awakeUntil": "soon", "screenUntilOff": false})",
        R"({"startedAt": 1, "screenUntil": null, "screenUntilOff": false})",
        R"([1, false])",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(sessionFromJson(nlohmann::json::parse(text), decode), std::nullopt);
    }
    // Leaving out both ends is valid, so the texts above fail for their own fault and not for
    // being short.
    EXPECT_EQ(sessionFromJson(nlohmann::json::parse(R"({"startedAt": 5, "screenUntilOff": false})"),
                              decode),
              (Session{fromUnixSeconds(5), {}, {}, false}));
}

}  // namespace
}  // namespace noxa
