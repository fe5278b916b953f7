/*
 * Checks how a wish to keep the computer or its screen awake becomes hold properties, how such a
 * hold is taken and given back, and how failures are told apart. The creation tests run against a
 * fake power manager that counts releases by id and can be told to refuse one kind of hold, while
 * a capturing log keeps the error lines. Creation gives either an owned object or null with an
 * error line that names the type text and the code. A last test covers the combined answer about a
 * locked or sleeping screen.
 */
#include "engine/PowerAssertion.h"

#include <gtest/gtest.h>

#include "engine/ScreenCheck.h"
#include "platform/fake/CapturingLog.h"
#include "platform/fake/FakePowerManager.h"
#include "platform/fake/FakeScreenState.h"

namespace nocturo {
namespace {

using Kind = PowerAssertion::Kind;

// Fractions go up, so a hold does not end before the time asked for: 605.01 becomes 606, while
// 605.0 stays 605. Rounding alone would leave 0 at 0, and the lower limit lifts it to 1.
TEST(PowerAssertionTest, TimeoutIsRoundedUpToWholeSecondsAndAtLeastOne) {
    struct Case {
        double timeout;
        double passed;
    };
    const Case cases[] = {{0.2, 1}, {0, 1}, {1, 1}, {605.0, 605}, {605.01, 606}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        const HoldProperties p =
            PowerAssertion::properties(Kind::system, "n", "d", noxa::Seconds(c.timeout));
        ASSERT_TRUE(p.timeout.has_value());
        EXPECT_EQ(p.timeout->count(), c.passed);
    }
}

TEST(PowerAssertionTest, PropertiesWithoutTimeoutHaveNone) {
    const HoldProperties p = PowerAssertion::properties(
        Kind::display, "Nocturo: Screen on until turned off", "Started by menu bar", std::nullopt);
    const HoldProperties expected{.kind = HoldKind::display,
                                  .name = "Nocturo: Screen on until turned off",
                                  .details = "Started by menu bar",
                                  .timeout = std::nullopt};
    EXPECT_EQ(p, expected);
    EXPECT_EQ(PowerAssertion::properties(Kind::system, "", "", std::nullopt).kind,
              HoldKind::system);
}

TEST(PowerAssertionTest, KindsHaveTheirTypeTextsInTheLog) {
    EXPECT_EQ(PowerAssertion::typeText(Kind::system), "PreventUserIdleSystemSleep");
    EXPECT_EQ(PowerAssertion::typeText(Kind::display), "PreventUserIdleDisplaySleep");
}

// Two failures have fixed codes, 2 and 3, while a platform failure carries the system's own number
// both as its code and inside its sentence. That number also counts in comparisons, so platform
// errors 5 and 6 differ although their kind is the same.
TEST(PowerErrorTest, EachFailureHasItsCodeAndSentence) {
    struct Case {
        PowerError error;
        PowerError::Kind kind;
        std::int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {PowerError::noBus(), PowerError::Kind::noBus, 2,
         "There is no system or session bus to reach a power service through."},
        {PowerError::refused(), PowerError::Kind::refused, 3, "No power service took the hold."},
        {PowerError::platform(-536870199), PowerError::Kind::platform, -536870199,
         "The system refused the hold with code -536870199."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.code(), c.code);
        EXPECT_EQ(c.error.message(), c.message);
    }
    EXPECT_EQ(PowerError::refused(), PowerError::refused());
    EXPECT_NE(PowerError::platform(5), PowerError::platform(6));
}

TEST(PowerAssertionTest, ReleasedOnceWhetherByReleaseOrDestruction) {
    FakePowerManager power;
    CapturingLog log;
    auto hold = PowerAssertion::create(power, log, Kind::system, "n", "d", noxa::Seconds(60));
    ASSERT_NE(hold, nullptr);
    // Kept before the release, because id() gives 0 afterwards and the fake counts releases under
    // the original number.
    const std::uint32_t id = hold->id();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(power.held().size(), 1u);

    hold->release();
    hold->release();
    EXPECT_EQ(hold->id(), 0u);
    // Destruction after an explicit release must give nothing back: two release() calls and the
    // destructor add up to one release of this id.
    hold.reset();
    EXPECT_EQ(power.releaseCount(id), 1);

    auto dropped = PowerAssertion::create(power, log, Kind::display, "n", "d", std::nullopt);
    const std::uint32_t droppedId = dropped->id();
    dropped.reset();
    EXPECT_EQ(power.releaseCount(droppedId), 1);
    EXPECT_TRUE(power.held().empty());
}

TEST(PowerAssertionTest, RefusedCreationGivesNothingAndLogsTypeAndCode) {
    FakePowerManager power;
    CapturingLog log;
    // Without an error of its own, a refusal carries the platform code seen in the log line below.
    // It holds for this kind alone, so the system hold further down still succeeds.
    power.refuse(HoldKind::display);
    EXPECT_EQ(PowerAssertion::create(power, log, Kind::display, "n", "d", std::nullopt), nullptr);
    EXPECT_TRUE(log.contains("power", LogLevel::error,
                             "Could not create PreventUserIdleDisplaySleep assertion: -536870199"));
    EXPECT_NE(PowerAssertion::create(power, log, Kind::system, "n", "d", std::nullopt), nullptr);

    power.refuse(HoldKind::system, PowerError::refused());
    EXPECT_EQ(PowerAssertion::create(power, log, Kind::system, "n", "d", std::nullopt), nullptr);
    EXPECT_TRUE(log.contains("power", LogLevel::error,
                             "Could not create PreventUserIdleSystemSleep assertion: 3"));
}

TEST(ScreenCheckTest, LockedOrAsleep) {
    struct Case {
        bool locked;
        bool asleep;
        bool expected;
    };
    const Case cases[] = {
        {true, false, true}, {false, true, true}, {true, true, true}, {false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "locked " << c.locked << ", asleep " << c.asleep);
        FakeScreenState screen;
        screen.setLocked(c.locked);
        screen.setDisplayAsleep(c.asleep);
        EXPECT_EQ(isLockedOrAsleep(screen), c.expected);
    }
}

}  // namespace
}  // namespace nocturo
