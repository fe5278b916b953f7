#include "core/SessionRules.h"

#include <gtest/gtest.h>

namespace noxa {
namespace {

const TimePoint now = fromUnixSeconds(1'781'202'000);

TimePoint in(double seconds) {
    return now + Seconds(seconds);
}

constexpr double kHour = 3600;
constexpr double kDay = 86400;

TEST(SessionRulesTest, ChecksEndTimesInOrder) {
    struct Case {
        const char* name;
        Mode mode;
        Origin origin;
        std::optional<double> ahead;  // absent: no end time
        std::optional<SessionError> error;
    };
    const Case cases[] = {
        {"cli screen without end",
         Mode::screenOn,
         Origin::cli,
         {},
         SessionError::screenOnNeedsLimit()},
        {"panel screen without end", Mode::screenOn, Origin::panel, {}, {}},
        {"cli lock without end", Mode::lockScreen, Origin::cli, {}, {}},
        {"exactly now", Mode::lockScreen, Origin::cli, 0, SessionError::inPast()},
        {"in the past", Mode::lockScreen, Origin::panel, -60, SessionError::inPast()},
        {"past beats screen limit", Mode::screenOn, Origin::cli, -1, SessionError::inPast()},
        {"7.9 s", Mode::lockScreen, Origin::cli, 7.9, SessionError::tooShort()},
        {"8 s", Mode::lockScreen, Origin::cli, 8, {}},
        {"9 s", Mode::lockScreen, Origin::cli, 9, {}},
        {"7 days + 30 s", Mode::lockScreen, Origin::cli, 7 * kDay + 30, {}},
        {"7 days + 60 s", Mode::lockScreen, Origin::panel, 7 * kDay + 60, {}},
        {"7 days + 61 s", Mode::lockScreen, Origin::cli, 7 * kDay + 61, SessionError::tooLong()},
        {"too long beats screen limit", Mode::screenOn, Origin::cli, 8 * kDay,
         SessionError::tooLong()},
        {"cli screen 4h + 60 s", Mode::screenOn, Origin::cli, 4 * kHour + 60, {}},
        {"cli screen 4h + 61 s", Mode::screenOn, Origin::cli, 4 * kHour + 61,
         SessionError::screenTooLong(Seconds(14400))},
        {"panel screen 7 days", Mode::screenOn, Origin::panel, 7 * kDay, {}},
        {"cli lock 5h", Mode::lockScreen, Origin::cli, 5 * kHour, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TimePoint> endsAt =
            c.ahead ? std::optional<TimePoint>(in(*c.ahead)) : std::nullopt;
        const EndResult result = SessionRules::validate(c.mode, endsAt, c.origin, now);
        if (c.error) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), *c.error);
        } else {
            ASSERT_TRUE(result.ok()) << result.error().message();
            EXPECT_EQ(*result, endsAt);
        }
    }
}

TEST(SessionRulesTest, ErrorMessages) {
    EXPECT_EQ(SessionError::screenTooLong(Seconds(14400)).message(),
              "Computer + screen can last 4h at most from here.");
    EXPECT_EQ(SessionError::screenOnNeedsLimit().message(),
              "Computer + screen needs an end time from here, like 2h. Only the panel can keep the "
              "screen on until you turn it off.");
    EXPECT_EQ(SessionError::tooShort().message(), "Pick at least 10 seconds.");
    EXPECT_EQ(SessionError::tooLong().message(), "Pick 7 days or less.");
    EXPECT_EQ(SessionError::inPast().message(), "That time has already passed.");

    EXPECT_NE(SessionError::screenTooLong(Seconds(14400)),
              SessionError::screenTooLong(Seconds(60)));
    EXPECT_NE(SessionError::tooShort(), SessionError::tooLong());
}

TEST(SessionRulesTest, ScreenLimitOnlyFromOutside) {
    EXPECT_EQ(SessionRules::screenLimit(Origin::cli), Seconds(14400));
    EXPECT_EQ(SessionRules::screenLimit(Origin::panel), std::nullopt);
}

TEST(SessionRulesTest, ResolveTurnsSpecsIntoEndTimes) {
    struct Case {
        const char* name;
        std::optional<TimeSpec> wanted;
        Mode mode;
        Origin origin;
        EndResult expected;
    };
    const Case cases[] = {
        {"no time given is two hours", {}, Mode::lockScreen, Origin::cli, std::optional(in(7200))},
        {"duration", TimeSpec::duration(Seconds(90)), Mode::lockScreen, Origin::cli,
         std::optional(in(90))},
        {"until", TimeSpec::until(in(1234.5)), Mode::lockScreen, Origin::cli,
         std::optional(in(1234.5))},
        {"forever", TimeSpec::forever(), Mode::lockScreen, Origin::cli, std::optional<TimePoint>()},
        {"forever screen from cli", TimeSpec::forever(), Mode::screenOn, Origin::cli,
         SessionError::screenOnNeedsLimit()},
        {"zero length", TimeSpec::duration(Seconds(0)), Mode::lockScreen, Origin::panel,
         SessionError::inPast()},
        {"past clock time", TimeSpec::until(in(-5)), Mode::lockScreen, Origin::panel,
         SessionError::inPast()},
        {"cli screen 5h", TimeSpec::duration(Seconds(5 * kHour)), Mode::screenOn, Origin::cli,
         SessionError::screenTooLong(Seconds(14400))},
        {"panel screen 5h", TimeSpec::duration(Seconds(5 * kHour)), Mode::screenOn, Origin::panel,
         std::optional(in(5 * kHour))},
        {"8 days", TimeSpec::duration(Seconds(8 * kDay)), Mode::lockScreen, Origin::panel,
         SessionError::tooLong()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SessionRules::resolve(c.mode, c.wanted, c.origin, now), c.expected);
    }
}

TEST(SessionRulesTest, ReplaceStartsAFreshSession) {
    EXPECT_EQ(SessionRules::replace(Mode::lockScreen, in(60), now),
              (Session{now, in(60), {}, false}));
    EXPECT_EQ(SessionRules::replace(Mode::lockScreen, {}, now), (Session{now, {}, {}, false}));
    EXPECT_EQ(SessionRules::replace(Mode::screenOn, in(60), now),
              (Session{now, in(60), in(60), false}));
    EXPECT_EQ(SessionRules::replace(Mode::screenOn, {}, now), (Session{now, {}, {}, true}));
}

TEST(SessionRulesTest, MergeOnlyExtends) {
    const TimePoint started = in(-600);
    struct Case {
        const char* name;
        std::optional<Session> current;
        Mode mode;
        std::optional<TimePoint> endsAt;
        Session session;
        bool changed;
    };
    const Case cases[] = {
        {"nothing running", {}, Mode::lockScreen, in(3600), {now, in(3600), {}, false}, true},
        {"ended exactly now",
         Session{started, now, {}, false},
         Mode::lockScreen,
         in(60),
         {now, in(60), {}, false},
         true},
        {"ended, screen request",
         Session{started, in(-1), in(-1), false},
         Mode::screenOn,
         in(60),
         {now, in(60), in(60), false},
         true},
        {"shorter is ignored",
         Session{started, in(3 * kHour), {}, false},
         Mode::lockScreen,
         in(kHour),
         {started, in(3 * kHour), {}, false},
         false},
        {"same end is no change",
         Session{started, in(3 * kHour), {}, false},
         Mode::lockScreen,
         in(3 * kHour),
         {started, in(3 * kHour), {}, false},
         false},
        {"longer extends",
         Session{started, in(3 * kHour), {}, false},
         Mode::lockScreen,
         in(5 * kHour),
         {started, in(5 * kHour), {}, false},
         true},
        {"off wins over timed",
         Session{started, in(3 * kHour), {}, false},
         Mode::lockScreen,
         {},
         {started, {}, {}, false},
         true},
        {"off stays off",
         Session{started, {}, {}, false},
         Mode::lockScreen,
         in(kHour),
         {started, {}, {}, false},
         false},
        {"off stays off, screen joins",
         Session{started, {}, {}, false},
         Mode::screenOn,
         in(kHour),
         {started, {}, in(kHour), false},
         true},
        {"lock request keeps running screen",
         Session{started, in(3 * kHour), in(kHour), false},
         Mode::lockScreen,
         in(2 * kHour),
         {started, in(3 * kHour), in(kHour), false},
         false},
        {"finished screen part is dropped without change",
         Session{started, in(3 * kHour), in(-60), false},
         Mode::lockScreen,
         in(kHour),
         {started, in(3 * kHour), {}, false},
         false},
        {"screen part starts",
         Session{started, in(3 * kHour), {}, false},
         Mode::screenOn,
         in(kHour),
         {started, in(3 * kHour), in(kHour), false},
         true},
        {"screen part restarts after it ended",
         Session{started, in(3 * kHour), in(-60), false},
         Mode::screenOn,
         in(kHour),
         {started, in(3 * kHour), in(kHour), false},
         true},
        {"screen shorter is ignored",
         Session{started, in(3 * kHour), in(2 * kHour), false},
         Mode::screenOn,
         in(kHour),
         {started, in(3 * kHour), in(2 * kHour), false},
         false},
        {"screen longer extends both",
         Session{started, in(3 * kHour), in(2 * kHour), false},
         Mode::screenOn,
         in(4 * kHour),
         {started, in(4 * kHour), in(4 * kHour), false},
         true},
        {"screen off from a timed screen",
         Session{started, in(3 * kHour), in(2 * kHour), false},
         Mode::screenOn,
         {},
         {started, {}, {}, true},
         true},
        {"screen until off stays",
         Session{started, in(3 * kHour), {}, true},
         Mode::screenOn,
         in(kHour),
         {started, in(3 * kHour), {}, true},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MergeResult result = SessionRules::merge(c.current, c.mode, c.endsAt, now);
        EXPECT_EQ(result.session, c.session);
        EXPECT_EQ(result.changed, c.changed);
    }
}

TEST(SessionRulesTest, SwitchMode) {
    struct Case {
        const char* name;
        Session session;
        Mode mode;
        Session expected;
    };
    const TimePoint started = in(-600);
    const Case cases[] = {
        {"screen on for a timed session",
         {started, in(3 * kHour), {}, false},
         Mode::screenOn,
         {started, in(3 * kHour), in(3 * kHour), false}},
        {"screen on until turned off",
         {started, {}, {}, false},
         Mode::screenOn,
         {started, {}, {}, true}},
        {"screen already on is kept",
         {started, in(3 * kHour), in(kHour), false},
         Mode::screenOn,
         {started, in(3 * kHour), in(kHour), false}},
        {"finished screen part restarts",
         {started, in(3 * kHour), in(-1), false},
         Mode::screenOn,
         {started, in(3 * kHour), in(3 * kHour), false}},
        {"no limit is checked",
         {started, in(6 * kDay), {}, false},
         Mode::screenOn,
         {started, in(6 * kDay), in(6 * kDay), false}},
        {"lock clears a timed screen",
         {started, in(3 * kHour), in(kHour), false},
         Mode::lockScreen,
         {started, in(3 * kHour), {}, false}},
        {"lock clears screen until off",
         {started, {}, {}, true},
         Mode::lockScreen,
         {started, {}, {}, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SessionRules::switchMode(c.session, c.mode, now), c.expected);
    }
}

}  // namespace
}  // namespace noxa
