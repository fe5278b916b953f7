// The restart after an update on the fake run loop: the relaunch script started with what it
// needs, the wait for its hold through the marker file, and the restart left to a service
// manager.
#include "platform/linux/LinuxRelauncher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "engine/FileTree.h"
#include "platform/fake/FakePlatform.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/UpdateFiles.h"

namespace nocturo {
namespace {

namespace fs = std::filesystem;
using Ready = noxa::Status<UpdateProblem>;

// Members are built in the order they are declared: apps needs temp, bundle needs apps, and
// settings copies bundle. The relauncher comes last, so it is destroyed first, while the fake
// loop, process list and log it was given are still there. Keep that order when adding a member.
struct LinuxRelauncherTest : testing::Test {
    TempFolder temp;
    std::string apps = temp.path() + "/Applications";
    std::string bundle = apps + "/Nocturo.app";
    FakePlatform platform{noxa::fromUnixSeconds(1781272800)};
    // The values here come back as arguments of the relaunch script, such as the pid as "4242" and
    // "--headless" at the end. A test that changes a field has to call make() again, because the
    // constructor has already built a relauncher from the old settings.
    LinuxRelauncherSettings settings{.bundle = bundle,
                                     .pid = 4242,
                                     .pidStartTime = "",
                                     .arguments = {"--headless"},
                                     .restartBy = RestartBy::relaunch,
                                     .holdWait = Seconds(5),
                                     .onStep = nullptr};
    std::unique_ptr<LinuxRelauncher> relauncher;

    LinuxRelauncherTest() {
        test::makeBundle(bundle, "1.4");
        relauncher = make();
    }

    std::unique_ptr<LinuxRelauncher> make() {
        return std::make_unique<LinuxRelauncher>(platform.loop, platform.processes, platform.log,
                                                 settings);
    }

    LinuxRelauncher& r() { return *relauncher; }

    // Goes by the prefix because the rest of a marker's name is not fixed here. Only the folder
    // that holds the bundle is searched, not the folders below it. directory_iterator throws when
    // the folder is missing, so a vanished apps folder fails the test instead of reading as "no
    // marker".
    bool markerLeft() const {
        for (const auto& entry : fs::directory_iterator(apps)) {
            if (entry.path().filename().string().starts_with(LinuxRelauncher::markerPrefix))
                return true;
        }
        return false;
    }
};

TEST_F(LinuxRelauncherTest, SettingsComeFromProcAndTheEnvironment) {
    // The pid is that of the test process itself, since a start time can only be read for a
    // process that is running. The -1 below matches no process, and there the start time is empty
    // instead of an error.
    const auto own = LinuxRelauncher::settingsFor(bundle, {}, static_cast<std::int32_t>(::getpid()),
                                                  {"--headless"}, Seconds(0.5));
    EXPECT_EQ(own.bundle, bundle);
    EXPECT_FALSE(own.pidStartTime.empty());
    EXPECT_EQ(own.arguments, std::vector<std::string>{"--headless"});
    EXPECT_EQ(own.restartBy, RestartBy::relaunch);
    EXPECT_EQ(own.holdWait, Seconds(0.5));
    EXPECT_EQ(LinuxRelauncher::startTimeOf(-1), "");
    EXPECT_EQ(r().leftoverPrefixes(), std::vector<std::string>{".nocturo-relaunch-"});
}

TEST_F(LinuxRelauncherTest, RelaunchWithoutSessionIsReadyAtOnce) {
    int quits = 0;
    r().relaunchWhenQuit(RestartHold::none, [&](const Ready& ready) {
        EXPECT_TRUE(ready.ok());
        ++quits;
    });
    // Checked before the loop runs: the script is started inside the call itself, while the answer
    // to the callback has to wait for the loop.
    ASSERT_EQ(platform.processes.detached().size(), 1u);
    const FakeProcesses::Call& call = platform.processes.detached()[0];
    EXPECT_EQ(call.path, "/bin/sh");
    // After `sh -c script`, the next argument becomes $0, here "sh", so the script's own
    // parameters start with the pid as $1. Counted from 0 in this vector, the hold is at 6, the
    // marker at 7 and the way of restarting at 8, the indexes the tests below use. The app's own
    // arguments come last, so their number can vary.
    EXPECT_EQ(call.arguments,
              (std::vector<std::string>{"-c", LinuxRelauncher::script, "sh", "4242", "", bundle, "",
                                        "", "relaunch", "--headless"}));
    EXPECT_EQ(quits, 0);
    platform.loop.drain();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(markerLeft());
    EXPECT_EQ(r().exitStatus(), std::nullopt);
}

TEST_F(LinuxRelauncherTest, RelaunchWithSessionIsReadyOnceTheHoldIsTaken) {
    struct Case {
        RestartHold asked;
        const char* hold;
    };
    // Both rounds use the same relauncher, so the second also shows that it takes a new request
    // after one has been answered. That is why the newest start is read with back().
    for (const Case& c : {Case{RestartHold::system, "system"},
                          Case{RestartHold::systemAndDisplay, "system display"}}) {
        SCOPED_TRACE(c.hold);
        int quits = 0;
        r().relaunchWhenQuit(c.asked, [&](const Ready& ready) {
            EXPECT_TRUE(ready.ok());
            ++quits;
        });
        const auto& arguments = platform.processes.detached().back().arguments;
        // Ten is the nine fixed arguments from "-c" to the way of restarting, plus the one
        // "--headless". It is an ASSERT because the lines below index into the vector.
        ASSERT_EQ(arguments.size(), 10u);
        EXPECT_EQ(arguments[6], c.hold);
        const std::string marker = arguments[7];
        EXPECT_EQ(fs::path(marker).parent_path(), fs::path(apps));
        EXPECT_TRUE(fs::path(marker).filename().string().starts_with(".nocturo-relaunch-"));
        EXPECT_TRUE(fs::exists(marker));
        EXPECT_FALSE(FileTree::lock(marker));  // held while this process waits on it

        // One second is well inside the holdWait of 5 seconds, so with the marker still in place
        // there must be no answer yet.
        platform.loop.advance(Seconds(1));
        EXPECT_EQ(quits, 0);
        fs::remove(marker);  // what the relaunch does once logind holds the machine
        platform.loop.advance(Seconds(0.05));
        EXPECT_EQ(quits, 1);
        // Goes past the 5 seconds of holdWait, so a timeout left running after the marker vanished
        // would show up as a second quit.
        platform.loop.advance(Seconds(10));
        EXPECT_EQ(quits, 1);
    }
}

TEST_F(LinuxRelauncherTest, RelaunchIsReadyAnywayWhenTheHoldFailsOrNeverComes) {
    struct Case {
        const char* what;
        const char* written;  // what the relaunch writes into the marker, or none
        Seconds quitsAfter;
        const char* logged;
    };
    // The wait is the one the settings give.
    settings.holdWait = Seconds(2);
    relauncher = make();
    const Case cases[] = {
        {"never comes", nullptr, Seconds(2),
         "The restart's hold did not start in time; quitting anyway"},
        {"fails", "failed\n", Seconds(0.05),
         "The restart's hold could not be taken; quitting anyway"},
    };
    // Each case is checked just before and just after its time. With "never comes", 2 - 0.05 =
    // 1.95 s must pass without an answer, and 0.1 s more, at 2.05 s, must bring it. With "fails",
    // the first step is 0.05 - 0.05 = 0 s, so the answer may not come before time moves at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<Ready> outcome;
        r().relaunchWhenQuit(RestartHold::system, [&](const Ready& ready) { outcome = ready; });
        const std::string marker = platform.processes.detached().back().arguments[7];
        if (c.written)
            test::writeFile(marker, c.written);
        platform.loop.advance(c.quitsAfter - Seconds(0.05));
        EXPECT_FALSE(outcome.has_value());
        platform.loop.advance(Seconds(0.1));
        ASSERT_TRUE(outcome.has_value());
        // A hold that is missing does not stop this kind of restart: the answer is still ok and
        // the failure only goes to the log. Under a service manager the same failure is a problem,
        // as the last test shows.
        EXPECT_TRUE(outcome->ok());
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_TRUE(platform.log.contains("update", LogLevel::error, c.logged));
    }
}

TEST_F(LinuxRelauncherTest, RelaunchThatCannotStartIsAProblemAndStartsNothing) {
    platform.processes.setDetachedStarts(false);
    std::optional<Ready> outcome;
    r().relaunchWhenQuit(RestartHold::system, [&](const Ready& ready) { outcome = ready; });
    EXPECT_FALSE(outcome.has_value());  // never from inside the call
    // Passes the 5 seconds of holdWait as well. A wait that was still running would answer again
    // and overwrite the problem kept in outcome.
    platform.loop.advance(Seconds(10));
    EXPECT_EQ(outcome, Ready(UpdateProblem::restartNotStarted()));
    EXPECT_FALSE(markerLeft());
    EXPECT_TRUE(platform.log.contains("update", LogLevel::error, "Could not start the relaunch"));
}

TEST_F(LinuxRelauncherTest, AServiceMainProcessLeavesTheRestartToTheServiceManager) {
    struct Case {
        const char* what;
        noxa::UpdateFeed::Environment environment;
        const char* cgroup;
        RestartBy restartBy;
    };
    const char* unit =
        "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
        "nocturo-headless.service\n";
    // The first three rows share the cgroup and differ only in the environment: SYSTEMD_EXEC_PID
    // has to be there and equal the pid asked about, so 17 against 4242 means a relaunch. The
    // autostart row keeps the environment of the first and changes only the unit in the cgroup,
    // which is enough to turn the result.
    const Case cases[] = {
        {"our unit",
         {{"INVOCATION_ID", "5f3a"}, {"SYSTEMD_EXEC_PID", "4242"}},
         unit,
         RestartBy::serviceManager},
        {"a terminal inside another service",
         {{"INVOCATION_ID", "5f3a"}, {"SYSTEMD_EXEC_PID", "17"}},
         unit,
         RestartBy::relaunch},
        {"an older systemd", {{"INVOCATION_ID", "5f3a"}}, unit, RestartBy::relaunch},
        {"a desktop autostart unit",
         {{"INVOCATION_ID", "5f3a"}, {"SYSTEMD_EXEC_PID", "4242"}},
         "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-Nocturo@autostart.service\n",
         RestartBy::relaunch},
        {"no service manager", {}, "0::/user.slice/session-2.scope\n", RestartBy::relaunch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LinuxRelauncher::restartByFor(c.environment, 4242, c.cgroup), c.restartBy);
    }
}

TEST_F(LinuxRelauncherTest, UnderAServiceManagerTheHoldGoesOutsideTheUnitOrTheUpdateSaysItCannot) {
    settings.restartBy = RestartBy::serviceManager;

    // No session: nothing to hold and nothing to start; the unit restarts on the status.
    relauncher = make();
    // Declared outside the cases because they use it too. Each case resets it, or the answer of
    // the one before would pass for its own.
    std::optional<Ready> outcome;
    r().relaunchWhenQuit(RestartHold::none, [&](const Ready& ready) { outcome = ready; });
    platform.loop.drain();
    EXPECT_TRUE(platform.processes.detached().empty());
    ASSERT_TRUE(outcome.has_value() && outcome->ok());
    EXPECT_EQ(r().exitStatus(), LinuxRelauncher::restartExitStatus);

    struct Case {
        const char* what;
        const char* written;  // into the marker; none: the hold removes it
        Seconds after;
        Ready outcome;
        std::optional<int> exitStatus;
    };
    // The waits follow holdWait: 5.05 s is just past its 5 seconds, while 0.05 s is enough for a
    // marker that was removed or written to be noticed. An exit status is expected only where the
    // hold was taken, so a failed hold does not ask the service manager for a restart.
    const Case cases[] = {
        {"held", nullptr, Seconds(0.05), Ready(), LinuxRelauncher::restartExitStatus},
        {"systemd-run failed", "failed\n", Seconds(0.05),
         Ready(UpdateProblem::holdUnavailable("systemd-run --user --scope")), std::nullopt},
        {"never held", "", Seconds(5.05),
         Ready(UpdateProblem::holdUnavailable("systemd-run --user --scope")), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new relauncher for each case, so that the exit status set by the "held" case cannot
        // still be there when the failing cases expect none.
        relauncher = make();
        outcome.reset();
        r().relaunchWhenQuit(RestartHold::system, [&](const Ready& ready) { outcome = ready; });
        const auto& arguments = platform.processes.detached().back().arguments;
        EXPECT_EQ(arguments[8], "service");
        const std::string marker = arguments[7];
        // Three ways to go on: no text removes the marker, as a hold that was taken does; a text
        // is written into it as a failure; an empty text leaves the marker alone, so that the wait
        // runs out.
        if (!c.written)
            fs::remove(marker);
        else if (*c.written != '\0')
            test::writeFile(marker, c.written);
        platform.loop.advance(c.after);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, c.outcome);
        EXPECT_EQ(r().exitStatus(), c.exitStatus);
        EXPECT_FALSE(fs::exists(marker));
    }
}

}  // namespace
}  // namespace nocturo
