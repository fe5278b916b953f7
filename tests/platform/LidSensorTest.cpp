// LinuxLidSensor against UPower, logind and Mutter mocks on the private test buses.
#include "platform/linux/LinuxLidSensor.h"

#include <gtest/gtest.h>

#include <QDBusVariant>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/linux/DrmHotplugWatch.h"
#include "tests/platform/DbusMock.h"
#include "tests/platform/EventLoop.h"
#include "tests/platform/PrivateBuses.h"
#include "tests/platform/TempFolder.h"

namespace nocturo {
namespace {

using namespace std::string_view_literals;
using noxa::LidHint;

// What the logind mock says about the lid. The defaults describe a laptop on battery, undocked,
// that suspends when closed, which makes keepOpen the expected hint; a row of the table names only
// what differs from that.
struct LogindFacts {
    bool docked = false;
    bool onExternalPower = false;
    const char* handleLidSwitch = "suspend";
    const char* handleLidSwitchExternalPower = "";
    const char* handleLidSwitchDocked = "ignore";
};

// withoutLidFacts is a logind that runs but was not given the lid properties, which is a different
// case from no logind on the bus at all.
enum class Logind { absent, withoutLidFacts, withLidFacts };

struct LidCase {
    const char* name;
    std::optional<bool> upowerLidIsPresent;  // absent: no UPower on the bus
    // Whether the temporary folder that replaces the system's ACPI folder gets a LID0 entry.
    bool acpiLid;
    Logind logind;
    LogindFacts facts;
    LidHint expected;
};

// Turns a failed start into a test failure and a null pointer. ADD_FAILURE is used because the
// fatal assertions can only stand in functions that return void, so callers have to check the
// pointer before they use it.
std::unique_ptr<DbusMock> startMock(DbusMock::Started started) {
    if (!started) {
        ADD_FAILURE() << started.error();
        return nullptr;
    }
    return std::move(started).value();
}

// Sets only whether UPower reports a lid; everything else keeps the template's defaults.
std::unique_ptr<DbusMock> startUPower(bool lidIsPresent) {
    return startMock(DbusMock::fromTemplate(
        DbusMock::Bus::system, "upower",
        lidIsPresent ? R"({"LidIsPresent": true})" : R"({"LidIsPresent": false})"));
}

// A null result is expected for absent. After a failed start it is null too, but then startMock
// has already recorded the failure.
std::unique_ptr<DbusMock> startLogind(Logind kind, const LogindFacts& facts) {
    if (kind == Logind::absent)
        return nullptr;
    auto logind = startMock(DbusMock::fromTemplate(DbusMock::Bus::system, "logind"));
    // The properties are added once the service is on the bus, so a sensor that is to find them at
    // its first look must be made after this returns.
    if (logind && kind == Logind::withLidFacts) {
        logind->addProperty("", "Docked", facts.docked);
        logind->addProperty("", "OnExternalPower", facts.onExternalPower);
        logind->addProperty("", "HandleLidSwitch", QString(facts.handleLidSwitch));
        logind->addProperty("", "HandleLidSwitchExternalPower",
                            QString(facts.handleLidSwitchExternalPower));
        logind->addProperty("", "HandleLidSwitchDocked", QString(facts.handleLidSwitchDocked));
    }
    return logind;
}

// Points the sensor at a temporary folder in place of the machine's ACPI folder, so a real lid
// does not count. The callers declare that folder before the sensor, so it outlives it.
LidSensorSources quietSources(const TempFolder& acpi) {
    // No kernel events: the machine's own screens must not reach the tests.
    return {acpi.path(), false};
}

class LinuxLidSensorTest : public ::testing::Test {
protected:
    // Stops the test before it can start mocks or ask questions on the machine's real buses.
    void SetUp() override { ASSERT_TRUE(onPrivateBuses()) << privateBusesHint; }
};

// First comes whether there is a lid: UPower's word counts, and the ACPI folder only when UPower
// is absent. Then one setting applies: the docked one when docked, else the external-power one on
// external power, else HandleLidSwitch, which also stands in for an unset external-power setting.
// Ignore and lock give safe; suspend and hibernate give keepOpen, as does a logind that is absent
// or lacks the facts.
TEST_F(LinuxLidSensorTest, DecidesAsLogindWouldOnClosingTheLid) {
    // The rows are built so that a wrong choice shows. In the first, an ACPI lid exists and the
    // lid switch is ignored, so trusting ACPI over UPower would give safe. In "docked wins over
    // external power" the external-power setting is suspend, so applying it would give keepOpen
    // where the docked setting, ignore, gives safe.
    const LidCase cases[] = {
        {"UPower reports no lid",
         false,
         true,
         Logind::withLidFacts,
         {.handleLidSwitch = "ignore"},
         LidHint::notLaptop},
        {"no UPower and no ACPI lid",
         std::nullopt,
         false,
         Logind::withLidFacts,
         {.handleLidSwitch = "ignore"},
         LidHint::notLaptop},
        {"ACPI lid without UPower, on battery",
         std::nullopt,
         true,
         Logind::withLidFacts,
         {},
         LidHint::keepOpen},
        {"on battery, suspend", true, false, Logind::withLidFacts, {}, LidHint::keepOpen},
        {"on battery, ignore",
         true,
         false,
         Logind::withLidFacts,
         {.handleLidSwitch = "ignore"},
         LidHint::safe},
        {"on battery, lock",
         true,
         false,
         Logind::withLidFacts,
         {.handleLidSwitch = "lock"},
         LidHint::safe},
        {"on battery the external-power setting does not apply",
         true,
         false,
         Logind::withLidFacts,
         {.handleLidSwitchExternalPower = "ignore"},
         LidHint::keepOpen},
        {"docked wins over external power",
         true,
         false,
         Logind::withLidFacts,
         {.docked = true,
          .onExternalPower = true,
          .handleLidSwitchExternalPower = "suspend",
          .handleLidSwitchDocked = "ignore"},
         LidHint::safe},
        {"docked, suspend when docked",
         true,
         false,
         Logind::withLidFacts,
         {.docked = true, .handleLidSwitch = "ignore", .handleLidSwitchDocked = "suspend"},
         LidHint::keepOpen},
        {"external power, explicitly ignore",
         true,
         false,
         Logind::withLidFacts,
         {.onExternalPower = true, .handleLidSwitchExternalPower = "ignore"},
         LidHint::safe},
        {"external power, explicitly hibernate",
         true,
         false,
         Logind::withLidFacts,
         {.onExternalPower = true,
          .handleLidSwitch = "ignore",
          .handleLidSwitchExternalPower = "hibernate"},
         LidHint::keepOpen},
        {"external power, unset follows HandleLidSwitch (suspend)",
         true,
         false,
         Logind::withLidFacts,
         {.onExternalPower = true},
         LidHint::keepOpen},
        {"external power, unset follows HandleLidSwitch (lock)",
         true,
         false,
         Logind::withLidFacts,
         {.onExternalPower = true, .handleLidSwitch = "lock"},
         LidHint::safe},
        {"logind without the lid facts",
         true,
         false,
         Logind::withoutLidFacts,
         {},
         LidHint::keepOpen},
        {"no logind", true, false, Logind::absent, {}, LidHint::keepOpen},
    };
    for (const LidCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Folder, mocks and sensor all belong to one round. The mocks' destructors wait until
        // their names have left the bus, so the next row can start the same service again or do
        // without it.
        TempFolder acpi;
        ASSERT_FALSE(acpi.path().empty());
        if (row.acpiLid) {
            ASSERT_TRUE(std::filesystem::create_directory(acpi.path() + "/LID0"));
        }
        // Stays null for rows without UPower, so that nobody owns its name on the bus.
        std::unique_ptr<DbusMock> upower;
        if (row.upowerLidIsPresent)
            upower = startUPower(*row.upowerLidIsPresent);
        const auto logind = startLogind(row.logind, row.facts);

        // Made after the mocks, so that its first look already finds them.
        const LinuxLidSensor sensor(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                                    quietSources(acpi));
        // Asked right after construction, with no event loop in between, so the first answer must
        // already rest on the services' facts and not on signals still to come.
        EXPECT_EQ(sensor.current(), row.expected);
    }
}

// Counts the two callbacks of a subscription separately, so that a change reported through the
// wrong one is noticed.
struct Counts {
    int power = 0;
    int screens = 0;
};

// A mock without methods is enough, as the tests only need it to send MonitorsChanged.
std::unique_ptr<DbusMock> startMutter() {
    return startMock(DbusMock::plain(DbusMock::Bus::session, "org.gnome.Mutter.DisplayConfig",
                                     "/org/gnome/Mutter/DisplayConfig",
                                     "org.gnome.Mutter.DisplayConfig"));
}

// MonitorsChanged carries no arguments, hence the empty list. A failed emit ends only this helper,
// and the calling test then fails at its wait.
void emitMonitorsChanged(DbusMock& mutter) {
    const QDBusMessage reply = mutter.call(
        "org.freedesktop.DBus.Mock", "EmitSignal",
        {QString(), QString("MonitorsChanged"), QString(), QVariant::fromValue(QVariantList())});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

TEST_F(LinuxLidSensorTest, PowerSourceAndScreenChangesReachTheirCallbacks) {
    const auto upower = startUPower(true);
    const auto mutter = startMutter();
    ASSERT_TRUE(upower && mutter);
    TempFolder acpi;
    LinuxLidSensor sensor(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                          quietSources(acpi));
    Counts counts;
    const auto subscription = sensor.subscribe([&] { ++counts.power; }, [&] { ++counts.screens; });

    // Set expects its value as a variant, so the bool is wrapped in a QDBusVariant; a bare
    // QVariant would go out as a plain boolean and not fit the method's signature.
    const QDBusMessage set = upower->call("org.freedesktop.DBus.Properties", "Set",
                                          {QString("org.freedesktop.UPower"), QString("OnBattery"),
                                           QVariant::fromValue(QDBusVariant(true))});
    ASSERT_EQ(set.type(), QDBusMessage::ReplyMessage) << set.errorMessage().toStdString();
    EXPECT_TRUE(runUntil([&] { return counts.power == 1; }));
    // A change of the power source must not pass for a change of the screens; the check after the
    // next signal covers the opposite direction.
    EXPECT_EQ(counts.screens, 0);

    emitMonitorsChanged(*mutter);
    EXPECT_TRUE(runUntil([&] { return counts.screens == 1; }));
    EXPECT_EQ(counts.power, 1);
}

// The session bus came back on a new connection: Mutter's news is heard there, and the screens
// are reported as changed once, since they may have changed meanwhile.
TEST_F(LinuxLidSensorTest, ANewSessionConnectionIsFollowed) {
    const auto mutter = startMutter();
    ASSERT_TRUE(mutter);
    TempFolder acpi;
    // Each name stands for a connection of its own. Connecting twice under one name would give the
    // same connection again, and there would be nothing to switch between.
    const QString first = QStringLiteral("nocturo-test-first");
    const QString second = QStringLiteral("nocturo-test-second");
    {
        // The sensor lives in an inner block, so it is gone before the second connection is
        // dropped below.
        LinuxLidSensor sensor(QDBusConnection::systemBus(),
                              QDBusConnection::connectToBus(QDBusConnection::SessionBus, first),
                              quietSources(acpi));
        Counts counts;
        const auto subscription =
            sensor.subscribe([&] { ++counts.power; }, [&] { ++counts.screens; });
        sensor.setSessionBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, second));
        // Holds without running the event loop, so setSessionBus itself makes the call before it
        // returns.
        EXPECT_EQ(counts.screens, 1);
        // With the first connection dropped, the next signal can reach the sensor only over the
        // second.
        QDBusConnection::disconnectFromBus(first);

        emitMonitorsChanged(*mutter);
        // One call came from the switch and one comes from the signal.
        EXPECT_TRUE(runUntil([&] { return counts.screens == 2; }));
    }
    QDBusConnection::disconnectFromBus(second);
}

TEST_F(LinuxLidSensorTest, AnEndedSubscriptionDeliversNothing) {
    const auto mutter = startMutter();
    ASSERT_TRUE(mutter);
    TempFolder acpi;
    LinuxLidSensor sensor(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                          quietSources(acpi));
    Counts ended;
    Counts live;
    auto endedSubscription = sensor.subscribe([&] { ++ended.power; }, [&] { ++ended.screens; });
    // The live subscription proves that the signal did arrive. Without it, a count of zero for the
    // ended one could just mean that nothing had been sent yet.
    const auto liveSubscription = sensor.subscribe([&] { ++live.power; }, [&] { ++live.screens; });
    // Ends the subscription by destroying it, before the signal is sent.
    endedSubscription.reset();

    emitMonitorsChanged(*mutter);
    // One signal is queued for every subscription at once: once the live one has it, the
    // ended one would have it after the pending events.
    EXPECT_TRUE(runUntil([&] { return live.screens == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(ended.screens, 0);
}

TEST_F(LinuxLidSensorTest, FactsComeFromMemoryAndFollowLogindsSignals) {
    const auto upower = startUPower(true);
    // Ignore applies only on external power. The mock starts on battery, where the default suspend
    // counts, so the hint must go from keepOpen to safe once power is plugged in.
    const auto logind =
        startLogind(Logind::withLidFacts, {.handleLidSwitchExternalPower = "ignore"});
    ASSERT_TRUE(upower && logind);
    TempFolder acpi;
    LinuxLidSensor sensor(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                          quietSources(acpi));
    Counts counts;
    const auto subscription = sensor.subscribe([&] { ++counts.power; }, [&] { ++counts.screens; });
    EXPECT_EQ(sensor.current(), LidHint::keepOpen);

    // Changes the property and announces it in one step, so the sensor can learn of it from the
    // signal.
    const QDBusMessage plugged = logind->call(
        "org.freedesktop.DBus.Mock", "UpdateProperties",
        {QString("org.freedesktop.login1.Manager"), QVariantMap{{"OnExternalPower", true}}});
    ASSERT_EQ(plugged.type(), QDBusMessage::ReplyMessage) << plugged.errorMessage().toStdString();
    // The reply to the call does not mean that the sensor has handled the signal, so the loop runs
    // until the answer changes.
    EXPECT_TRUE(runUntil([&] { return sensor.current() == LidHint::safe; }));
    EXPECT_GE(counts.power, 1);

    // Asking would wait for the stopped services; the answer is what they last said.
    upower->pause();
    logind->pause();
    // An expectation and not an assertion, so that a failure here does not skip the two resume
    // calls.
    EXPECT_EQ(sensor.current(), LidHint::safe);
    // Nothing of a mock may be called while it is stopped, and both are destroyed at the end of
    // the test, so they have to go on first.
    upower->resume();
    logind->resume();
}

TEST_F(LinuxLidSensorTest, ScreenChangeReadsLogindAgain) {
    const auto upower = startUPower(true);
    const auto logind = startLogind(Logind::withoutLidFacts, {});
    const auto mutter = startMutter();
    ASSERT_TRUE(upower && logind && mutter);
    TempFolder acpi;
    LinuxLidSensor sensor(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                          quietSources(acpi));
    Counts counts;
    const auto subscription = sensor.subscribe([&] { ++counts.power; }, [&] { ++counts.screens; });
    // Without the lid facts the sensor stays with the cautious answer, which makes the later
    // switch to safe visible.
    EXPECT_EQ(sensor.current(), LidHint::keepOpen);

    // A dock came: logind's Docked changes without a signal of its own.
    logind->addProperty("", "Docked", true);
    // Both facts are needed for safe: Docked selects this setting, and ignore means that closing
    // the lid does nothing.
    logind->addProperty("", "HandleLidSwitchDocked", QString("ignore"));
    emitMonitorsChanged(*mutter);
    EXPECT_TRUE(runUntil([&] { return sensor.current() == LidHint::safe; }));
    // The single signal counts as one screen change. The facts read again from logind are reported
    // once as well, through the power callback, although the power source did not change.
    EXPECT_EQ(counts.screens, 1);
    EXPECT_EQ(counts.power, 1);
}

TEST_F(LinuxLidSensorTest, AServiceThatRestartsIsReadAgain) {
    // Not const, because the test replaces this mock with a second one while the sensor stays the
    // same.
    auto upower = startUPower(false);
    ASSERT_TRUE(upower);
    TempFolder acpi;
    LinuxLidSensor sensor(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                          quietSources(acpi));
    EXPECT_EQ(sensor.current(), LidHint::notLaptop);

    // The destructor waits until the name has left the bus, so the new mock can claim it.
    // Assigning the new one directly would start it while the old one still held the name.
    upower.reset();
    upower = startUPower(true);
    ASSERT_TRUE(upower);
    // The new service reports a lid, and no logind runs, so the answer moves from notLaptop to
    // keepOpen.
    EXPECT_TRUE(runUntil([&] { return sensor.current() == LidHint::keepOpen; }));
}

// A kernel event is a header "action@path" followed by KEY=VALUE fields, each ended by a zero
// byte. It counts when the subsystem is drm and it either carries HOTPLUG=1 or adds a device, such
// as a new connector.
TEST(DrmHotplugWatchTest, RecognisesDisplayHotplugEvents) {
    struct Case {
        const char* name;
        // A string_view with its length, because the text contains zero bytes; as a plain C string
        // it would end after the header.
        std::string_view datagram;
        bool expected;
    };
    // Each refused row lacks one thing: the lease change has no HOTPLUG=1, the power supply has it
    // but belongs to another subsystem, and the libudev row has all the right fields but not the
    // kernel's header.
    const Case cases[] = {
        {"a DRM hot-plug",
         "change@/devices/pci0000:00/0000:00:02.0/drm/card0\0ACTION=change\0"
         "DEVPATH=/devices/pci0000:00/0000:00:02.0/drm/card0\0SUBSYSTEM=drm\0HOTPLUG=1\0"
         "DEVNAME=dri/card0\0SEQNUM=4711\0"sv,
         true},
        {"a new connector",
         "add@/devices/pci0000:00/0000:00:02.0/drm/card0/card0-DP-3\0ACTION=add\0"
         "DEVPATH=/devices/pci0000:00/0000:00:02.0/drm/card0/card0-DP-3\0SUBSYSTEM=drm\0"sv,
         true},
        {"a DRM change that is no hot-plug",
         "change@/devices/pci0000:00/0000:00:02.0/drm/card0\0ACTION=change\0"
         "SUBSYSTEM=drm\0LEASE=1\0"sv,
         false},
        {"another subsystem",
         "change@/devices/LNXSYSTM:00/ACPI0003:00/power_supply/AC\0ACTION=change\0"
         "SUBSYSTEM=power_supply\0HOTPLUG=1\0"sv,
         false},
        {"udev's own format", "libudev\0ACTION=change\0SUBSYSTEM=drm\0HOTPLUG=1\0"sv, false},
        {"empty", ""sv, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DrmHotplugWatch::isDrmHotplug(row.datagram), row.expected);
    }
}

}  // namespace
}  // namespace nocturo
