// LogindWorkspace's wake events from the logind mock on the private system bus.
#include "platform/linux/LogindWorkspace.h"

#include <gtest/gtest.h>

#include <QVariantList>

#include "tests/platform/DbusMock.h"
#include "tests/platform/EventLoop.h"
#include "tests/platform/PrivateBuses.h"

namespace nocturo {
namespace {

class LogindWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(onPrivateBuses()) << privateBusesHint; }
};

void emitPrepareForSleep(DbusMock& logind, bool sleeping) {
    const QDBusMessage reply = logind.call("org.freedesktop.DBus.Mock", "EmitSignal",
                                           {QString(), QString("PrepareForSleep"), QString("b"),
                                            QVariant::fromValue(QVariantList{sleeping})});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

TEST_F(LogindWorkspaceTest, WakesOnPrepareForSleepFalseOnly) {
    auto started = DbusMock::fromTemplate(DbusMock::Bus::system, "logind");
    ASSERT_TRUE(started) << started.error();
    const auto logind = std::move(started).value();
    LogindWorkspace workspace(QDBusConnection::systemBus());
    int wakes = 0;
    const auto subscription = workspace.observeWake([&] { ++wakes; });

    emitPrepareForSleep(*logind, true);
    emitPrepareForSleep(*logind, false);
    EXPECT_TRUE(runUntil([&] { return wakes >= 1; }));
    // Both signals were queued here before the second emission was answered: going to sleep
    // would have counted by now.
    QCoreApplication::processEvents();
    EXPECT_EQ(wakes, 1);

    emitPrepareForSleep(*logind, false);
    EXPECT_TRUE(runUntil([&] { return wakes == 2; }));
}

}  // namespace
}  // namespace nocturo
