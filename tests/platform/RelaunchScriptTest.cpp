// The relaunch script, run by the real shell: it waits for the old process, then starts the
// bundle's executable with the old arguments; with no hold wanted it takes none.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <functional>

#include "platform/linux/LinuxRelauncher.h"
#include "tests/platform/EventLoop.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/UpdateFiles.h"

namespace nocturo {
namespace {

// Delivers events for `ms` milliseconds.
void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Whether `done` holds within ten seconds, looked at every 20 ms: a file appearing wakes no
// event loop.
bool eventually(const std::function<bool()>& done) {
    for (int waited = 0; waited < 10000; waited += 20) {
        if (done())
            return true;
        pump(20);
    }
    return done();
}

// A bundle whose executable writes its arguments to `out`, and the relaunch started for it.
struct RelaunchScriptTest : testing::Test {
    TempFolder temp;
    std::string bundle = temp.path() + "/Nocturo App.app";
    std::string out = temp.path() + "/started";

    void SetUp() override {
        test::writeFile(bundle + "/Contents/MacOS/Nocturo",
                        "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + out + ".tmp\"\nmv \"" + out +
                            ".tmp\" \"" + out + "\"\n",
                        std::filesystem::perms(0755));
    }

    void relaunch(qint64 pid, const std::string& since) {
        QStringList arguments{QStringLiteral("-c"),
                              QString::fromStdString(LinuxRelauncher::script),
                              QStringLiteral("sh"),
                              QString::number(pid),
                              QString::fromStdString(since),
                              QString::fromStdString(bundle),
                              QString(),
                              QString(),
                              QStringLiteral("relaunch"),
                              QStringLiteral("--headless"),
                              QStringLiteral("two words")};
        ASSERT_TRUE(QProcess::startDetached(QStringLiteral("/bin/sh"), arguments));
    }

    [[nodiscard]] bool started() const { return std::filesystem::exists(out); }
};

TEST_F(RelaunchScriptTest, StartsTheBundleWithTheOldArgumentsOnceTheOldProcessIsGone) {
    // The "old process": alive until the test ends it.
    QProcess old;
    old.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(old.waitForStarted());
    const std::string since =
        LinuxRelauncher::startTimeOf(static_cast<std::int32_t>(old.processId()));
    ASSERT_FALSE(since.empty());

    relaunch(old.processId(), since);
    pump(300);
    EXPECT_FALSE(started());

    old.kill();
    old.waitForFinished();
    ASSERT_TRUE(eventually([&] { return started(); }));
    EXPECT_EQ(test::readFile(out), "--headless|two words|");
}

TEST_F(RelaunchScriptTest, AZombieOrAnotherProcessUnderTheOldIdIsNotWaitedFor) {
    // A child that has exited and that nobody reaps: /proc still lists it, and `kill -0` still
    // finds it.
    const pid_t zombie = ::fork();
    ASSERT_GE(zombie, 0);
    if (zombie == 0)
        ::_exit(0);
    ASSERT_TRUE(eventually([&] {
        std::string stat = test::readFile("/proc/" + std::to_string(zombie) + "/stat");
        return stat.find(") Z ") != std::string::npos;
    }));
    ASSERT_EQ(::kill(zombie, 0), 0);
    relaunch(zombie, LinuxRelauncher::startTimeOf(zombie));
    EXPECT_TRUE(eventually([&] { return started(); }));
    ::waitpid(zombie, nullptr, 0);

    // A live process whose start time is not the old one's: the id was reused.
    std::filesystem::remove(out);
    QProcess other;
    other.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(other.waitForStarted());
    relaunch(other.processId(), "1");
    EXPECT_TRUE(eventually([&] { return started(); }));
    other.kill();
    other.waitForFinished();
}

TEST_F(RelaunchScriptTest, AProcessWhoseMainThreadEndedFirstIsWaitedForUntilItsLastThread) {
    // The main thread ends while another thread runs on: /proc shows the process a zombie, yet
    // the other thread keeps its files open (an app's lock on the mailbox among them). That
    // thread ends once its input closes.
    QProcess old;
    old.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QStringLiteral("import ctypes, sys, threading\n"
                                              "threading.Thread(target=sys.stdin.read).start()\n"
                                              "ctypes.CDLL(None).pthread_exit(None)\n")});
    ASSERT_TRUE(old.waitForStarted());
    const std::string stat = "/proc/" + std::to_string(old.processId()) + "/stat";
    ASSERT_TRUE(eventually([&] { return test::readFile(stat).find(") Z ") != std::string::npos; }));
    const std::string since =
        LinuxRelauncher::startTimeOf(static_cast<std::int32_t>(old.processId()));
    ASSERT_FALSE(since.empty());

    relaunch(old.processId(), since);
    pump(300);
    EXPECT_FALSE(started());

    old.closeWriteChannel();
    ASSERT_TRUE(eventually([&] { return started(); }));
    old.waitForFinished();
}

}  // namespace
}  // namespace nocturo
