/*
 * Runs LinuxPowerManager against mock D-Bus services on private buses and checks what reaches them
 * when holds are created, released, timed out, lost and taken again. A test usually starts its
 * mocks first, builds a manager on the fixture's run loop and log, then reads the outcome from
 * three places: the mocks' recorded calls, logind's own list of locks, and the captured log lines.
 * A logind lock lives as long as an open descriptor, while a session service hands out a cookie
 * that must be sent back, so the two kinds are checked in different ways. Changes that arrive
 * through the event loop are awaited with runUntil or waitForCall before anything that depends on
 * them is checked.
 */
#include "platform/linux/LinuxPowerManager.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/CapturingLog.h"
#include "platform/qt/QtRunLoop.h"
#include "tests/platform/DbusMock.h"
#include "tests/platform/EventLoop.h"
#include "tests/platform/PrivateBuses.h"

namespace nocturo {
namespace {

constexpr HoldKind systemType = HoldKind::system;
constexpr HoldKind displayType = HoldKind::display;
// Compared word for word with the reason that logind and the session services receive, so the
// tests also show that the name arrives unchanged.
constexpr const char* holdName = "Nocturo: Computer awake until 6:30 PM";

// Builds the properties of one hold. The timeout is in seconds; without one the field keeps its
// default, and the tests that omit it end the hold by release or by destroying the manager.
HoldProperties hold(HoldKind kind, std::optional<double> timeout = std::nullopt) {
    HoldProperties properties;
    properties.kind = kind;
    properties.name = holdName;
    properties.details = "Started by Codex";
    if (timeout)
        properties.timeout = Seconds(*timeout);
    return properties;
}

// The first four fields of a logind entry. The uid and pid are left out because they differ from
// run to run, which lets a test compare whole lists with the defaulted equality.
struct Inhibitor {
    QString what;
    QString who;
    QString why;
    QString mode;
    bool operator==(const Inhibitor&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of Inhibitor; otherwise the failure message would show raw bytes.
void PrintTo(const Inhibitor& inhibitor, std::ostream* out) {
    *out << "(" << inhibitor.what.toStdString() << ", " << inhibitor.who.toStdString() << ", "
         << inhibitor.why.toStdString() << ", " << inhibitor.mode.toStdString() << ")";
}

// logind's list of inhibitor locks: a(ssssuu).
std::vector<Inhibitor> inhibitors(DbusMock& logind) {
    const QDBusMessage reply = logind.call(QStringLiteral("org.freedesktop.login1.Manager"),
                                           QStringLiteral("ListInhibitors"));
    std::vector<Inhibitor> list;
    // An error reply gives an empty list, the same result as a logind without locks.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return list;
    // Must be const: QDBusArgument overloads beginStructure, endStructure and endArray, and on a
    // non-const object the writing versions would be chosen instead of the reading ones.
    const auto array = reply.arguments().first().value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        Inhibitor entry;
        uint uid = 0;
        uint pid = 0;
        array.beginStructure();
        // Extraction follows the order of the wire signature, four strings and then two unsigned
        // integers. The last two are read to step through the structure and then dropped.
        array >> entry.what >> entry.who >> entry.why >> entry.mode >> uid >> pid;
        array.endStructure();
        list.push_back(entry);
    }
    array.endArray();
    return list;
}

// Whether logind's list comes to hold no lock. The logind template learns that a lock was given
// back when its end of the lock's pipe hangs up, which it can see only once it has closed its own
// copy of the other end; it does that when next idle, so right after a quick Inhibit the list may
// still show the lock for a moment after our last descriptor is closed.
bool logindHoldsNoLock(DbusMock& logind) {
    QTimer askAgain;  // wakes the wait below to ask again
    askAgain.start(10);
    return runUntil([&] { return inhibitors(logind).empty(); });
}

// Unwraps the result of starting a mock. ADD_FAILURE is used because the fatal ASSERT macros work
// only in functions returning void; the null pointer lets the caller stop its test with
// ASSERT_TRUE.
std::unique_ptr<DbusMock> started(DbusMock::Started mock) {
    if (!mock) {
        ADD_FAILURE() << mock.error();
        return nullptr;
    }
    return std::move(mock).value();
}

// A login1 stand-in whose Inhibit refuses `refused` and otherwise hands out one end of a pipe;
// "Held" tells whether the last handed-out end is still open somewhere.
std::unique_ptr<DbusMock> pickyLogind(const QString& refusedCondition) {
    auto logind =
        started(DbusMock::plain(DbusMock::Bus::system, QStringLiteral("org.freedesktop.login1"),
                                QStringLiteral("/org/freedesktop/login1"),
                                QStringLiteral("org.freedesktop.login1.Manager")));
    if (!logind)
        return nullptr;
    // The condition is a Python expression pasted into the mock's method, where args holds the
    // call's arguments. With "args[0] == 'idle:sleep'" only that combined lock is refused and a
    // later request for 'idle' gets a pipe; with "True" every request is refused. UnixFd keeps a
    // duplicate of the descriptor, so the mock closes its own w; left open, it would keep the pipe
    // from ever hanging up and Held would stay true.
    logind->addMethod(QString(), QStringLiteral("Inhibit"), QStringLiteral("ssss"),
                      QStringLiteral("h"),
                      QStringLiteral("if %1:\n"
                                     "    raise dbus.exceptions.DBusException('Not allowed', "
                                     "name='org.freedesktop.DBus.Error.AccessDenied')\n"
                                     "r, w = os.pipe()\n"
                                     "self.lock = r\n"
                                     "ret = dbus.types.UnixFd(w)\n"
                                     "os.close(w)\n")
                          .arg(refusedCondition));
    // Polls the kept read end without waiting. A pipe reports POLLHUP once its last write end is
    // closed, so no event means the lock is still held. This needs an earlier Inhibit that was
    // granted, since that is what sets self.lock, and each further grant replaces it.
    logind->addMethod(QString(), QStringLiteral("Held"), QString(), QStringLiteral("b"),
                      QStringLiteral("import select\n"
                                     "p = select.poll()\n"
                                     "p.register(self.lock, select.POLLHUP)\n"
                                     "ret = len(p.poll(0)) == 0\n"));
    return logind;
}

// True only for a proper reply carrying true; an error reply counts as not held.
bool held(DbusMock& logind) {
    const QDBusMessage reply =
        logind.call(QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Held"));
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().first().toBool();
}

// A session service of our dbusmock templates, whose Inhibit hands out the cookies 41, 42, ...
struct SessionService {
    // File name of the template without its .py ending; startService adds the directory and the
    // ending.
    const char* mock;
    const char* name;
    const char* path;
    // Name of the method that takes a cookie back. D-Bus member names are case-sensitive and the
    // services differ, Uninhibit for one and UnInhibit for the others, so the spelling belongs to
    // the service.
    const char* giveBack;
};

const SessionService gnomeSession{"gnome_session_manager", "org.gnome.SessionManager",
                                  "/org/gnome/SessionManager", "Uninhibit"};
const SessionService kdePower{"power_management", "org.freedesktop.PowerManagement",
                              "/org/freedesktop/PowerManagement/Inhibit", "UnInhibit"};
const SessionService screenSaver{"screen_saver", "org.freedesktop.ScreenSaver",
                                 "/org/freedesktop/ScreenSaver", "UnInhibit"};

// Starts a new mock on the session bus each time. The directory macro must expand to a string
// literal, because it is joined with "/" at compile time. A second start of the same service
// begins with no recorded calls and counts its cookies from 41 again, which the restart test
// relies on.
std::unique_ptr<DbusMock> startService(const SessionService& service) {
    return started(DbusMock::fromTemplateFile(
        DbusMock::Bus::session,
        QStringLiteral(NOCTURO_DBUSMOCK_TEMPLATES "/") + service.mock + QStringLiteral(".py"),
        service.name, service.path));
}

// The cookies given back so far.
std::vector<uint> givenBack(DbusMock& mock, const SessionService& service) {
    std::vector<uint> cookies;
    for (const auto& call : mock.calls(service.giveBack))
        cookies.push_back(call.arguments[0].toUInt());
    return cookies;
}

// Holds the run loop and the log that each manager is given. Tests keep the manager in a local
// variable, so it is destroyed before these members.
class LinuxPowerManagerTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no mock is started and no hold
    // is taken when the private buses are absent.
    void SetUp() override { ASSERT_TRUE(onPrivateBuses()) << privateBusesHint; }

    // Builds a manager on the two shared Qt connections. The timeout bounds the wait for a
    // service's answer; tests with a silent service pass 300 ms to keep that wait short.
    std::unique_ptr<LinuxPowerManager> manager(
        std::chrono::milliseconds callTimeout = std::chrono::seconds(2)) {
        return std::make_unique<LinuxPowerManager>(QDBusConnection::systemBus(),
                                                   QDBusConnection::sessionBus(), m_loop, m_log,
                                                   callTimeout);
    }

    QtRunLoop m_loop;
    CapturingLog m_log;
};

// No session service runs here, so the logind lock alone is enough for create to succeed. The list
// is read straight after create, without waiting: the lock must be in place by the time create
// returns.
TEST_F(LinuxPowerManagerTest, SystemHoldTakesTheLogindLockUntilReleased) {
    auto logind = started(DbusMock::fromTemplate(DbusMock::Bus::system, "logind"));
    ASSERT_TRUE(logind);
    auto power = manager();

    auto id = power->create(hold(systemType));
    ASSERT_TRUE(id) << id.error().message();
    EXPECT_NE(*id, 0u);
    const std::vector<Inhibitor> expected{{"idle:sleep", "Nocturo", holdName, "block"}};
    EXPECT_EQ(inhibitors(*logind), expected);

    power->release(*id);
    EXPECT_TRUE(logindHoldsNoLock(*logind));
    power->release(*id);  // a second release is ignored
}

// The test never calls release, so the UnInhibit call can come only from the one-second timeout.
// The session mock is there to give the test a call to wait for, and both the cookie and the
// logind lock must be gone afterwards.
TEST_F(LinuxPowerManagerTest, HoldEndsByItselfWhenItsTimeoutPasses) {
    auto logind = started(DbusMock::fromTemplate(DbusMock::Bus::system, "logind"));
    auto kde = started(DbusMock::plain(DbusMock::Bus::session,
                                       QStringLiteral("org.freedesktop.PowerManagement"),
                                       QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
                                       QStringLiteral("org.freedesktop.PowerManagement.Inhibit")));
    ASSERT_TRUE(logind && kde);
    // Both methods are added before the manager exists, so the first request already finds them.
    // The cookie 9 is what UnInhibit must bring back.
    kde->addMethod(QString(), QStringLiteral("Inhibit"), QStringLiteral("ss"), QStringLiteral("u"),
                   QStringLiteral("ret = dbus.UInt32(9)"));
    kde->addMethod(QString(), QStringLiteral("UnInhibit"), QStringLiteral("u"), QString(),
                   QString());
    auto power = manager();

    ASSERT_TRUE(power->create(hold(systemType, 1.0)));
    EXPECT_EQ(inhibitors(*logind).size(), 1u);

    ASSERT_TRUE(kde->waitForCall(QStringLiteral("UnInhibit")));
    EXPECT_EQ(kde->calls(QStringLiteral("UnInhibit")).front().arguments, QVariantList{9u});
    EXPECT_TRUE(logindHoldsNoLock(*logind));
}

// Runs one service at a time, without logind, so each row shows that this service alone can carry
// the hold. A row gives the exact arguments expected: for the session manager the system hold ends
// in 4 and the display hold in 8, while the two-argument services get just the application and the
// name.
TEST_F(LinuxPowerManagerTest, SessionServicesTakeTheHoldAndGiveItBack) {
    struct Case {
        const char* label;
        const char* service;
        const char* path;
        const char* interface;
        const char* inhibitSignature;
        const char* uninhibit;
        // Kind of hold to request; the screen saver rows use a display hold and the power
        // management row a system hold.
        HoldKind type;
        QVariantList inhibitArguments;
    };
    const QString name = QString::fromUtf8(holdName);
    const Case cases[] = {
        {"GNOME session manager, system",
         "org.gnome.SessionManager",
         "/org/gnome/SessionManager",
         "org.gnome.SessionManager",
         "susu",
         "Uninhibit",
         systemType,
         {QStringLiteral("Nocturo"), 0u, name, 4u}},
        {"GNOME session manager, display",
         "org.gnome.SessionManager",
         "/org/gnome/SessionManager",
         "org.gnome.SessionManager",
         "susu",
         "Uninhibit",
         displayType,
         {QStringLiteral("Nocturo"), 0u, name, 8u}},
        {"KDE power management",
         "org.freedesktop.PowerManagement",
         "/org/freedesktop/PowerManagement/Inhibit",
         "org.freedesktop.PowerManagement.Inhibit",
         "ss",
         "UnInhibit",
         systemType,
         {QStringLiteral("Nocturo"), name}},
        {"screen saver",
         "org.freedesktop.ScreenSaver",
         "/org/freedesktop/ScreenSaver",
         "org.freedesktop.ScreenSaver",
         "ss",
         "UnInhibit",
         displayType,
         {QStringLiteral("Nocturo"), name}},
        {"screen saver at the old path",
         "org.freedesktop.ScreenSaver",
         "/ScreenSaver",
         "org.freedesktop.ScreenSaver",
         "ss",
         "UnInhibit",
         displayType,
         {QStringLiteral("Nocturo"), name}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        // Lives for one row only. The last two rows own the same bus name at different paths, so
        // the earlier mock has to be gone before the next one starts.
        auto service =
            started(DbusMock::plain(DbusMock::Bus::session, row.service, row.path, row.interface));
        ASSERT_TRUE(service);
        service->addMethod(QString(), QStringLiteral("Inhibit"), row.inhibitSignature,
                           QStringLiteral("u"), QStringLiteral("ret = dbus.UInt32(41)"));
        service->addMethod(QString(), row.uninhibit, QStringLiteral("u"), QString(), QString());
        auto power = manager();

        auto id = power->create(hold(row.type));
        ASSERT_TRUE(id) << id.error().message();
        const auto inhibits = service->calls(QStringLiteral("Inhibit"));
        ASSERT_EQ(inhibits.size(), 1u);
        EXPECT_EQ(inhibits.front().arguments, row.inhibitArguments);
        // Checked before the release, so that the single give-back call found below is known to
        // come from it.
        EXPECT_TRUE(service->calls(row.uninhibit).empty());

        power->release(*id);
        const auto releases = service->calls(row.uninhibit);
        ASSERT_EQ(releases.size(), 1u);
        // The mock answered Inhibit with 41, and the same number must come back, as an unsigned
        // integer.
        EXPECT_EQ(releases.front().arguments, QVariantList{41u});
    }
}

// Refuses only the combined lock. The manager is expected to log the refusal, ask again for the
// weaker one, and still report success.
TEST_F(LinuxPowerManagerTest, RefusedSleepLockFallsBackToIdle) {
    auto logind = pickyLogind(QStringLiteral("args[0] == 'idle:sleep'"));
    ASSERT_TRUE(logind);
    auto power = manager();

    auto id = power->create(hold(systemType));
    ASSERT_TRUE(id) << id.error().message();
    std::vector<QString> asked;
    for (const auto& call : logind->calls(QStringLiteral("Inhibit"))) {
        asked.push_back(call.arguments.front().toString());
    }
    // Compares the order as well as the content: the combined lock is tried first, the plain idle
    // lock second, and there is no third attempt.
    EXPECT_EQ(asked, (std::vector<QString>{"idle:sleep", "idle"}));
    EXPECT_TRUE(
        m_log.contains("power", LogLevel::info, "logind refused the idle:sleep lock: Not allowed"));
    EXPECT_TRUE(held(*logind));

    power->release(*id);
    EXPECT_FALSE(held(*logind));
}

// Separates two failures: refused when there are buses but nothing on them takes the hold, and
// noBus when neither connection is open.
TEST_F(LinuxPowerManagerTest, CreateFailsWhenNothingTakesTheHold) {
    struct Case {
        const char* label;
        HoldKind type;
        bool refusingLogind;
        bool buses;
        PowerError error;
    };
    const Case cases[] = {
        {"nothing on the buses, system", systemType, false, true, PowerError::refused()},
        {"nothing on the buses, display", displayType, false, true, PowerError::refused()},
        {"logind refuses every lock", systemType, true, true, PowerError::refused()},
        {"no bus at all", systemType, false, false, PowerError::noBus()},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        std::unique_ptr<DbusMock> logind;
        if (row.refusingLogind) {
            logind = pickyLogind(QStringLiteral("True"));
            ASSERT_TRUE(logind);
        }
        // Constructing a QDBusConnection from a name does not open anything. As no connection was
        // registered under this name, the object is a disconnected one, which stands for a missing
        // bus.
        const QDBusConnection none(QStringLiteral("nocturo-not-connected"));
        // Built here rather than through manager(), because the connections change with the row.
        LinuxPowerManager power(row.buses ? QDBusConnection::systemBus() : none,
                                row.buses ? QDBusConnection::sessionBus() : none, m_loop, m_log);

        auto id = power.create(hold(row.type));
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error(), row.error);
    }
}

// The mock sleeps for 3 s and the manager waits 300 ms, so cookie 5 comes too late. If create
// waited for the answer it would get the cookie and succeed, and the check for an error would
// fail.
TEST_F(LinuxPowerManagerTest, ServiceThatDoesNotAnswerCannotHoldUpCreate) {
    auto stuck = started(DbusMock::plain(DbusMock::Bus::session,
                                         QStringLiteral("org.freedesktop.ScreenSaver"),
                                         QStringLiteral("/org/freedesktop/ScreenSaver"),
                                         QStringLiteral("org.freedesktop.ScreenSaver")));
    ASSERT_TRUE(stuck);
    // Answers with a cookie, but only after the caller has given up.
    stuck->addMethod(QString(), QStringLiteral("Inhibit"), QStringLiteral("ss"),
                     QStringLiteral("u"),
                     QStringLiteral("import time\ntime.sleep(3)\nret = dbus.UInt32(5)"));
    auto power = manager(std::chrono::milliseconds(300));

    auto id = power->create(hold(displayType));
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), PowerError::refused());
}

// Stops and restarts one service per row while a hold is open. The hold keeps its id throughout:
// the caller does nothing, and the manager has to notice the loss and ask the new instance by
// itself.
TEST_F(LinuxPowerManagerTest, HoldIsTakenAgainWhenItsServiceRestarts) {
    struct Case {
        const char* label;
        std::optional<SessionService> service;  // absent: logind
        HoldKind kind;
        const char* lost;
        const char* again;
    };
    const Case cases[] = {
        {"logind", std::nullopt, systemType,
         "Hold 1 lost logind idle:sleep: org.freedesktop.login1 left the bus; nothing holds it "
         "until a service returns",
         "Hold 1 taken again through logind idle:sleep"},
        {"GNOME session manager", gnomeSession, systemType,
         "Hold 1 lost org.gnome.SessionManager: org.gnome.SessionManager left the bus; nothing "
         "holds it until a service returns",
         "Hold 1 taken again through org.gnome.SessionManager"},
        {"KDE power management", kdePower, systemType,
         "Hold 1 lost org.freedesktop.PowerManagement: org.freedesktop.PowerManagement left the "
         "bus; nothing holds it until a service returns",
         "Hold 1 taken again through org.freedesktop.PowerManagement"},
        {"screen saver", screenSaver, displayType,
         "Hold 1 lost org.freedesktop.ScreenSaver: org.freedesktop.ScreenSaver left the bus; "
         "nothing holds it until a service returns",
         "Hold 1 taken again through org.freedesktop.ScreenSaver"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        // The log is shared by the rows, and each row has a new manager whose first hold is number
        // 1 again, so earlier lines are removed before they could be taken for this row's.
        m_log.clear();
        auto start = [&] {
            return row.service ? startService(*row.service)
                               : started(DbusMock::fromTemplate(DbusMock::Bus::system, "logind"));
        };
        auto service = start();
        ASSERT_TRUE(service);
        auto power = manager();
        auto id = power->create(hold(row.kind));
        ASSERT_TRUE(id) << id.error().message();

        // Destroying the mock takes its name off the bus. The loss is awaited before the restart,
        // so the manager is known to have seen the service leave before it sees it return.
        service.reset();
        EXPECT_TRUE(runUntil([&] { return m_log.contains("power", LogLevel::info, row.lost); }));
        service = start();
        ASSERT_TRUE(service);
        EXPECT_TRUE(runUntil([&] { return m_log.contains("power", LogLevel::info, row.again); }));
        // logind gives no cookie, so its row is checked through the list of locks, which must show
        // the same entry as a first hold would.
        if (!row.service) {
            const std::vector<Inhibitor> expected{{"idle:sleep", "Nocturo", holdName, "block"}};
            EXPECT_EQ(inhibitors(*service), expected);
            power->release(*id);
            EXPECT_TRUE(runUntil([&] { return inhibitors(*service).empty(); }));
        } else {
            // The restarted service hands out its first cookie again, and gets it back.
            power->release(*id);
            // The new mock has recorded only its own calls. Exactly one 41 therefore also shows
            // that the cookie from the earlier instance, which had the same number, was not sent
            // to the new one.
            EXPECT_EQ(givenBack(*service, *row.service), std::vector<uint>{41});
        }
    }
}

// The session bus dropped the app and came back on a new connection: what was taken through the
// old one is told lost at once (the logind lock stays), and taken again through the new one.
TEST_F(LinuxPowerManagerTest, HoldsMoveToANewSessionConnection) {
    auto logind = started(DbusMock::fromTemplate(DbusMock::Bus::system, "logind"));
    auto saver = startService(screenSaver);
    auto gnome = startService(gnomeSession);
    ASSERT_TRUE(logind && saver && gnome);
    // Named connections are separate from the shared sessionBus(), so the manager can be moved
    // from one to the other within a single process.
    const QString first = QStringLiteral("nocturo-test-first");
    const QString second = QStringLiteral("nocturo-test-second");
    auto power = std::make_unique<LinuxPowerManager>(
        QDBusConnection::systemBus(),
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, first), m_loop, m_log,
        std::chrono::seconds(2));
    int told = 0;
    const auto watch = power->observeHolds([&] { ++told; });
    // Creation order fixes the numbers in the log: the system hold is 1 and the display hold is 2.
    // Only the first has a logind lock behind it.
    auto system = power->create(hold(systemType));
    auto display = power->create(hold(displayType));
    ASSERT_TRUE(system && display);
    EXPECT_EQ(told, 0);  // taking a hold is no news

    power->sessionBusLost();
    // Two holds lost a service, yet the observer is called once for the whole event.
    EXPECT_EQ(told, 1);
    // The system hold survives on its logind lock. The display hold had only session services, so
    // it counts as not held, though its id stays valid and is used again below.
    EXPECT_TRUE(power->isHeld(*system));
    EXPECT_FALSE(power->isHeld(*display));
    EXPECT_TRUE(m_log.contains("power", LogLevel::info,
                               "Hold 1 lost org.gnome.SessionManager: the session bus went; still "
                               "held by logind idle:sleep"));
    EXPECT_TRUE(m_log.contains("power", LogLevel::info,
                               "Hold 2 lost org.gnome.SessionManager: the session bus went; "
                               "nothing holds it until the bus returns"));
    // Nothing is sent back through the connection that went.
    EXPECT_TRUE(givenBack(*saver, screenSaver).empty());

    // Handing over the new connection is enough; the test does not create the holds again. The log
    // lines are awaited because the services answer through the event loop.
    power->setSessionBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, second));
    EXPECT_TRUE(runUntil([&] {
        return m_log.contains("power", LogLevel::info,
                              "Hold 2 taken again through org.freedesktop.ScreenSaver") &&
               m_log.contains("power", LogLevel::info,
                              "Hold 1 taken again through org.gnome.SessionManager");
    }));
    EXPECT_TRUE(power->isHeld(*display));
    // One call came from the loss and at least one more must follow the return; how many is left
    // open, since the holds may be taken again at different moments.
    EXPECT_GE(told, 2);
    // The first request came from create and received 41, the second came after the move and
    // received 42.
    EXPECT_EQ(saver->calls(QStringLiteral("Inhibit")).size(), 2u);

    // The new cookies go back through the new connection.
    power->release(*display);
    // Only 42 is returned. The 41 belonged to the connection that went, so it must not appear
    // here.
    EXPECT_TRUE(runUntil([&] { return givenBack(*saver, screenSaver) == std::vector<uint>{42}; }));
    // The manager goes first, so that it no longer uses either connection when their names are
    // dropped.
    power.reset();
    QDBusConnection::disconnectFromBus(first);
    QDBusConnection::disconnectFromBus(second);
}

// Starts with logind and one session service, removes the service, then brings up a different one.
// The hold must stay in force throughout and end up with both logind and the newcomer.
TEST_F(LinuxPowerManagerTest, HoldGoesOnWithTheServicesThatRemainAndTakesOnesThatAppear) {
    auto logind = started(DbusMock::fromTemplate(DbusMock::Bus::system, "logind"));
    auto gnome = startService(gnomeSession);
    ASSERT_TRUE(logind && gnome);
    auto power = manager();
    auto id = power->create(hold(systemType));
    ASSERT_TRUE(id);

    gnome.reset();
    EXPECT_TRUE(runUntil([&] {
        return m_log.contains("power", LogLevel::info,
                              "Hold 1 lost org.gnome.SessionManager: org.gnome.SessionManager left "
                              "the bus; still held by logind idle:sleep");
    }));
    // Losing the session service must leave the logind lock alone: neither dropped nor taken a
    // second time.
    EXPECT_EQ(inhibitors(*logind).size(), 1u);

    // A service that was not there when the hold began is taken as soon as it appears.
    auto kde = startService(kdePower);
    ASSERT_TRUE(kde);
    ASSERT_TRUE(kde->waitForCall(QStringLiteral("Inhibit")));
    // The mock has recorded the request by now, but the manager logs the hold as taken only after
    // the reply, so this needs a wait of its own.
    EXPECT_TRUE(runUntil([&] {
        return m_log.contains("power", LogLevel::info,
                              "Hold 1 taken again through org.freedesktop.PowerManagement");
    }));
    power->release(*id);
    EXPECT_EQ(givenBack(*kde, kdePower), std::vector<uint>{41});
    EXPECT_TRUE(logindHoldsNoLock(*logind));
}

// The paused service still owns its name but does not answer. Both holds succeed through logind,
// and the manager must remember the silence so that later holds do not each wait out the timeout.
TEST_F(LinuxPowerManagerTest, StoppedServiceIsWaitedForOnceAndItsLateAnswersKept) {
    auto logind = started(DbusMock::fromTemplate(DbusMock::Bus::system, "logind"));
    auto gnome = startService(gnomeSession);
    ASSERT_TRUE(logind && gnome);
    auto power = manager(std::chrono::milliseconds(300));
    gnome->pause();

    auto first = power->create(hold(systemType));
    auto second = power->create(hold(systemType));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(inhibitors(*logind).size(), 2u);
    // Only the first hold waited for it; the second did not ask.
    const std::string silent =
        "org.gnome.SessionManager did not answer within 300 ms; asking it no more until it "
        "answers or restarts";
    const std::vector<std::string> lines = m_log.messages("power");
    // The count is the proof that a single hold waited: a second wait would have logged the same
    // line again.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), silent), 1);

    // Once it answers, the first hold takes its late cookie and the second asks it too.
    gnome->resume();
    EXPECT_TRUE(runUntil([&] {
        return m_log.contains("power", LogLevel::info,
                              "Hold 1 taken through org.gnome.SessionManager, which answered "
                              "late") &&
               m_log.contains("power", LogLevel::info,
                              "Hold 2 taken again through org.gnome.SessionManager");
    }));
    // Two calls for two holds: the first hold's request was answered late instead of being sent
    // again, and the second hold asked once after the service came back.
    EXPECT_EQ(gnome->calls(QStringLiteral("Inhibit")).size(), 2u);
    power->release(*first);
    power->release(*second);
    // The late answer carried 41 to the first hold and the second hold then received 42, so
    // releasing them in that order returns the cookies in that order.
    EXPECT_EQ(givenBack(*gnome, gnomeSession), (std::vector<uint>{41, 42}));
}

// Without logind nothing else can take the hold, so create fails while the request is still
// waiting at the paused service. The late cookie then belongs to no hold and must go back, or the
// service would go on inhibiting for nobody.
TEST_F(LinuxPowerManagerTest, LateAnswerForARefusedHoldIsGivenBack) {
    auto gnome = startService(gnomeSession);
    ASSERT_TRUE(gnome);
    auto power = manager(std::chrono::milliseconds(300));
    gnome->pause();

    auto id = power->create(hold(systemType));
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), PowerError::refused());

    gnome->resume();
    ASSERT_TRUE(gnome->waitForCall(QStringLiteral("Uninhibit")));
    EXPECT_EQ(givenBack(*gnome, gnomeSession), std::vector<uint>{41});
}

// Covers a service that owns its bus name before its methods exist. The first request fails, and
// the manager has to try again although the name does not change hands in between.
TEST_F(LinuxPowerManagerTest, AServiceThatComesBeforeItServesIsAskedAgain) {
    auto logind = started(DbusMock::fromTemplate(DbusMock::Bus::system, "logind"));
    ASSERT_TRUE(logind);
    auto power = manager();
    auto id = power->create(hold(systemType));
    ASSERT_TRUE(id);

    // Its name comes first, its methods a moment later.
    auto kde = started(DbusMock::plain(DbusMock::Bus::session,
                                       QStringLiteral("org.freedesktop.PowerManagement"),
                                       QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
                                       QStringLiteral("org.freedesktop.PowerManagement.Inhibit")));
    ASSERT_TRUE(kde);
    const std::string notServed =
        "org.freedesktop.PowerManagement does not serve /org/freedesktop/PowerManagement/Inhibit";
    // The methods are added only after the failed attempt has been logged; added earlier, they
    // could be there for the first request and the repeat would go untested.
    ASSERT_TRUE(runUntil([&] {
        const auto lines = m_log.messages("power");
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.rfind(notServed, 0) == 0; });
    }));
    kde->addMethod(QString(), QStringLiteral("Inhibit"), QStringLiteral("ss"), QStringLiteral("u"),
                   QStringLiteral("ret = dbus.UInt32(7)"));
    kde->addMethod(QString(), QStringLiteral("UnInhibit"), QStringLiteral("u"), QString(),
                   QString());
    EXPECT_TRUE(runUntil([&] {
        return m_log.contains("power", LogLevel::info,
                              "Hold 1 taken again through org.freedesktop.PowerManagement");
    }));
    power->release(*id);
    ASSERT_TRUE(kde->waitForCall(QStringLiteral("UnInhibit")));
    EXPECT_EQ(kde->calls(QStringLiteral("UnInhibit")).front().arguments, QVariantList{7u});
}

// Covers one hold without a timeout and one whose hour cannot pass during the test, so the two
// locks can disappear only because the manager is destroyed.
TEST_F(LinuxPowerManagerTest, DestroyingTheManagerGivesEveryHoldBack) {
    auto logind = started(DbusMock::fromTemplate(DbusMock::Bus::system, "logind"));
    ASSERT_TRUE(logind);
    auto power = manager();
    auto first = power->create(hold(systemType));
    auto second = power->create(hold(systemType, 3600.0));
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(inhibitors(*logind).size(), 2u);

    power.reset();
    EXPECT_TRUE(logindHoldsNoLock(*logind));
}

}  // namespace
}  // namespace nocturo
