// LinuxScreenState against logind, screen-saver and Mutter mocks on the private test buses, and
// a DRM folder built in a temporary directory.
#include "platform/linux/LinuxScreenState.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/DbusMock.h"
#include "tests/platform/EventLoop.h"
#include "tests/platform/PrivateBuses.h"
#include "tests/platform/TempFolder.h"

namespace nocturo {
namespace {

// Unwraps the result of starting a mock. A failed start is recorded as a test failure but does not
// end the test; the caller gets null and has to check for it.
std::unique_ptr<DbusMock> startMock(DbusMock::Started started) {
    if (!started) {
        ADD_FAILURE() << started.error();
        return nullptr;
    }
    return std::move(started).value();
}

class LinuxScreenStateTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so without the private buses no
    // mock is started.
    void SetUp() override { ASSERT_TRUE(onPrivateBuses()) << privateBusesHint; }
};

// What logind offers: no service at all, a service without sessions, a session found through
// GetSessionByPID, or one reachable only as the "auto" session.
enum class Session { noLogind, none, byPid, displaySession };

// One mix of services and the lock state expected from it. An absent optional leaves the service
// off the bus, whereas false starts one that reports itself inactive.
struct LockCase {
    const char* name;
    Session session;
    bool lockedHint;
    std::optional<bool> gnomeActive;        // absent: no org.gnome.ScreenSaver
    std::optional<bool> freedesktopActive;  // absent: no org.freedesktop.ScreenSaver
    bool expected;
};

// Starts logind with at most one session and sets its locked hint before returning, so a
// LinuxScreenState built afterwards finds the state in place. Null means either that no logind was
// wanted or that the start failed; only the second records a failure. With Session::none the hint
// is ignored, as there is no session to carry it.
std::unique_ptr<DbusMock> startLogind(Session session, bool lockedHint) {
    if (session == Session::noLogind)
        return nullptr;
    auto logind = startMock(DbusMock::fromTemplate(DbusMock::Bus::system, "logind"));
    if (!logind || session == Session::none)
        return logind;
    // GetSession("auto") of the template answers ".../session/auto".
    const QString id = session == Session::byPid ? "c1" : "auto";
    // The argument types matter on D-Bus: 1000u is sent as an unsigned integer, the type logind
    // uses for user ids.
    const QDBusMessage added = logind->call("org.freedesktop.DBus.Mock", "AddSession",
                                            {id, QString("seat0"), 1000u, QString("user"), true});
    EXPECT_EQ(added.type(), QDBusMessage::ReplyMessage) << added.errorMessage().toStdString();
    const QString path = "/org/freedesktop/login1/session/" + id;
    // The last argument is the Python code the mock runs for a call. For "c1" each process id gets
    // /org/freedesktop/login1/session/c1 as its answer.
    if (session == Session::byPid)
        logind->addMethod("", "GetSessionByPID", "u", "o", "ret = '" + path + "'");
    // The hint belongs to the session's object, not to the manager, so the message is addressed to
    // the session path by hand.
    QDBusMessage lock = QDBusMessage::createMethodCall(
        logind->busName(), path, "org.freedesktop.login1.Session", "SetLockedHint");
    lock << lockedHint;
    // This call blocks until the reply, so the hint is set once it returns.
    const QDBusMessage locked = logind->connection().call(lock);
    EXPECT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();
    return logind;
}

// Null is returned without a failure when no saver is wanted. Otherwise the saver's state is set
// before the caller builds its LinuxScreenState.
std::unique_ptr<DbusMock> startGnomeScreenSaver(std::optional<bool> active) {
    if (!active)
        return nullptr;
    auto saver = startMock(DbusMock::fromTemplate(DbusMock::Bus::session, "gnome_screensaver"));
    if (saver)
        saver->call("org.gnome.ScreenSaver", "SetActive", {*active});
    return saver;
}

// Built from a plain mock, whose GetActive gives one fixed answer chosen here. It suits tests that
// read the state once, not ones that change it later.
std::unique_ptr<DbusMock> startFreedesktopScreenSaver(std::optional<bool> active) {
    if (!active)
        return nullptr;
    auto saver =
        startMock(DbusMock::plain(DbusMock::Bus::session, "org.freedesktop.ScreenSaver",
                                  "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"));
    if (saver)
        saver->addMethod("", "GetActive", "", "b", *active ? "ret = True" : "ret = False");
    return saver;
}

// One source saying "locked" is enough. In the freedesktop row the session is unlocked and the
// GNOME saver inactive, yet the third source makes the answer true.
TEST_F(LinuxScreenStateTest, LockedWhenTheSessionOrAScreenSaverSaysSo) {
    const LockCase cases[] = {
        {"nothing on the buses", Session::noLogind, false, std::nullopt, std::nullopt, false},
        {"this process's session is locked", Session::byPid, true, std::nullopt, std::nullopt,
         true},
        {"outside a session, the display session is locked", Session::displaySession, true,
         std::nullopt, std::nullopt, true},
        {"the session is unlocked", Session::byPid, false, std::nullopt, std::nullopt, false},
        {"logind knows no session", Session::none, false, false, false, false},
        {"the GNOME screen saver is active", Session::noLogind, false, true, std::nullopt, true},
        {"the freedesktop screen saver is active", Session::byPid, false, false, true, true},
        {"everything present, nothing locked", Session::byPid, false, false, false, false},
    };
    // Each row starts its own mocks and drops them at the end of the pass, which frees the bus
    // names for the next row. `screen` is declared last and so is destroyed before the services it
    // watches.
    for (const LockCase& row : cases) {
        SCOPED_TRACE(row.name);
        const auto logind = startLogind(row.session, row.lockedHint);
        const auto gnome = startGnomeScreenSaver(row.gnomeActive);
        const auto freedesktop = startFreedesktopScreenSaver(row.freedesktopActive);
        // An empty folder has no connectors, so the display must count as awake in every row.
        const TempFolder drm;
        const LinuxScreenState screen(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                                      drm.path());
        EXPECT_EQ(screen.isLocked(), row.expected);
        EXPECT_FALSE(screen.isDisplayAsleep());
    }
}

// The contents of one connector's files, as the kernel would show them under /sys/class/drm.
struct Connector {
    const char* name;
    const char* status;
    const char* enabled;  // null: no "enabled" file
    const char* dpms;
};

// One display setup: Mutter's power save mode, the connectors on disk and the answer expected from
// the two together.
struct SleepCase {
    const char* name;
    std::optional<int> powerSaveMode;  // absent: no Mutter
    bool drmFolder;
    std::vector<Connector> connectors;
    bool expected;
};

// The line break is added because sysfs attributes end with one, so the reader has to cope with
// it. A failed ASSERT leaves only this helper; the caller goes on.
void writeFile(const std::string& path, const char* text) {
    std::ofstream file(path);
    file << text << "\n";
    ASSERT_TRUE(file.good()) << path;
}

// The layout of /sys/class/drm: a folder per card and per connector, and render nodes.
void buildDrmFolder(const std::string& root, const std::vector<Connector>& connectors) {
    // The card, the render node and the version file have no connector status. They are here so
    // that the reader meets entries it must pass over.
    ASSERT_TRUE(std::filesystem::create_directory(root + "/card0"));
    ASSERT_TRUE(std::filesystem::create_directory(root + "/renderD128"));
    writeFile(root + "/version", "drm 1.1.0 20060810");
    for (const Connector& connector : connectors) {
        const std::string folder = root + "/" + connector.name;
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        writeFile(folder + "/status", connector.status);
        writeFile(folder + "/dpms", connector.dpms);
        if (connector.enabled != nullptr)
            writeFile(folder + "/enabled", connector.enabled);
    }
}

// Mutter's answer comes first: mode 0 means awake even with a connector at Off, while -1 hands the
// question to the connectors. There, a display counts if it is connected and not disabled, and all
// that count must be off. With none left to count, as with only an unplugged connector, the answer
// is awake.
TEST_F(LinuxScreenStateTest, AsleepWhenTheDisplaysArePoweredDown) {
    const Connector internalOn{"card0-eDP-1", "connected", "enabled", "On"};
    const Connector internalOff{"card0-eDP-1", "connected", "enabled", "Off"};
    const Connector externalOff{"card0-HDMI-A-1", "connected", "enabled", "Off"};
    const Connector unpluggedOff{"card0-DP-1", "disconnected", "disabled", "Off"};
    const Connector switchedOff{"card0-DP-2", "connected", "disabled", "Off"};
    const Connector olderKernelOff{"card1-VGA-1", "connected", nullptr, "Off"};
    const SleepCase cases[] = {
        {"Mutter reports off", 3, true, {internalOn}, true},
        {"Mutter reports standby", 1, true, {internalOn}, true},
        {"Mutter reports on", 0, true, {internalOff}, false},
        {"Mutter cannot tell, the connectors are off", -1, true, {internalOff}, true},
        {"no Mutter, every connected display off",
         std::nullopt,
         true,
         {internalOff, externalOff, unpluggedOff},
         true},
        {"no Mutter, one of two displays on", std::nullopt, true, {internalOn, externalOff}, false},
        {"no Mutter, a connector without the enabled file",
         std::nullopt,
         true,
         {olderKernelOff},
         true},
        {"no Mutter, only an unplugged connector", std::nullopt, true, {unpluggedOff}, false},
        {"no Mutter, only a display switched off in the settings",
         std::nullopt,
         true,
         {switchedOff},
         false},
        {"no Mutter, no DRM folder", std::nullopt, false, {}, false},
    };
    for (const SleepCase& row : cases) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<DbusMock> mutter;
        if (row.powerSaveMode) {
            mutter = startMock(DbusMock::plain(
                DbusMock::Bus::session, "org.gnome.Mutter.DisplayConfig",
                "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig"));
            ASSERT_TRUE(mutter);
            // The property is added before `screen` is built, so its first read already finds the
            // mode.
            mutter->addProperty("", "PowerSaveMode", *row.powerSaveMode);
        }
        const TempFolder temp;
        // A path inside the temporary folder, so that the row without a DRM folder can name one
        // that does not exist.
        const std::string drm = temp.path() + "/drm";
        if (row.drmFolder) {
            ASSERT_TRUE(std::filesystem::create_directory(drm));
            buildDrmFolder(drm, row.connectors);
        }
        const LinuxScreenState screen(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                                      drm);
        EXPECT_EQ(screen.isDisplayAsleep(), row.expected);
        EXPECT_FALSE(screen.isLocked());
    }
}

// Changes the hint on a running logind mock. The test below relies on the mock announcing the
// change by a signal, as its screen is not told in any other way.
void setLockedHint(DbusMock& logind, const QString& session, bool locked) {
    QDBusMessage lock = QDBusMessage::createMethodCall(
        logind.busName(), "/org/freedesktop/login1/session/" + session,
        "org.freedesktop.login1.Session", "SetLockedHint");
    lock << locked;
    const QDBusMessage reply = logind.connection().call(lock);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

// Walks one LinuxScreenState through changes in three services and then checks the mocks' call
// logs, to show that the new answers came from signals and not from fresh queries.
TEST_F(LinuxScreenStateTest, FollowsTheServicesSignalsWithoutAskingAgain) {
    const auto logind = startLogind(Session::byPid, false);
    const auto saver = startGnomeScreenSaver(false);
    auto mutter = startMock(
        DbusMock::plain(DbusMock::Bus::session, "org.gnome.Mutter.DisplayConfig",
                        "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig"));
    ASSERT_TRUE(logind && saver && mutter);
    mutter->addProperty("", "PowerSaveMode", 0);
    const TempFolder drm;
    const LinuxScreenState screen(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                                  drm.path());
    EXPECT_FALSE(screen.isLocked());
    EXPECT_FALSE(screen.isDisplayAsleep());
    // Drops the calls made while the first state was read, so that the logs checked at the end
    // hold only later ones.
    logind->clearCalls();
    saver->clearCalls();

    setLockedHint(*logind, "c1", true);
    // Signals arrive through the event loop, so the new state shows only after events have been
    // delivered.
    EXPECT_TRUE(runUntil([&] { return screen.isLocked(); }));
    setLockedHint(*logind, "c1", false);
    EXPECT_TRUE(runUntil([&] { return !screen.isLocked(); }));
    // The session is unlocked again by now, so only the saver's signal can turn the answer to
    // locked.
    saver->call("org.gnome.ScreenSaver", "SetActive", {true});
    EXPECT_TRUE(runUntil([&] { return screen.isLocked(); }));
    // UpdateProperties changes the value and emits PropertiesChanged; going from 0 to 3 takes the
    // display from on to off.
    mutter->call("org.freedesktop.DBus.Mock", "UpdateProperties",
                 {QString("org.gnome.Mutter.DisplayConfig"), QVariantMap{{"PowerSaveMode", 3}}});
    EXPECT_TRUE(runUntil([&] { return screen.isDisplayAsleep(); }));

    // Every answer came from what the signals said.
    EXPECT_TRUE(logind->calls("GetSessionByPID").empty());
    EXPECT_TRUE(saver->calls("GetActive").empty());
}

TEST_F(LinuxScreenStateTest, AStoppedServiceDoesNotHoldUpTheAnswer) {
    auto saver = startGnomeScreenSaver(true);
    ASSERT_TRUE(saver);
    const TempFolder drm;
    // Built before the pause, since the saver's state has to be read while it can still reply.
    const LinuxScreenState screen(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                                  drm.path());
    saver->pause();
    // Asking would wait for the stopped service; the answer is what it last said.
    EXPECT_TRUE(screen.isLocked());
    // A paused mock cannot react, so it is resumed before its destructor ends it.
    saver->resume();
}

TEST_F(LinuxScreenStateTest, AServiceThatComesOrGoesIsReadAgain) {
    const TempFolder drm;
    const LinuxScreenState screen(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                                  drm.path());
    // No saver owns the name yet, so a missing service has to count as unlocked.
    EXPECT_FALSE(screen.isLocked());

    // Its methods are there before it serves its first call, as a real service's are.
    auto saver = startMock(DbusMock::fromTemplateFile(
        DbusMock::Bus::session, NOCTURO_DBUSMOCK_TEMPLATES "/screen_saver.py",
        "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", R"({"active": true})"));
    ASSERT_TRUE(saver);
    EXPECT_TRUE(runUntil([&] { return screen.isLocked(); }));
    // Dropping the mock takes its name off the bus. The last state it gave was active, and that
    // must not outlive the service.
    saver.reset();
    EXPECT_TRUE(runUntil([&] { return !screen.isLocked(); }));
}

// The session bus came back on a new connection: the screen saver is read and followed there.
TEST_F(LinuxScreenStateTest, ANewSessionConnectionIsReadAndFollowed) {
    const auto saver = startGnomeScreenSaver(true);
    ASSERT_TRUE(saver);
    const TempFolder drm;
    // Qt keeps connections by name, so two different names give two separate connections to the
    // same bus.
    const QString first = QStringLiteral("nocturo-test-first");
    const QString second = QStringLiteral("nocturo-test-second");
    {
        // The inner block ends the screen's life before the second connection is closed below.
        LinuxScreenState screen(QDBusConnection::systemBus(),
                                QDBusConnection::connectToBus(QDBusConnection::SessionBus, first),
                                drm.path());
        EXPECT_TRUE(screen.isLocked());
        // Clears the read made over the first connection, so the count of one below belongs to the
        // second alone.
        saver->clearCalls();

        screen.setSessionBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, second));
        EXPECT_TRUE(screen.isLocked());
        EXPECT_EQ(saver->calls("GetActive").size(), 1u);  // read anew there
        // With the first connection closed, the saver's next signal can reach `screen` only
        // through the second, which proves that it subscribed there too.
        QDBusConnection::disconnectFromBus(first);
        saver->call("org.gnome.ScreenSaver", "SetActive", {false});
        EXPECT_TRUE(runUntil([&] { return !screen.isLocked(); }));
    }
    QDBusConnection::disconnectFromBus(second);
}

}  // namespace
}  // namespace nocturo
