/*
 * Checks the short text and the longer description that a menu bar label gives for a session at
 * one moment. A table of sessions and offsets from the start time goes through MenuBarLabel::of,
 * and whole labels are compared.
 */
#include "engine/MenuBarLabel.h"

#include <gtest/gtest.h>

#include "tests/engine/TestSupport.h"

namespace nocturo {
namespace {

using noxa::Seconds;
using test::kStart;

TEST(MenuBarLabelTest, CountsDownTheScreenPartFirstThenTheSession) {
    const noxa::Session twoHours{kStart, kStart + Seconds(7200), std::nullopt};
    const noxa::Session forever{kStart, std::nullopt, std::nullopt};
    // Both ends count from the start. At offset 0 the screen's 30m is told; at 1800 that part is
    // over and 14400 - 1800 = 12600 seconds remain, 3h 30m in the description but cut to 3h in the
    // short text.
    const noxa::Session screenInside{kStart, kStart + Seconds(4 * 3600), kStart + Seconds(30 * 60)};
    struct Case {
        const char* name;
        std::optional<noxa::Session> session;
        Seconds at;
        MenuBarLabel label;
    };
    const Case cases[] = {
        {"off", std::nullopt, Seconds(0), {false, std::nullopt, "Nocturo off"}},
        {"2 hours", twoHours, Seconds(0), {true, "2h", "Nocturo on, 2h left"}},
        {"90 minutes in", twoHours, Seconds(5400), {true, "30m", "Nocturo on, 30m left"}},
        {"forever", forever, Seconds(0), {true, std::nullopt, "Nocturo on"}},
        {"screen part", screenInside, Seconds(0), {true, "30m", "Nocturo on, 30m left"}},
        {"after the screen part",
         screenInside,
         Seconds(1800),
         {true, "3h", "Nocturo on, 3h 30m left"}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        EXPECT_EQ(MenuBarLabel::of(cs.session, kStart + cs.at), cs.label);
    }
}

}  // namespace
}  // namespace nocturo
