/*
 * Checks when a lid monitor passes the sensor's hint to its callback. A power source change gives
 * one report, a screen change gives one at once and another from a timer. The fixture builds the
 * monitor along with its fakes, so it is already subscribed when a test body begins.
 */
#include "engine/LidMonitor.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/fake/FakeLidSensor.h"
#include "platform/fake/FakeRunLoop.h"
#include "tests/engine/TestSupport.h"

namespace nocturo {
namespace {

using noxa::LidHint;

struct LidMonitorTest : testing::Test {
    FakeRunLoop loop{test::kStart};
    FakeLidSensor sensor;
    std::vector<LidHint> reports;
    // Declared last and so destroyed first, while the reports its callback writes to still exist.
    std::unique_ptr<LidMonitor> monitor =
        std::make_unique<LidMonitor>(sensor, loop, [this](LidHint h) { reports.push_back(h); });
};

TEST_F(LidMonitorTest, ReadsTheSensorAndSubscribesAtOnce) {
    sensor.setHint(LidHint::safe);
    EXPECT_EQ(monitor->current(), LidHint::safe);
    EXPECT_EQ(sensor.subscriberCount(), 1);
    EXPECT_TRUE(reports.empty());
}

TEST_F(LidMonitorTest, PowerSourceChangeReportsOnceWithoutComparing) {
    sensor.setHint(LidHint::keepOpen);
    sensor.firePowerSourceChanged();
    sensor.firePowerSourceChanged();
    loop.advance(noxa::Seconds(10));
    // Two equal hints in a row are both reported, and ten more seconds add no delayed read.
    EXPECT_EQ(reports, (std::vector<LidHint>{LidHint::keepOpen, LidHint::keepOpen}));
}

TEST_F(LidMonitorTest, ScreenChangeReportsAtOnceAndAgainTwoSecondsLater) {
    sensor.setHint(LidHint::keepOpen);
    sensor.fireScreensChanged();
    EXPECT_EQ(reports, (std::vector<LidHint>{LidHint::keepOpen}));

    // The display counts only a moment later: the second read sees it.
    sensor.setHint(LidHint::safe);
    loop.advance(noxa::Seconds(1.9));
    EXPECT_EQ(reports.size(), 1u);
    // Reaches the two seconds exactly, 1.9 + 0.1.
    loop.advance(noxa::Seconds(0.1));
    EXPECT_EQ(reports, (std::vector<LidHint>{LidHint::keepOpen, LidHint::safe}));
    loop.advance(noxa::Seconds(60));
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(LidMonitorTest, NothingArrivesOnceTheMonitorIsGone) {
    sensor.fireScreensChanged();
    monitor.reset();
    EXPECT_EQ(sensor.subscriberCount(), 0);
    EXPECT_TRUE(loop.timers().empty());
    sensor.firePowerSourceChanged();
    loop.advance(noxa::Seconds(5));
    // The one report was made by the screen change before the reset.
    EXPECT_EQ(reports.size(), 1u);
}

}  // namespace
}  // namespace nocturo
