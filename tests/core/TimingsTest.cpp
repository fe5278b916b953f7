/*
 * Parses comma-separated name=number lists and compares all five waits after each, so a pair that
 * is refused has to leave its wait at the standard value. A second test takes the same kind of
 * list from the environment, which shows that the variable reaches the parser.
 */
#include "core/Timings.h"

#include <gtest/gtest.h>

#include "tests/core/ScopedEnv.h"

namespace noxa {
namespace {

TEST(TimingsTest, ReadsTheNamedWaitsAndIgnoresWhatItCannotUse) {
    const Timings standard = Timings::standard();
    struct Case {
        const char* text;
        double freshness, changeReply, health, programLimit, holdWait;
    };
    // The second row, for example, names freshness and changeReply only, so health, programLimit
    // and holdWait must come back as 30, 30 and 5.
    const Case cases[] = {
        {"", 15, 10, 30, 30, 5},
        {"freshness=1.5,changeReply=0.25", 1.5, 0.25, 30, 30, 5},
        {"health=0.5,programLimit=2,holdWait=0.1", 15, 10, 0.5, 2, 0.1},
        // Unknown names, missing values, junk after the number, zero, negatives: ignored.
        {"speed=1,health,health=,health=1s,health=0,health=-2,health=nan", 15, 10, 30, 30, 5},
        {",,freshness=2,,", 2, 10, 30, 30, 5},
    };
    EXPECT_EQ(standard.freshness.count(), 15);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Timings t = Timings::parse(c.text);
        EXPECT_DOUBLE_EQ(t.freshness.count(), c.freshness);
        EXPECT_DOUBLE_EQ(t.changeReply.count(), c.changeReply);
        EXPECT_DOUBLE_EQ(t.health.count(), c.health);
        EXPECT_DOUBLE_EQ(t.programLimit.count(), c.programLimit);
        EXPECT_DOUBLE_EQ(t.holdWait.count(), c.holdWait);
    }
}

TEST(TimingsTest, TheEnvironmentSetsThemInABuildWithTheTests) {
    const ScopedEnv env{{"NOCTURO_TIMINGS", "health=0.5"}};
    EXPECT_DOUBLE_EQ(Timings::fromEnvironment().health.count(), 0.5);
}

}  // namespace
}  // namespace noxa
