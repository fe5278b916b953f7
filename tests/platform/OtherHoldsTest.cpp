// LinuxOtherHolds against logind, GNOME session manager and KDE policy agent mocks on the private
// test buses.
#include "platform/linux/LinuxOtherHolds.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/OtherHolds.h"
#include "platform/fake/CapturingLog.h"
#include "platform/linux/LinuxPowerManager.h"
#include "platform/qt/QtRunLoop.h"
#include "tests/platform/DbusMock.h"
#include "tests/platform/EventLoop.h"
#include "tests/platform/PrivateBuses.h"

namespace nocturo {
namespace {

using noxa::OtherHold;

// Uses ADD_FAILURE because gtest's ASSERT macros only work in functions that return void. Callers
// get null for a mock that did not start and have to assert the pointer before they use it.
std::unique_ptr<DbusMock> started(DbusMock::Started mock) {
    if (!mock) {
        ADD_FAILURE() << mock.error();
        return nullptr;
    }
    return std::move(mock).value();
}

std::unique_ptr<DbusMock> startLogind() {
    return started(DbusMock::fromTemplate(DbusMock::Bus::system, "logind"));
}

std::unique_ptr<DbusMock> startSessionManager() {
    return started(DbusMock::fromTemplateFile(
        DbusMock::Bus::session,
        QStringLiteral(NOCTURO_DBUSMOCK_TEMPLATES "/gnome_session_manager.py"),
        "org.gnome.SessionManager", "/org/gnome/SessionManager"));
}

// A logind inhibitor, held while the returned reply (which carries its descriptor) lives.
QDBusMessage logindInhibit(DbusMock& logind, const QString& what, const QString& who,
                           const QString& why, const QString& mode) {
    QDBusMessage reply =
        logind.call("org.freedesktop.login1.Manager", "Inhibit", {what, who, why, mode});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    return reply;
}

// The flags are the bits of GNOME's session manager: 1 is logging out, 4 suspending and 8 going
// idle. So the 12 used below is 4 + 8, and a 1 alone keeps nothing awake.
void gnomeInhibit(DbusMock& session, const QString& appId, const QString& reason, uint flags) {
    const QDBusMessage reply =
        session.call("org.gnome.SessionManager", "Inhibit", {appId, 0u, reason, flags});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

OtherHold hold(std::string who, std::optional<std::string> why, std::string what) {
    return OtherHold{.who = std::move(who), .why = std::move(why), .what = std::move(what)};
}

class LinuxOtherHoldsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(onPrivateBuses()) << privateBusesHint; }

    // Each call gives a new reader with no memory of earlier readings. It works on the fixture's
    // m_loop, which outlives a reader that is local to a test.
    LinuxOtherHolds reader() {
        return LinuxOtherHolds(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), m_loop);
    }
    // One reading, its answer awaited on the event loop.
    static std::vector<OtherHold> readNow(LinuxOtherHolds& others) {
        // The optional tells "no answer yet" from an answer that lists nothing. Without it the
        // wait could not end for an empty list.
        std::optional<std::vector<OtherHold>> answer;
        others.read([&](std::vector<OtherHold> holds) { answer = std::move(holds); });
        EXPECT_TRUE(runUntil([&] { return answer.has_value(); }));
        return answer.value_or(std::vector<OtherHold>{});
    }

    QtRunLoop m_loop;
};

TEST_F(LinuxOtherHoldsTest, ListsFirefoxAndGnomeSoftwareAndLeavesOutNocturoAndWhatHoldsNoSleep) {
    auto logind = startLogind();
    auto session = startSessionManager();
    ASSERT_TRUE(logind && session);
    const QString user = QStringLiteral("user");
    // What counts.
    const auto firefox = logindInhibit(*logind, "sleep", "Firefox", "Playing video", "block");
    gnomeInhibit(*session, "org.gnome.Software", "", 4);
    // What does not: Nocturo's own holds and its restart's, delays, keys and the lid, GNOME's
    // own lock for what it lists itself, and session inhibitions of logging out only.
    const auto own = logindInhibit(*logind, "idle:sleep", "Nocturo",
                                   "Nocturo: Computer awake until 6:30 PM", "block");
    // These replies are kept in variables although nothing reads them: each carries the descriptor
    // that keeps its inhibitor alive. A discarded reply would end the hold before the reading, and
    // the test would pass without having tried that case.
    const auto restart =
        logindInhibit(*logind, "idle:sleep", "Nocturo", "Nocturo is restarting", "block");
    // Asks for "sleep" like Firefox does, but in "delay" mode, which only puts sleep off for a
    // moment. So the mode has to be looked at as well as what is held.
    const auto delay = logindInhibit(*logind, "sleep", "UPower", "Pause device polling", "delay");
    const auto keys =
        logindInhibit(*logind, "handle-power-key:handle-lid-switch", "gsd", "keys", "block");
    // This one does block sleep, and is left out only because the session manager's own list can
    // be read here. Counting both would list the same hold twice, once as the session and once as
    // the app behind it.
    const auto aggregate =
        logindInhibit(*logind, "sleep:shutdown", user, "user session inhibited", "block");
    gnomeInhibit(*session, "Nocturo", "Nocturo: Computer awake until 6:30 PM", 4);
    gnomeInhibit(*session, "app.nocturo.Nocturo", "Nocturo is restarting", 12);
    gnomeInhibit(*session, "org.gnome.TextEditor", "Unsaved document", 1);

    LinuxOtherHolds others = reader();
    // The comparison is ordered: logind's holds come first, then those of the session manager. The
    // id "org.gnome.Software" comes back as a readable name.
    EXPECT_EQ(readNow(others),
              (std::vector<OtherHold>{hold("Firefox", "Playing video", "sleep"),
                                      hold("GNOME Software", std::nullopt, "sleep")}));
}

TEST_F(LinuxOtherHoldsTest, TheHoldsNocturoTakesItselfAreNotListed) {
    auto logind = startLogind();
    auto session = startSessionManager();
    ASSERT_TRUE(logind && session);
    QtRunLoop loop;
    CapturingLog log;
    // Makes real holds through the app's own power manager instead of imitating them, so the names
    // it registers under are checked against those the reader leaves out. It lives to the end of
    // the test, past the reading.
    LinuxPowerManager power(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), loop, log);
    for (const HoldKind kind : {HoldKind::system, HoldKind::display}) {
        HoldProperties properties;
        properties.kind = kind;
        properties.name = "Nocturo: Computer awake until 6:30 PM";
        properties.details = "Started by Codex";
        ASSERT_TRUE(power.create(properties));
    }
    // The 1 counts the arguments of the reply, which has just one, the whole array of inhibitors.
    // It is not the number of inhibitors in it.
    ASSERT_EQ(logind->call("org.freedesktop.login1.Manager", "ListInhibitors").arguments().size(),
              1);
    LinuxOtherHolds others = reader();
    EXPECT_TRUE(readNow(others).empty());
}

// No session manager is started, so GNOME's lock is the only trace of what its apps hold and has
// to be listed. Of its "sleep:shutdown" only "sleep" is reported.
TEST_F(LinuxOtherHoldsTest, GnomesOwnLockStandsForItsListWhenTheListCannotBeRead) {
    auto logind = startLogind();
    ASSERT_TRUE(logind);
    const auto aggregate =
        logindInhibit(*logind, "sleep:shutdown", "user", "user session inhibited", "block");
    const auto idle = logindInhibit(*logind, "idle", "mpv", "", "block");
    LinuxOtherHolds others = reader();
    EXPECT_EQ(readNow(others),
              (std::vector<OtherHold>{hold("user", "user session inhibited", "sleep"),
                                      hold("mpv", std::nullopt, "idle")}));
}

TEST_F(LinuxOtherHoldsTest, KdesPolicyAgentListsItsInhibitions) {
    auto kde = started(DbusMock::plain(
        DbusMock::Bus::session, "org.kde.Solid.PowerManagement.PolicyAgent",
        "/org/kde/Solid/PowerManagement/PolicyAgent", "org.kde.Solid.PowerManagement.PolicyAgent"));
    ASSERT_TRUE(kde);
    // The agent returns pairs of app and reason without saying what is held, and the reader lists
    // them as "idle". The doubled backslash leaves the \x1b for Python to turn into an escape
    // character. That control character has to come back as a space, so "music", escape, "[31m" is
    // expected as "music [31m".
    kde->addMethod("", "ListInhibitions", "", "a(ss)",
                   "ret = [('Firefox', 'Playing video'), ('Nocturo', 'Nocturo: Screen on'), "
                   "('Elisa', 'Playing music\\x1b[31m')]");
    LinuxOtherHolds others = reader();
    EXPECT_EQ(readNow(others),
              (std::vector<OtherHold>{hold("Firefox", "Playing video", "idle"),
                                      hold("Elisa", "Playing music [31m", "idle")}));
}

TEST_F(LinuxOtherHoldsTest, NoServiceMeansNoHoldsAtOnce) {
    LinuxOtherHolds others = reader();
    bool answered = false;
    // Here the answer comes inside read() itself: the flag is checked without running the event
    // loop, as there is no service to wait for.
    others.read([&](const std::vector<OtherHold>& holds) {
        EXPECT_TRUE(holds.empty());
        answered = true;
    });
    EXPECT_TRUE(answered);
}

TEST_F(LinuxOtherHoldsTest, AReadingNeverBlocksAndNeverAnswersOnceTheReaderIsGone) {
    auto logind = startLogind();
    ASSERT_TRUE(logind);
    const auto firefox = logindInhibit(*logind, "sleep", "Firefox", "Playing video", "block");
    // Declared outside the block so that it outlives the reader: a callback that still came after
    // the reader's end would have a live variable to set, and the test would see it.
    bool answered = false;
    {
        LinuxOtherHolds others = reader();
        others.read([&](const std::vector<OtherHold>&) { answered = true; });
        // Asked, not yet answered: the answer comes through the event loop.
        EXPECT_FALSE(answered);
    }
    // The condition is never true, so this runs the event loop up to its limit and gives logind's
    // late reply time to arrive. The result is ignored because running out of time is what is
    // wanted.
    runUntil([] { return false; }, 700);
    EXPECT_FALSE(answered);
}

TEST_F(LinuxOtherHoldsTest, AServiceThatHangsIsLeftOutUntilItAnswersAgain) {
    auto logind = startLogind();
    auto session = startSessionManager();
    ASSERT_TRUE(logind && session);
    const auto firefox = logindInhibit(*logind, "sleep", "Firefox", "Playing video", "block");
    gnomeInhibit(*session, "org.gnome.Software", "", 4);
    // One reader serves all the readings of this test, since what it remembers about a silent
    // service lives in the reader.
    LinuxOtherHolds others = reader();

    // A paused mock sends no reply, so the reading has to finish without it. Firefox from logind
    // must still be listed, and only the GNOME entry may be missing.
    session->pause();
    const std::vector<OtherHold> logindOnly{hold("Firefox", "Playing video", "sleep")};
    EXPECT_EQ(readNow(others), logindOnly);
    // Not asked again while it stays silent.
    EXPECT_EQ(readNow(others), logindOnly);
    session->resume();
    // Its late answer to the first reading brings it back.
    EXPECT_TRUE(runUntil([&] {
        // Each try is a whole new reading, since it is not known how soon after resume() the late
        // answer arrives. Until then a reading may still give logind's hold alone.
        return readNow(others) ==
               std::vector<OtherHold>{hold("Firefox", "Playing video", "sleep"),
                                      hold("GNOME Software", std::nullopt, "sleep")};
    }));
}

}  // namespace
}  // namespace nocturo
