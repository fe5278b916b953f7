// LinuxDesktopAppearance: what it makes of XDG_CURRENT_DESKTOP, the portal's colour scheme and
// KDE's kdeglobals, and how it follows changes of the portal and of KDE's scheme, against a
// portal mock on the private session bus and a kdeglobals file in a temporary folder.
#include "platform/linux/LinuxDesktopAppearance.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "tests/platform/DbusMock.h"
#include "tests/platform/EventLoop.h"
#include "tests/platform/PrivateBuses.h"
#include "tests/platform/TempFolder.h"

namespace nocturo {
namespace {

// The mock has to claim the portal's real bus name, path and interface, because the code under
// test looks for the portal under exactly these.
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");

// No answer either way. The tables below keep it apart from false, which is a definite "light".
constexpr std::optional<bool> none = std::nullopt;

// XDG_CURRENT_DESKTOP may be a colon-separated list, so "ubuntu:GNOME" must give gnome although
// its first entry names no known desktop. A desktop without a kind of its own, such as X-Cinnamon,
// falls to other.
TEST(DesktopAppearanceRulesTest, TheDesktopIsNamedByXdgCurrentDesktop) {
    struct Case {
        const char* value;
        DesktopKind desktop;
    };
    // The null row is an unset variable, as getenv reports it; desktopFrom has to take it without
    // reading through the pointer.
    const Case cases[] = {
        {"GNOME", DesktopKind::gnome},      {"ubuntu:GNOME", DesktopKind::gnome},
        {"KDE", DesktopKind::kde},          {"XFCE", DesktopKind::xfce},
        {"X-Cinnamon", DesktopKind::other}, {"", DesktopKind::other},
        {nullptr, DesktopKind::other},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.value ? cs.value : "(unset)");
        EXPECT_EQ(LinuxDesktopAppearance::desktopFrom(cs.value), cs.desktop);
    }
}

// The portal's number reads 1 as dark, 2 as light and 0 as no wish. A value of another type also
// counts as no wish instead of being converted, and a number inside a QDBusVariant has to be
// unwrapped first.
TEST(DesktopAppearanceRulesTest, ThePortalsColorSchemeIsDarkLightOrNoWish) {
    struct Case {
        const char* what;
        QVariant value;
        std::optional<bool> dark;
    };
    const Case cases[] = {
        {"prefer dark", QVariant(uint(1)), true},
        {"prefer light", QVariant(uint(2)), false},
        {"no preference", QVariant(uint(0)), none},
        {"wrapped", QVariant::fromValue(QDBusVariant(QVariant(uint(1)))), true},
        {"not a number", QVariant(QStringLiteral("dark")), none},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        EXPECT_EQ(LinuxDesktopAppearance::darkFromColorScheme(cs.value), cs.dark);
    }
}

// Only BackgroundNormal of the [Colors:Window] group decides: 239,240,241 is light and 32,35,38 is
// dark. Whatever does not give three channels in range yields no answer, so a damaged file is
// never taken for a light or a dark scheme.
TEST(DesktopAppearanceRulesTest, KdesSchemeIsJudgedByItsWindowBackground) {
    struct Case {
        const char* what;
        const char* text;
        std::optional<bool> dark;
    };
    // The Breeze Dark row also covers carriage returns at the line ends and a similar key,
    // BackgroundAlternate, standing before the wanted one. The row for another group holds a dark
    // 20,20,20 that must not be used for the window.
    const Case cases[] = {
        {"Breeze", "[Colors:Window]\nBackgroundNormal=239,240,241\n", false},
        {"Breeze Dark",
         "[General]\nColorScheme=BreezeDark\n\n[Colors:Window]\r\n"
         "BackgroundAlternate=49,54,59\r\nBackgroundNormal=32,35,38\r\n",
         true},
        {"another group's background", "[Colors:View]\nBackgroundNormal=20,20,20\n", none},
        {"no scheme", "[General]\nfont=Noto Sans,10\n", none},
        {"too few channels", "[Colors:Window]\nBackgroundNormal=20,20\n", none},
        {"out of range", "[Colors:Window]\nBackgroundNormal=999,0,0\n", none},
        {"not numbers", "[Colors:Window]\nBackgroundNormal=dark\n", none},
        {"empty", "", none},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        EXPECT_EQ(LinuxDesktopAppearance::darkFromKdeGlobals(cs.text), cs.dark);
    }
}

class DesktopAppearanceTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test of this fixture talks to
    // the user's real session bus.
    void SetUp() override { ASSERT_TRUE(onPrivateBuses()) << privateBusesHint; }
};

// Has the mock send a signal as if the portal had sent it. The assertion leaves only this helper,
// so a test goes on after a failed emit and then fails at its own wait.
void emitSignal(DbusMock& mock, const QString& interface, const QString& name,
                const QString& signature, const QVariantList& arguments) {
    // The signal's arguments travel as one list, the fourth argument of EmitSignal, and the mock
    // builds the signal from them by the given signature.
    const QDBusMessage reply =
        mock.call(QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"),
                  {interface, name, signature, QVariant::fromValue(arguments)});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

TEST_F(DesktopAppearanceTest, FollowsThePortalsSchemeAndItsChanges) {
    auto started = DbusMock::plain(DbusMock::Bus::session, kPortal, kPortalPath, kSettings);
    ASSERT_TRUE(started) << started.error();
    const auto portal = std::move(started).value();
    // Read answers with the value in one variant more, as the portal does.
    portal->addMethod(kSettings, QStringLiteral("Read"), QStringLiteral("ss"), QStringLiteral("v"),
                      QStringLiteral("ret = dbus.UInt32(1, variant_level=1)"));

    // Read is already in place on the mock by now, so the first question finds an answer. The
    // desktop kind is passed in, which keeps the test independent of the environment it runs in.
    LinuxDesktopAppearance appearance(QDBusConnection::sessionBus(), DesktopKind::xfce, {});
    int changes = 0;
    const auto subscription = appearance.observe([&] { ++changes; });
    // An empty optional is not equal to true, so this waits for the portal's answer. The observer
    // was added before the loop ran, so it hears that first answer as change number one.
    ASSERT_TRUE(runUntil([&] { return appearance.facts().portalDark == true; }));
    EXPECT_EQ(changes, 1);

    emitSignal(
        *portal, kSettings, QStringLiteral("SettingChanged"), QStringLiteral("ssv"),
        {QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(2)});
    // Compares with false instead of negating, since a missing wish would not do: the value 2 must
    // arrive as a definite light.
    ASSERT_TRUE(runUntil([&] { return appearance.facts().portalDark == false; }));
    // Another setting changes nothing.
    emitSignal(
        *portal, kSettings, QStringLiteral("SettingChanged"), QStringLiteral("ssv"),
        {QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), uint(1)});
    // The condition never holds, so the loop runs for the full 300 ms and a wrong reaction to the
    // foreign setting has time to show.
    runUntil([] { return false; }, 300);
    EXPECT_EQ(appearance.facts().portalDark, false);
    // One change for the first answer and one for the switch to light. Had the other namespace
    // been accepted, its value 1 would have turned portalDark back to true and made this 3.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(appearance.facts().desktop, DesktopKind::xfce);
}

TEST_F(DesktopAppearanceTest, FollowsKdesSchemeWhenKdeSaysItChanged) {
    TempFolder temp;
    const std::string path = temp.path() + "/kdeglobals";
    // The stream closes when the lambda returns, so the whole text is in the file before anyone
    // reads it.
    auto write = [&](const char* text) {
        std::ofstream file(path, std::ios::trunc);
        file << text;
    };
    write("[Colors:Window]\nBackgroundNormal=32,35,38\n");

    LinuxDesktopAppearance appearance(QDBusConnection::sessionBus(), DesktopKind::kde,
                                      QString::fromStdString(path));
    // Holds without running the event loop, so the file must have been read by the time the
    // constructor returned.
    EXPECT_EQ(appearance.facts().desktopDark, true);
    int changes = 0;
    const auto subscription = appearance.observe([&] { ++changes; });

    // Written before the notice goes out, so that a reader woken by the notice finds the new
    // colours and not the old ones.
    write("[Colors:Window]\nBackgroundNormal=239,240,241\n");
    // What KConfig sends to every program when a scheme is applied.
    const QDBusConnection kde =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("kde-sender"));
    // Sent from a connection of its own, so it reaches the appearance over the bus as a signal
    // from another program would.
    QDBusMessage notice = QDBusMessage::createSignal(QStringLiteral("/kdeglobals"),
                                                     QStringLiteral("org.kde.kconfig.notify"),
                                                     QStringLiteral("ConfigChanged"));
    // Qt can only put a registered type into a message; without this the map could not be
    // marshalled and the notice would not be sent.
    qDBusRegisterMetaType<QMap<QString, QByteArrayList>>();
    notice << QVariant::fromValue(
        QMap<QString, QByteArrayList>{{QStringLiteral("Colors:Window"), {"BackgroundNormal"}}});
    ASSERT_TRUE(kde.send(notice));

    // Sending did not wait for the receiver, so the signal is handled only while this loop runs.
    ASSERT_TRUE(runUntil([&] { return appearance.facts().desktopDark == false; }));
    EXPECT_EQ(changes, 1);
    QDBusConnection::disconnectFromBus(QStringLiteral("kde-sender"));
}

}  // namespace
}  // namespace nocturo
