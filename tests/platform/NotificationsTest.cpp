// FreedesktopNotifications against the notification_daemon mock on the private session bus.
#include "platform/linux/FreedesktopNotifications.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <string>

#include "tests/platform/DbusMock.h"
#include "tests/platform/EventLoop.h"
#include "tests/platform/PrivateBuses.h"

namespace nocturo {
namespace {

// ASSERT in SetUp makes gtest skip the test body when it fails, so away from the private buses no
// notification is posted to the desktop of whoever runs the tests.
class FreedesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(onPrivateBuses()) << privateBusesHint; }
};

struct Permission {
    bool answered = false;
    bool granted = false;
    std::optional<std::string> error;
};

// Turns the callback into a return value by running the event loop until it has been called. If
// the answer never comes, the EXPECT fails and the defaults are returned, which read as not
// granted and without an error.
Permission askPermission(FreedesktopNotifications& notifications) {
    Permission permission;
    notifications.requestAuthorization([&](bool granted, std::optional<std::string> error) {
        permission = {true, granted, std::move(error)};
    });
    EXPECT_TRUE(runUntil([&] { return permission.answered; }));
    return permission;
}

// The error `add` reported; nothing for success.
std::optional<std::string> post(FreedesktopNotifications& notifications, const std::string& title,
                                const std::string& body) {
    // Needs its own flag: an empty result means success, but it is also what result holds before
    // any answer, so result alone cannot tell when to stop waiting.
    bool answered = false;
    std::optional<std::string> result;
    notifications.add("C0FFEE00-0000-4000-8000-000000000001", title, body,
                      [&](std::optional<std::string> error) {
                          answered = true;
                          result = std::move(error);
                      });
    EXPECT_TRUE(runUntil([&] { return answered; }));
    return result;
}

// Takes both forms the hints can have. A QDBusArgument is still in its marshalled form and has to
// be streamed into a map; toMap() works only for a variant that already holds one.
QVariantMap hintsOf(const QVariant& argument) {
    // The mock's call log hands a{sv} back as a QDBusArgument.
    if (argument.metaType() == QMetaType::fromType<QDBusArgument>()) {
        QVariantMap map;
        argument.value<QDBusArgument>() >> map;
        return map;
    }
    return argument.toMap();
}

TEST_F(FreedesktopNotificationsTest, NotifiesWithTheAppsArguments) {
    // The mock has to own the notification name before the client asks for it, and it goes away at
    // the end of the test. The test without a service relies on that.
    auto started = DbusMock::fromTemplate(DbusMock::Bus::session, "notification_daemon");
    ASSERT_TRUE(started) << started.error();
    const auto daemon = std::move(started).value();
    FreedesktopNotifications notifications(QDBusConnection::sessionBus());

    const Permission permission = askPermission(notifications);
    EXPECT_TRUE(permission.granted);
    EXPECT_EQ(permission.error, std::nullopt);

    EXPECT_EQ(post(notifications, "Your computer can sleep again", "Nocturo's timer ended."),
              std::nullopt);
    const auto calls = daemon->calls("Notify");
    ASSERT_EQ(calls.size(), 1u);
    // In the order of Notify in the freedesktop specification: app name, id to replace, icon,
    // summary, body, actions, hints and timeout. The size is asserted first because the lines
    // below index into the list.
    const QVariantList& arguments = calls[0].arguments;
    ASSERT_EQ(arguments.size(), 8);
    EXPECT_EQ(arguments[0].toString(), "Nocturo");
    // The type is checked apart from the value because D-Bus signatures are strict: the id is a
    // uint32 and the timeout an int32. toUInt() would also convert a variant of another type and
    // so hide a wrong one. An id of 0 replaces no earlier notification, and a timeout of -1 leaves
    // the time to the server.
    EXPECT_EQ(arguments[1].metaType(), QMetaType::fromType<uint>());
    EXPECT_EQ(arguments[1].toUInt(), 0u);
    EXPECT_EQ(arguments[2].toString(), "");
    EXPECT_EQ(arguments[3].toString(), "Your computer can sleep again");
    EXPECT_EQ(arguments[4].toString(), "Nocturo's timer ended.");
    EXPECT_EQ(arguments[5].toStringList(), QStringList());
    EXPECT_EQ(hintsOf(arguments[6]), (QVariantMap{{"sound-name", QString("message-new-instant")}}));
    EXPECT_EQ(arguments[7].metaType(), QMetaType::fromType<int>());
    EXPECT_EQ(arguments[7].toInt(), -1);
}

TEST_F(FreedesktopNotificationsTest, WithoutAServiceAskingAndPostingReportWhy) {
    // No mock is started, so nobody on the private session bus owns the notification name. Asking
    // and posting have to give the same reason.
    FreedesktopNotifications notifications(QDBusConnection::sessionBus());

    const Permission permission = askPermission(notifications);
    EXPECT_FALSE(permission.granted);
    EXPECT_EQ(permission.error, "no notification service on the session bus");

    EXPECT_EQ(post(notifications, "Your screen can lock again", "Nocturo is still on."),
              "no notification service on the session bus");
}

TEST_F(FreedesktopNotificationsTest, AServiceThatRefusesIsReportedWithItsError) {
    auto started =
        DbusMock::plain(DbusMock::Bus::session, "org.freedesktop.Notifications",
                        "/org/freedesktop/Notifications", "org.freedesktop.Notifications");
    ASSERT_TRUE(started) << started.error();
    const auto daemon = std::move(started).value();
    // The signatures are those of the real Notify, eight arguments in and a uint32 out, so the
    // call reaches the mock and fails only through the exception. The expected text below carries
    // the exception's message but not its D-Bus name.
    daemon->addMethod("", "Notify", "susssasa{sv}i", "u",
                      "raise dbus.exceptions.DBusException('too many notifications', "
                      "name='org.example.Notifications.Full')");
    FreedesktopNotifications notifications(QDBusConnection::sessionBus());

    EXPECT_EQ(post(notifications, "Nocturo 2.0 is ready", "Open the panel to update."),
              "the notification service failed: too many notifications");
}

TEST(FreedesktopNotificationsMarkupTest, EscapesWhatMarkupWouldRead) {
    struct Case {
        const char* text;
        const char* escaped;
    };
    // The input is taken as plain text even when it looks escaped: in "&amp;" the ampersand is
    // escaped again, giving "&amp;amp;". An escape done in passes has to replace & first, or "<"
    // would turn into "&lt;" and then into "&amp;lt;". Quotes and letters outside ASCII stay as
    // they are.
    const Case cases[] = {
        {"Nocturo's timer ended.", "Nocturo's timer ended."},
        {"Fish & chips", "Fish &amp; chips"},
        {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
        {"&amp;", "&amp;amp;"},
        {"\"quoted\" é", "\"quoted\" é"},
        {"", ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(FreedesktopNotifications::markupEscaped(row.text), row.escaped);
    }
}

TEST_F(FreedesktopNotificationsTest, BodyIsEscapedOnlyForAServerThatReadsMarkup) {
    struct Case {
        const char* label;
        const char* parameters;
        const char* body;
    };
    // Both rows post the same body, and only the capabilities the mock announces differ. With
    // "body-markup" the server would read <b> as a tag, so it has to arrive escaped; without it an
    // escaped body would show "&lt;b&gt;" to the user.
    const Case cases[] = {
        {"markup in the body", R"({"capabilities": "body body-markup"})",
         "Ends at 6 &lt;b&gt;&amp;&lt;/b&gt; later"},
        {"plain body", R"({"capabilities": "body"})", "Ends at 6 <b>&</b> later"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        auto started =
            DbusMock::fromTemplate(DbusMock::Bus::session, "notification_daemon", row.parameters);
        ASSERT_TRUE(started) << started.error();
        const auto daemon = std::move(started).value();
        // A new client for each row, so that nothing it learned about the server of the first row
        // can decide how the second body is sent.
        FreedesktopNotifications notifications(QDBusConnection::sessionBus());

        EXPECT_EQ(post(notifications, "A <title> & more", "Ends at 6 <b>&</b> later"),
                  std::nullopt);
        const auto calls = daemon->calls("Notify");
        ASSERT_EQ(calls.size(), 1u);
        // The summary is never markup.
        EXPECT_EQ(calls[0].arguments[3].toString(), "A <title> & more");
        EXPECT_EQ(calls[0].arguments[4].toString(), row.body);
    }
}

}  // namespace
}  // namespace nocturo
