#include "Updater.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <filesystem>

#include "BundleInfo.h"
#include "FakePlatform.h"
#include "FileTree.h"
#include "TestSupport.h"
#include "UpdateFiles.h"

namespace nocturo {
namespace {

using noxa::Seconds;
using test::kStart;
namespace fs = std::filesystem;

constexpr const char* kHost = "http://127.0.0.1:8731/";
constexpr const char* kFeed = "http://127.0.0.1:8731/latest.json";
constexpr const char* kArchive = "http://127.0.0.1:8731/Nocturo.zip";

using CheckResult = noxa::Result<std::optional<std::string>, UpdateProblem>;
using InstallResult = noxa::Result<std::string, UpdateProblem>;
using Ready = noxa::Status<UpdateProblem>;

std::string feed(const std::string& version) {
    return R"({"version": ")" + version + R"("})";
}

struct UpdaterTest : testing::Test {
    test::TempDir temp;
    std::string apps = temp.path() + "/Applications";
    std::string bundle = apps + "/Nocturo.app";
    FakePlatform platform{kStart};
    std::vector<std::string> found;
    std::unique_ptr<Updater> updater;

    UpdaterTest() {
        test::makeBundle(bundle, "1.4");
        updater = make(bundle);
    }

    std::unique_ptr<Updater> make(const std::string& bundlePath) {
        return std::make_unique<Updater>(
            UpdaterServices{.runLoop = platform.loop,
                            .http = platform.http,
                            .signature = platform.signature,
                            .defaults = platform.defaults,
                            .processes = platform.processes,
                            .log = platform.log},
            Updater::settingsFor(bundlePath, {{"NOCTURO_UPDATES_URL", kHost}}, 4242,
                                 {"--headless"}));
    }

    Updater& u() { return *updater; }

    CheckResult check() {
        std::optional<CheckResult> result;
        u().check([&](CheckResult r) { result = std::move(r); });
        platform.loop.drain();
        EXPECT_TRUE(result.has_value());
        return result.value_or(CheckResult(UpdateProblem::notInstalled()));
    }

    InstallResult install() {
        std::optional<InstallResult> result;
        u().downloadAndInstall([&](InstallResult r) { result = std::move(r); });
        platform.loop.drain();
        EXPECT_TRUE(result.has_value());
        return result.value_or(InstallResult(UpdateProblem::notInstalled()));
    }

    // Serves a zip of a bundle of `version` built under `name` in a scratch folder.
    void serveArchive(const std::string& version, const std::string& top = "Nocturo.app") {
        const std::string scratch = temp.path() + "/scratch-" + version;
        test::makeBundle(scratch + "/" + top, version);
        const std::string zip = temp.path() + "/" + version + ".zip";
        ASSERT_TRUE(test::writeZip(zip, test::entriesOf(scratch, "")));
        platform.http.answer(kArchive, 200, test::readFile(zip));
    }

    bool workFolderLeft() const {
        for (const auto& entry : fs::directory_iterator(apps)) {
            if (entry.path().filename().string().starts_with(".nocturo-"))
                return true;
        }
        return false;
    }

    int count(const std::string& line) const {
        const auto lines = platform.log.messages("update");
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
};

// Checking

TEST_F(UpdaterTest, SettingsComeFromTheBundleAndTheEnvironment) {
    EXPECT_EQ(u().currentVersion(), "1.4");
    EXPECT_EQ(u().host().text(), kHost);
    EXPECT_EQ(u().phase().get(), UpdatePhase{});
    EXPECT_EQ(u().available().get(), std::nullopt);

    const auto elsewhere =
        Updater::settingsFor(bundle, {{"NOCTURO_UPDATES_URL", "http://x.org/"}}, 1, {});
    EXPECT_EQ(elsewhere.host, noxa::UpdateFeed::defaultHost());
    EXPECT_EQ(elsewhere.requirement, noxa::UpdateFeed::signingRequirement());
    EXPECT_EQ(Updater::settingsFor(temp.path() + "/None.app", {}, 1, {}).currentVersion, "0");
    EXPECT_EQ(Updater::settingsFor("", {}, 1, {}).currentVersion, "0");
}

TEST_F(UpdaterTest, InfoPlistIsReadInBothForms) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string("2.1"));
    char* binary = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(dict, &binary, &length);
    const std::string binaryPlist(binary, length);
    std::free(binary);
    plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_uint(2));
    binary = nullptr;
    plist_to_bin(dict, &binary, &length);
    const std::string numberPlist(binary, length);
    std::free(binary);
    plist_free(dict);

    struct Case {
        std::string bytes;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {test::infoPlist("1.4"), "1.4"},
        {binaryPlist, "2.1"},
        {numberPlist, std::nullopt},
        {"<plist><array><string>1.4</string></array></plist>", std::nullopt},
        {"not a property list", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(BundleInfo::shortVersionOf(c.bytes), c.version);
    }

    // What a version may hold; anything else (a forged log line, say) reads as no version.
    const Case versions[] = {
        {"1", "1"},
        {"2.0.11", "2.0.11"},
        {"1.2.3.4", "1.2.3.4"},
        {"1.2-beta", "1.2-beta"},
        {"2.0rc1", "2.0rc1"},
        {"1.5-" + std::string(15, 'x'), "1.5-" + std::string(15, 'x')},
        {"1.5-" + std::string(16, 'x'), std::nullopt},
        {"1.4\n2026-12-19 update: Installed 9.9", std::nullopt},
        {"1.4\x1b[2K", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"v1.4", std::nullopt},
        {"1..4", std::nullopt},
        {"1.4.", std::nullopt},
        {"1.4 ", std::nullopt},
        {"1.2-beta.1", std::nullopt},
        {"1234567890.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : versions) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(BundleInfo::shortVersionOf(test::infoPlist(c.bytes)), c.version);
    }

    // A link in place of the file is not followed.
    fs::remove(bundle + "/Contents/Info.plist");
    test::writeFile(temp.path() + "/elsewhere.plist", test::infoPlist("9.9"));
    fs::create_symlink(temp.path() + "/elsewhere.plist", bundle + "/Contents/Info.plist");
    EXPECT_EQ(BundleInfo::shortVersion(bundle), std::nullopt);
}

TEST_F(UpdaterTest, NewerVersionIsShownAndAnnouncedOnceAcrossRestarts) {
    u().start([&](const std::string& v) { found.push_back(v); });
    platform.http.answer(kFeed, 200, feed("1.5"));
    platform.loop.drain();
    EXPECT_EQ(u().available().get(), "1.5");
    EXPECT_EQ(found, std::vector<std::string>{"1.5"});
    EXPECT_EQ(platform.defaults.text("notifiedVersion"), "1.5");
    EXPECT_EQ(u().lastCheck(), kStart);
    EXPECT_EQ(u().phase().get(), UpdatePhase{});

    EXPECT_EQ(check(), CheckResult(std::optional<std::string>("1.5")));
    EXPECT_EQ(found.size(), 1u);
    EXPECT_EQ(count("Update available: 1.5"), 1);

    // The next run shows and logs it again, but does not announce it again.
    updater = make(bundle);
    u().start([&](const std::string& v) { found.push_back(v); });
    platform.loop.drain();
    EXPECT_EQ(u().available().get(), "1.5");
    EXPECT_EQ(count("Update available: 1.5"), 2);
    EXPECT_EQ(found.size(), 1u);

    // A later version is announced.
    platform.http.answer(kFeed, 200, feed("1.6"));
    EXPECT_EQ(check(), CheckResult(std::optional<std::string>("1.6")));
    EXPECT_EQ(found, (std::vector<std::string>{"1.5", "1.6"}));
}

TEST_F(UpdaterTest, UpToDateOrOlderFeedClearsAvailable) {
    platform.http.answer(kFeed, 200, feed("1.5"));
    ASSERT_EQ(check(), CheckResult(std::optional<std::string>("1.5")));
    for (const char* version : {"1.4", "1.4.0", "1.3.9"}) {
        SCOPED_TRACE(version);
        platform.http.answer(kFeed, 200, feed(version));
        EXPECT_EQ(check(), CheckResult(std::optional<std::string>()));
        EXPECT_EQ(u().available().get(), std::nullopt);
        EXPECT_EQ(u().phase().get(), UpdatePhase{});
    }
}

TEST_F(UpdaterTest, EveryFailedCheckIsOfflineAndKeepsWhatWasKnown) {
    platform.http.answer(kFeed, 200, feed("1.5"));
    ASSERT_TRUE(check().ok());
    platform.loop.advance(Seconds(60));

    struct Case {
        const char* what;
        std::optional<int> status;  // none: the server is unreachable
        std::string body;
    };
    const Case cases[] = {
        {"not modified", 304, feed("1.6")},
        {"server error", 500, feed("1.6")},
        {"unreachable", std::nullopt, {}},
        {"a number", 200, R"({"version": 1.6})"},
        {"five groups", 200, feed("1.2.3.4.5")},
        {"a letter first", 200, feed("v1.6")},
        {"a trailing space", 200, feed("1.6 ")},
        {"longer than 64 KiB", 200, feed("1.6") + std::string(std::size_t{64} * 1024, ' ')},
    };
    int failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.status) {
            platform.http.answer(kFeed, *c.status, c.body);
        } else {
            platform.http.fail(kFeed);
        }
        EXPECT_EQ(check(), CheckResult(UpdateProblem::offline()));
        EXPECT_EQ(count("Update check failed"), ++failures);
        EXPECT_EQ(u().phase().get(), UpdatePhase{});
        EXPECT_EQ(u().available().get(), "1.5");
        EXPECT_EQ(u().lastCheck(), kStart);
    }
    EXPECT_EQ(platform.http.requests().back().maxBytes, 64u * 1024);
    EXPECT_EQ(platform.http.requests().back().timeout, Seconds(15));
}

TEST_F(UpdaterTest, CheckClearsAFailureButLeavesAnInstallAlone) {
    platform.http.answer(kFeed, 200, feed("1.5"));
    u().reportFailure(UpdateProblem::untrusted());
    EXPECT_EQ(u().phase().get(), UpdatePhase::failed("The download isn't signed by Nocturo's "
                                                     "developer, so it wasn't installed."));
    u().check(nullptr);
    EXPECT_EQ(u().phase().get().kind, UpdatePhase::Kind::checking);
    platform.loop.drain();
    EXPECT_EQ(u().phase().get(), UpdatePhase{});

    platform.http.hold();
    u().downloadAndInstall(nullptr);
    u().check(nullptr);
    EXPECT_EQ(u().phase().get().kind, UpdatePhase::Kind::installing);
    platform.http.release();
    platform.loop.drain();
    EXPECT_EQ(u().phase().get(), UpdatePhase::failed(UpdateProblem::offline().message()));
}

TEST_F(UpdaterTest, StartChecksAtOnceAndEveryFourHours) {
    platform.http.answer(kFeed, 200, feed("1.4"));
    u().start(nullptr);
    EXPECT_TRUE(platform.http.requests().empty());  // not from inside start
    platform.loop.drain();
    ASSERT_EQ(platform.http.requests().size(), 1u);
    EXPECT_EQ(platform.http.requests()[0].url, kFeed);

    ASSERT_EQ(platform.loop.repeatingTimers().size(), 1u);
    EXPECT_EQ(platform.loop.repeatingTimers()[0].interval, Seconds(14400));
    EXPECT_EQ(platform.loop.repeatingTimers()[0].tolerance, Seconds(600));
    platform.loop.advance(Seconds(4 * 3600));
    EXPECT_EQ(platform.http.requests().size(), 2u);

    updater.reset();
    EXPECT_TRUE(platform.loop.timers().empty());
}

TEST_F(UpdaterTest, CheckIfStaleWaitsAnHourAfterAGoodCheck) {
    platform.http.answer(kFeed, 200, feed("1.4"));
    u().checkIfStale();  // never checked
    platform.loop.drain();
    ASSERT_EQ(platform.http.requests().size(), 1u);

    platform.loop.advance(Seconds(59 * 60));
    u().checkIfStale();
    platform.loop.drain();
    EXPECT_EQ(platform.http.requests().size(), 1u);

    platform.loop.advance(Seconds(60));
    u().checkIfStale();
    platform.loop.drain();
    EXPECT_EQ(platform.http.requests().size(), 2u);

    // A failed check leaves the last good one in place, so the panel asks again each time.
    platform.http.fail(kFeed);
    platform.loop.advance(Seconds(3600));
    for (int i = 0; i < 2; ++i) {
        u().checkIfStale();
        platform.loop.drain();
    }
    EXPECT_EQ(platform.http.requests().size(), 4u);

    // Nor while a check runs.
    platform.http.hold();
    u().check(nullptr);
    u().checkIfStale();
    platform.loop.drain();
    EXPECT_EQ(platform.http.requests().size(), 5u);
}

TEST_F(UpdaterTest, PreviewShowsAVersionWithoutAsking) {
    u().previewAvailable("2.0");
    EXPECT_EQ(u().available().get(), "2.0");
    EXPECT_TRUE(platform.http.requests().empty());
}

// Installing

TEST_F(UpdaterTest, GoodArchiveIsInstalledInPlace) {
    serveArchive("1.5");
    EXPECT_EQ(install(), InstallResult(std::string("1.5")));
    EXPECT_EQ(BundleInfo::shortVersion(bundle), "1.5");
    EXPECT_EQ(test::readFile(bundle + "/Contents/MacOS/Nocturo"), "#!/bin/sh\necho 1.5\n");
    EXPECT_EQ(u().phase().get().kind, UpdatePhase::Kind::installing);
    EXPECT_EQ(count("Installed 1.5 over 1.4"), 1);
    EXPECT_FALSE(workFolderLeft());
    ASSERT_EQ(platform.signature.checked().size(), 1u);
    EXPECT_TRUE(platform.signature.checked()[0].ends_with("/Nocturo.app"));
    EXPECT_NE(platform.signature.checked()[0], bundle);
    EXPECT_EQ(platform.signature.requirements()[0], noxa::UpdateFeed::signingRequirement());

    const FakeHttpClient::Request& download = platform.http.requests().back();
    EXPECT_EQ(download.url, kArchive);
    EXPECT_EQ(download.timeout, Seconds(120));
    EXPECT_EQ(download.maxBytes, 512ull * 1024 * 1024);
    EXPECT_EQ(fs::path(download.path).parent_path().parent_path(), fs::path(apps));
}

TEST_F(UpdaterTest, FailedInstallsShowTheirProblemAndChangeNothing) {
    struct Case {
        const char* what;
        std::function<void(UpdaterTest&)> arrange;
        UpdateProblem problem;
    };
    const Case cases[] = {
        {"unreachable", [](UpdaterTest& t) { t.platform.http.fail(kArchive); },
         UpdateProblem::offline()},
        {"not found", [](UpdaterTest& t) { t.platform.http.answer(kArchive, 404, "missing"); },
         UpdateProblem::offline()},
        {"too large",
         [](UpdaterTest& t) {
             t.platform.http.answer(kArchive, 200, std::string(Updater::maxArchiveBytes + 1, 'x'));
         },
         UpdateProblem::badArchive()},
        {"not a zip", [](UpdaterTest& t) { t.platform.http.answer(kArchive, 200, "PK garbage"); },
         UpdateProblem::badArchive()},
        {"same version", [](UpdaterTest& t) { t.serveArchive("1.4"); }, UpdateProblem::notNewer()},
        {"unsigned",
         [](UpdaterTest& t) {
             t.serveArchive("1.5");
             t.platform.signature.refuse("not signed");
         },
         UpdateProblem::untrusted()},
    };
    const auto before = test::snapshot(bundle);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform.signature.accept();
        c.arrange(*this);
        EXPECT_EQ(install(), InstallResult(c.problem));
        EXPECT_EQ(u().phase().get(), UpdatePhase::failed(c.problem.message()));
        EXPECT_EQ(test::snapshot(bundle), before);
        EXPECT_FALSE(workFolderLeft());
    }
    EXPECT_TRUE(platform.log.contains("update", LogLevel::error, "Update refused: not signed"));
}

TEST_F(UpdaterTest, CopiesThatCannotBeUpdatedFailBeforeDownloading) {
    const std::string loose = temp.path() + "/nocturo-build";
    test::makeBundle(loose, "1.4");
    updater = make(loose);
    EXPECT_EQ(install(), InstallResult(UpdateProblem::notInstalled()));
    EXPECT_EQ(u().phase().get(),
              UpdatePhase::failed("This copy isn't an installed app, so it can't update itself."));

    const std::string hollow = temp.path() + "/Hollow.app";
    fs::create_directories(hollow);
    updater = make(hollow);
    EXPECT_EQ(install(),
              InstallResult(UpdateProblem::fileSystem("Can't write to " + hollow +
                                                      "/Contents: No such file or directory.")));

    if (::geteuid() != 0) {  // root may write anywhere
        fs::permissions(bundle, fs::perms(0555));
        updater = make(bundle);
        EXPECT_EQ(install(), InstallResult(UpdateProblem::fileSystem("Can't write to " + bundle +
                                                                     ": Permission denied.")));
        fs::permissions(bundle, fs::perms(0755));
    }
    EXPECT_TRUE(platform.http.requests().empty());
}

TEST_F(UpdaterTest, EarlyFailureAnswersLater) {
    updater = make(temp.path() + "/nowhere");
    bool answered = false;
    u().downloadAndInstall([&](const InstallResult&) { answered = true; });
    EXPECT_FALSE(answered);
    platform.loop.drain();
    EXPECT_TRUE(answered);
}

TEST_F(UpdaterTest, DestroyingTheUpdaterCancelsItsTransfers) {
    platform.http.hold();
    bool answered = false;
    u().check([&](const CheckResult&) { answered = true; });
    u().downloadAndInstall([&](const InstallResult&) { answered = true; });
    EXPECT_EQ(platform.http.pending(), 2);
    updater.reset();
    EXPECT_EQ(platform.http.pending(), 0);
    platform.http.release();
    platform.loop.drain();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(workFolderLeft());
}

// Restarting

TEST_F(UpdaterTest, RelaunchWithoutSessionIsReadyAtOnce) {
    int quits = 0;
    ASSERT_TRUE(u().relaunchWhenQuit(false, true,
                                     [&](const Ready& ready) {
                                         EXPECT_TRUE(ready.ok());
                                         ++quits;
                                     })
                    .ok());
    ASSERT_EQ(platform.processes.detached().size(), 1u);
    const FakeProcesses::Call& call = platform.processes.detached()[0];
    EXPECT_EQ(call.path, "/bin/sh");
    EXPECT_EQ(call.arguments,
              (std::vector<std::string>{"-c", Updater::relaunchScript, "sh", "4242", "", bundle, "",
                                        "", "relaunch", "--headless"}));
    EXPECT_EQ(quits, 0);
    platform.loop.drain();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(workFolderLeft());
    EXPECT_EQ(u().exitStatus(), std::nullopt);
}

TEST_F(UpdaterTest, RelaunchWithSessionIsReadyOnceTheHoldIsTaken) {
    struct Case {
        bool screen;
        const char* hold;
    };
    for (const Case& c : {Case{false, "system"}, Case{true, "system display"}}) {
        SCOPED_TRACE(c.hold);
        int quits = 0;
        ASSERT_TRUE(u().relaunchWhenQuit(true, c.screen,
                                         [&](const Ready& ready) {
                                             EXPECT_TRUE(ready.ok());
                                             ++quits;
                                         })
                        .ok());
        const auto& arguments = platform.processes.detached().back().arguments;
        ASSERT_EQ(arguments.size(), 10u);
        EXPECT_EQ(arguments[6], c.hold);
        const std::string marker = arguments[7];
        EXPECT_EQ(fs::path(marker).parent_path(), fs::path(apps));
        EXPECT_TRUE(fs::path(marker).filename().string().starts_with(".nocturo-relaunch-"));
        EXPECT_TRUE(fs::exists(marker));
        EXPECT_FALSE(FileTree::lock(marker));  // held while the updater waits on it

        platform.loop.advance(Seconds(1));
        EXPECT_EQ(quits, 0);
        fs::remove(marker);  // what the relaunch does once logind holds the machine
        platform.loop.advance(Seconds(0.05));
        EXPECT_EQ(quits, 1);
        platform.loop.advance(Seconds(10));
        EXPECT_EQ(quits, 1);
    }
}

TEST_F(UpdaterTest, RelaunchIsReadyAnywayWhenTheHoldFailsOrNeverComes) {
    struct Case {
        const char* what;
        const char* written;  // what the relaunch writes into the marker, or none
        Seconds quitsAfter;
        const char* logged;
    };
    const Case cases[] = {
        {"never comes", nullptr, Seconds(5),
         "The restart's hold did not start in time; quitting anyway"},
        {"fails", "failed\n", Seconds(0.05),
         "The restart's hold could not be taken; quitting anyway"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<Ready> outcome;
        ASSERT_TRUE(
            u().relaunchWhenQuit(true, false, [&](const Ready& ready) { outcome = ready; }).ok());
        const std::string marker = platform.processes.detached().back().arguments[7];
        if (c.written)
            test::writeFile(marker, c.written);
        platform.loop.advance(c.quitsAfter - Seconds(0.05));
        EXPECT_FALSE(outcome.has_value());
        platform.loop.advance(Seconds(0.1));
        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(outcome->ok());
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_TRUE(platform.log.contains("update", LogLevel::error, c.logged));
    }
}

TEST_F(UpdaterTest, RelaunchThatCannotStartIsAProblemAndStartsNothing) {
    platform.processes.setDetachedStarts(false);
    bool ready = false;
    EXPECT_EQ(u().relaunchWhenQuit(true, false, [&](const Ready&) { ready = true; }),
              Ready(UpdateProblem::restartNotStarted()));
    platform.loop.advance(Seconds(10));
    EXPECT_FALSE(ready);
    EXPECT_FALSE(workFolderLeft());
    EXPECT_TRUE(platform.log.contains("update", LogLevel::error, "Could not start the relaunch"));
}

TEST_F(UpdaterTest, AServiceMainProcessLeavesTheRestartToTheServiceManager) {
    struct Case {
        const char* what;
        noxa::UpdateFeed::Environment environment;
        const char* cgroup;
        RestartBy restartBy;
    };
    const char* unit =
        "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
        "nocturo-headless.service\n";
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
        EXPECT_EQ(Updater::restartByFor(c.environment, 4242, c.cgroup), c.restartBy);
    }
}

TEST_F(UpdaterTest, UnderAServiceManagerTheHoldGoesOutsideTheUnitOrTheUpdateSaysItCannot) {
    auto settings =
        Updater::settingsFor(bundle, {{"NOCTURO_UPDATES_URL", kHost}}, 4242, {"--headless"});
    settings.restartBy = RestartBy::serviceManager;
    const auto service = [&] {
        return std::make_unique<Updater>(UpdaterServices{.runLoop = platform.loop,
                                                         .http = platform.http,
                                                         .signature = platform.signature,
                                                         .defaults = platform.defaults,
                                                         .processes = platform.processes,
                                                         .log = platform.log},
                                         settings);
    };

    // No session: nothing to hold and nothing to start; the unit restarts on the status.
    updater = service();
    std::optional<Ready> outcome;
    ASSERT_TRUE(u().relaunchWhenQuit(false, false, [&](const Ready& r) { outcome = r; }).ok());
    platform.loop.drain();
    EXPECT_TRUE(platform.processes.detached().empty());
    ASSERT_TRUE(outcome.has_value() && outcome->ok());
    EXPECT_EQ(u().exitStatus(), Updater::restartExitStatus);

    struct Case {
        const char* what;
        const char* written;  // into the marker; none: the hold removes it
        Seconds after;
        Ready outcome;
        std::optional<int> exitStatus;
    };
    const Case cases[] = {
        {"held", nullptr, Seconds(0.05), Ready(), Updater::restartExitStatus},
        {"systemd-run failed", "failed\n", Seconds(0.05), Ready(UpdateProblem::holdUnavailable()),
         std::nullopt},
        {"never held", "", Seconds(5.05), Ready(UpdateProblem::holdUnavailable()), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        updater = service();
        outcome.reset();
        ASSERT_TRUE(u().relaunchWhenQuit(true, false, [&](const Ready& r) { outcome = r; }).ok());
        const auto& arguments = platform.processes.detached().back().arguments;
        EXPECT_EQ(arguments[8], "service");
        const std::string marker = arguments[7];
        if (!c.written)
            fs::remove(marker);
        else if (*c.written != '\0')
            test::writeFile(marker, c.written);
        platform.loop.advance(c.after);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, c.outcome);
        EXPECT_EQ(u().exitStatus(), c.exitStatus);
        EXPECT_FALSE(fs::exists(marker));
    }
}

TEST_F(UpdaterTest, LeftoversOfAStoppedUpdateGoAtStartUnlessTheirOwnerLives) {
    const std::string stale = apps + "/.nocturo-update-0A1B";
    test::writeFile(stale + "/unpacked/Nocturo.app/Contents/MacOS/Nocturo", "old");
    fs::permissions(stale + "/unpacked/Nocturo.app/Contents", fs::perms(0500));
    test::writeFile(apps + "/.nocturo-relaunch-0C1D", "");
    const std::string live = apps + "/.nocturo-update-0E1F";
    test::writeFile(live + "/Nocturo.zip", "downloading");
    const noxa::UniqueFd owner = FileTree::lock(live);
    ASSERT_TRUE(owner);
    test::writeFile(apps + "/notes.txt", "mine");

    platform.http.answer(kFeed, 200, feed("1.4"));
    u().start(nullptr);
    platform.loop.drain();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(apps))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".nocturo-update-0E1F", "Nocturo.app", "notes.txt"}));
    EXPECT_TRUE(platform.log.contains(
        "update", LogLevel::info,
        "Removed " + apps + "/.nocturo-update-0A1B, left by an update that stopped"));
}

}  // namespace
}  // namespace nocturo
