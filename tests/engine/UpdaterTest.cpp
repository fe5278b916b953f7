/*
 * Exercises the updater from the version check to the restart, with fakes for the network,
 * signature check, bundle exchange, relauncher and run loop, but with real bundles and zip files
 * in a temporary folder. A check reads the feed; an install reads it too, then downloads the
 * archive, unpacks it beside the installed app, has its signature checked and exchanges the
 * contents. A restart is a separate step that follows an install and either leads to a quit or
 * ends the update. Answers arrive through the run loop, so tests drain it before they look at
 * results, and hold the network when they need to see a step in progress.
 */
#include "engine/Updater.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <filesystem>

#include "engine/BundleInfo.h"
#include "engine/FileTree.h"
#include "platform/fake/FakePlatform.h"
#include "tests/engine/TestSupport.h"
#include "tests/support/UpdateFiles.h"

namespace nocturo {
namespace {

using noxa::Seconds;
using test::kStart;
namespace fs = std::filesystem;

// The fake network answers by exact URL, so the feed and archive addresses below must be the ones
// the updater forms from this host.
constexpr const char* kHost = "http://127.0.0.1:8731/";
constexpr const char* kFeed = "http://127.0.0.1:8731/latest.json";
constexpr const char* kArchive = "http://127.0.0.1:8731/Nocturo.zip";

// Used both as the fault given to the fake exchange and as the expected result, which shows that
// the problem is passed on unchanged.
const UpdateProblem kNotReplaced =
    UpdateProblem::fileSystem("Can't replace /Applications/Nocturo.app/Contents: Busy.");

using InstallResult = noxa::Result<std::string, UpdateProblem>;
using Ready = noxa::Status<UpdateProblem>;

// Puts the version in quotes. A feed whose version is a bare number has to be written out by hand,
// as one failing case does.
std::string feed(const std::string& version) {
    return R"({"version": ")" + version + R"("})";
}

struct UpdaterTest : testing::Test {
    test::TempDir temp;
    std::string apps = temp.path() + "/Applications";
    std::string bundle = apps + "/Nocturo.app";
    FakePlatform platform{kStart};
    std::vector<std::string> found;
    // Declared last so that it is destroyed first: it holds services from platform, and its
    // callbacks write to found.
    std::unique_ptr<Updater> updater;

    UpdaterTest() {
        // The bundle has to exist before the updater is made, because the current version is read
        // from it while the settings are put together.
        test::makeBundle(bundle, "1.4");
        updater = make(bundle);
    }

    std::unique_ptr<Updater> make(const std::string& bundlePath) {
        // Calling this again stands for the app's next run: a new updater over the same defaults,
        // log and files. The designated initializers have to follow the order in which the fields
        // are declared.
        return std::make_unique<Updater>(
            UpdaterServices{.runLoop = platform.loop,
                            .http = platform.http,
                            .signature = platform.signature,
                            .swap = platform.bundleSwap,
                            .relauncher = platform.relauncher,
                            .defaults = platform.defaults,
                            .log = platform.log},
            Updater::settingsFor(bundlePath, {{"NOCTURO_UPDATES_URL", kHost}}));
    }

    Updater& u() { return *updater; }

    // A check of the updater's own, unless the last good one is less than an hour old.
    void checkNow() {
        u().checkIfStale();
        platform.loop.drain();
    }

    InstallResult install() {
        std::optional<InstallResult> result;
        u().install([&](InstallResult r) { result = std::move(r); });
        platform.loop.drain();
        EXPECT_TRUE(result.has_value());
        return result.value_or(InstallResult(UpdateProblem::notInstalled()));
    }

    // Serves a zip of a bundle of `version` built under `name` in a scratch folder.
    void serveArchive(const std::string& version, const std::string& top = "Nocturo.app") {
        const std::string scratch = temp.path() + "/scratch-" + version;
        test::makeBundle(scratch + "/" + top, version);
        const std::string zip = temp.path() + "/" + version + ".zip";
        // ASSERT_TRUE in a helper leaves just the helper, so after a failure here the test
        // continues without a served archive.
        ASSERT_TRUE(test::writeZip(zip, test::entriesOf(scratch, "")));
        platform.http.answer(kArchive, 200, test::readFile(zip));
    }

    bool workFolderLeft() const {
        // Looks at the direct children of the Applications folder, where updates put their work
        // folders, and matches by prefix because the rest of the name varies.
        for (const auto& entry : fs::directory_iterator(apps)) {
            if (entry.path().filename().string().starts_with(".nocturo-"))
                return true;
        }
        return false;
    }

    // Counts whole lines that match exactly, so a repeated message can be told from one logged
    // once.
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

    // The override is honoured for the loopback address but not for this outside host, where the
    // default is used. The environment therefore can't point updates at a server elsewhere.
    const auto elsewhere = Updater::settingsFor(bundle, {{"NOCTURO_UPDATES_URL", "http://x.org/"}});
    EXPECT_EQ(elsewhere.host, noxa::UpdateFeed::defaultHost());
    EXPECT_EQ(elsewhere.requirement, noxa::UpdateFeed::signingRequirement());
    // A bundle that is missing or has no path reads as version "0" instead of failing.
    EXPECT_EQ(Updater::settingsFor(temp.path() + "/None.app", {}).currentVersion, "0");
    EXPECT_EQ(Updater::settingsFor("", {}).currentVersion, "0");
}

TEST_F(UpdaterTest, InfoPlistIsReadInBothForms) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string("2.1"));
    char* binary = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(dict, &binary, &length);
    // Copied with its length, since a binary property list can contain zero bytes. plist_to_bin
    // allocates the buffer, so it is freed once copied.
    const std::string binaryPlist(binary, length);
    std::free(binary);
    // Replaces the text under the same key with a number. The property list is still well formed,
    // but a version that isn't text has to read as none.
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
    // The accepted and refused rows mark the limits: up to four groups of digits, starting with a
    // digit, and an optional suffix of at most 15 letters or digits after the hyphen. A 16th
    // character, a fifth group or a first group of ten digits gives no version.
    for (const Case& c : versions) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(BundleInfo::shortVersionOf(test::infoPlist(c.bytes)), c.version);
    }

    // A link in place of the file is not followed.
    fs::remove(bundle + "/Contents/Info.plist");
    test::writeFile(temp.path() + "/elsewhere.plist", test::infoPlist("9.9"));
    fs::create_symlink(temp.path() + "/elsewhere.plist", bundle + "/Contents/Info.plist");
    // Following the link would give 9.9.
    EXPECT_EQ(BundleInfo::shortVersion(bundle), std::nullopt);
}

TEST_F(UpdaterTest, NewerVersionIsShownAndAnnouncedOnceAcrossRestarts) {
    u().start([&](const std::string& v) { found.push_back(v); });
    // The answer can be set up after start, because the first check isn't sent until the loop
    // runs.
    platform.http.answer(kFeed, 200, feed("1.5"));
    platform.loop.drain();
    EXPECT_EQ(u().available().get(), "1.5");
    EXPECT_EQ(found, std::vector<std::string>{"1.5"});
    // The announced version is kept in the defaults, which outlive the updater. That is what keeps
    // the next run from announcing 1.5 a second time.
    EXPECT_EQ(platform.defaults.text("notifiedVersion"), "1.5");
    EXPECT_EQ(u().lastCheck(), kStart);
    EXPECT_EQ(u().phase().get(), UpdatePhase{});

    // Without this step checkNow would send nothing, as the last good check would still be fresh.
    platform.loop.advance(Updater::staleAfter);
    checkNow();
    EXPECT_EQ(u().available().get(), "1.5");
    EXPECT_EQ(found.size(), 1u);
    // The second check found the same version, so it adds no log line. Within one run a version is
    // logged when it first becomes available.
    EXPECT_EQ(count("Update available: 1.5"), 1);

    // The next run shows and logs it again, but does not announce it again.
    updater = make(bundle);
    // The new updater starts with nothing available, so 1.5 is logged again, while the stored
    // version holds back the callback.
    u().start([&](const std::string& v) { found.push_back(v); });
    platform.loop.drain();
    EXPECT_EQ(u().available().get(), "1.5");
    EXPECT_EQ(count("Update available: 1.5"), 2);
    EXPECT_EQ(found.size(), 1u);

    // A later version is announced.
    platform.http.answer(kFeed, 200, feed("1.6"));
    platform.loop.advance(Updater::staleAfter);
    checkNow();
    EXPECT_EQ(u().available().get(), "1.6");
    EXPECT_EQ(found, (std::vector<std::string>{"1.5", "1.6"}));
}

TEST_F(UpdaterTest, UpToDateOrOlderFeedClearsAvailable) {
    platform.http.answer(kFeed, 200, feed("1.5"));
    checkNow();
    ASSERT_EQ(u().available().get(), "1.5");
    // Missing groups count as zero, so 1.4.0 equals the running 1.4, and 1.3.9 is older. Both must
    // clear the 1.5 offered before.
    for (const char* version : {"1.4", "1.4.0", "1.3.9"}) {
        SCOPED_TRACE(version);
        platform.http.answer(kFeed, 200, feed(version));
        platform.loop.advance(Updater::staleAfter);
        checkNow();
        EXPECT_EQ(u().available().get(), std::nullopt);
        EXPECT_EQ(u().phase().get(), UpdatePhase{});
    }

    // An update that finds nothing newer says so, downloads nothing and fails nothing.
    EXPECT_EQ(install(), InstallResult(UpdateProblem::upToDate("1.4")));
    EXPECT_EQ(u().phase().get(), UpdatePhase{});
    // The last request is still the one for the feed, so the archive wasn't asked for.
    EXPECT_EQ(platform.http.requests().back().url, kFeed);
}

TEST_F(UpdaterTest, EveryFailedCheckIsOfflineAndKeepsWhatWasKnown) {
    platform.http.answer(kFeed, 200, feed("1.5"));
    checkNow();
    ASSERT_EQ(u().available().get(), "1.5");
    // One step is enough for the whole table. A failed check doesn't move lastCheck, so the
    // updater stays stale and asks again in the next case.
    platform.loop.advance(Updater::staleAfter);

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
    // Raised by one per case and compared with the log's total, so a case that logs nothing, or
    // logs twice, fails.
    int failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.status) {
            platform.http.answer(kFeed, *c.status, c.body);
        } else {
            platform.http.fail(kFeed);
        }
        checkNow();
        EXPECT_EQ(count("Update check failed"), ++failures);
        EXPECT_EQ(u().phase().get(), UpdatePhase{});
        EXPECT_EQ(u().available().get(), "1.5");
        EXPECT_EQ(u().lastCheck(), kStart);
    }
    // The body limit matches the last case: 64 * 1024 spaces plus the JSON itself is over it,
    // though the JSON would parse.
    EXPECT_EQ(platform.http.requests().back().maxBytes, 64u * 1024);
    EXPECT_EQ(platform.http.requests().back().timeout, Seconds(15));

    // An update whose check fails is offline, and shows it.
    EXPECT_EQ(install(), InstallResult(UpdateProblem::offline()));
    EXPECT_EQ(u().phase().get(), UpdatePhase::failed(UpdateProblem::offline().message()));
}

TEST_F(UpdaterTest, ACheckClearsAFailureButLeavesAnUpdatesStepsAlone) {
    platform.http.answer(kFeed, 200, feed("1.5"));
    serveArchive("1.5");
    platform.signature.refuse("not signed");
    EXPECT_EQ(install(), InstallResult(UpdateProblem::untrusted()));
    EXPECT_EQ(u().phase().get(), UpdatePhase::failed("The download isn't signed by Nocturo's "
                                                     "developer, so it wasn't installed."));
    platform.loop.advance(Updater::staleAfter);
    // With the network held, the check can't finish, so the checking phase stays visible. The old
    // failure is gone as soon as the check begins, not when it succeeds.
    platform.http.hold();
    checkNow();
    EXPECT_EQ(u().phase().get().kind, UpdatePhase::Kind::checking);
    platform.http.release();
    platform.loop.drain();
    EXPECT_EQ(u().phase().get(), UpdatePhase{});

    // The update checks, then installs; the updater's own checks meanwhile change nothing.
    platform.signature.accept();
    platform.http.hold();
    // An empty callback is allowed; the update still runs and its progress can be followed through
    // the phase.
    u().install(nullptr);
    EXPECT_EQ(u().phase().get().kind, UpdatePhase::Kind::checking);
    // Starting asks for a check while the update is in its own checking step. If that check took
    // over the phase, the install's progress would be lost.
    u().start(nullptr);
    platform.loop.drain();
    EXPECT_EQ(u().phase().get().kind, UpdatePhase::Kind::checking);
    platform.http.release();
    platform.loop.drain();
    // The phase stays at installing after the exchange, because an update lasts until its restart.
    EXPECT_EQ(u().phase().get().kind, UpdatePhase::Kind::installing);
    EXPECT_EQ(BundleInfo::shortVersion(bundle), "1.5");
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
    // The interval is four hours, and the tolerance lets the system move the firing by up to ten
    // minutes.
    EXPECT_EQ(platform.loop.repeatingTimers()[0].tolerance, Seconds(600));
    platform.loop.advance(Seconds(4 * 3600));
    EXPECT_EQ(platform.http.requests().size(), 2u);

    // Destroying the updater has to take its timers off the loop, or a later firing would call
    // into an object that is gone.
    updater.reset();
    EXPECT_TRUE(platform.loop.timers().empty());
}

TEST_F(UpdaterTest, CheckIfStaleWaitsAnHourAfterAGoodCheck) {
    platform.http.answer(kFeed, 200, feed("1.4"));
    u().checkIfStale();  // never checked
    platform.loop.drain();
    ASSERT_EQ(platform.http.requests().size(), 1u);

    // 59 minutes after the good check nothing is sent. One more minute makes exactly an hour,
    // which already counts as stale, and the second request goes out.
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
    // Both rounds send a request although no time passes between them, taking the count from 2 to
    // 4.
    for (int i = 0; i < 2; ++i) {
        u().checkIfStale();
        platform.loop.drain();
    }
    EXPECT_EQ(platform.http.requests().size(), 4u);

    // Nor while a check runs,
    platform.http.hold();
    // The first call sends the fifth request and is held; the second finds a check running and
    // sends nothing.
    checkNow();
    checkNow();
    EXPECT_EQ(platform.http.requests().size(), 5u);
    platform.http.release();
    platform.loop.drain();

    // nor while an update runs.
    platform.http.hold();
    // The feed still fails, so the last good check is stale and a check would be due. It is held
    // back by the running update, whose own feed request is the sixth.
    u().install(nullptr);
    checkNow();
    EXPECT_EQ(platform.http.requests().size(), 6u);
}

TEST_F(UpdaterTest, PreviewShowsAVersionWithoutAsking) {
    // Sets the available version directly, so a preview can show an update with no network behind
    // it.
    u().previewAvailable("2.0");
    EXPECT_EQ(u().available().get(), "2.0");
    EXPECT_TRUE(platform.http.requests().empty());
}

// Installing

TEST_F(UpdaterTest, GoodArchiveIsInstalledInPlace) {
    platform.http.answer(kFeed, 200, feed("1.5"));
    serveArchive("1.5");
    EXPECT_EQ(install(), InstallResult(std::string("1.5")));
    EXPECT_EQ(BundleInfo::shortVersion(bundle), "1.5");
    EXPECT_EQ(test::readFile(bundle + "/Contents/MacOS/Nocturo"), "#!/bin/sh\necho 1.5\n");
    EXPECT_EQ(u().phase().get().kind, UpdatePhase::Kind::installing);
    EXPECT_EQ(count("Installed 1.5 over 1.4"), 1);
    EXPECT_FALSE(workFolderLeft());
    // The signature is checked once, on the unpacked copy and not on the installed bundle.
    ASSERT_EQ(platform.signature.checked().size(), 1u);
    EXPECT_TRUE(platform.signature.checked()[0].ends_with("/Nocturo.app"));
    EXPECT_NE(platform.signature.checked()[0], bundle);
    EXPECT_EQ(platform.signature.requirements()[0], noxa::UpdateFeed::signingRequirement());
    ASSERT_EQ(platform.bundleSwap.exchanges().size(), 1u);
    // What is exchanged is the Contents folder inside the bundle, so the .app folder itself stays
    // where it is.
    EXPECT_EQ(platform.bundleSwap.exchanges()[0].first, bundle + "/Contents");

    const FakeHttpClient::Request& download = platform.http.requests().back();
    EXPECT_EQ(download.url, kArchive);
    EXPECT_EQ(download.timeout, Seconds(120));
    EXPECT_EQ(download.maxBytes, 512ull * 1024 * 1024);
    // The archive is saved in a work folder directly under Applications, beside the bundle: one
    // parent up is the work folder, two up is Applications.
    EXPECT_EQ(fs::path(download.path).parent_path().parent_path(), fs::path(apps));
}

TEST_F(UpdaterTest, FailedInstallsShowTheirProblemAndChangeNothing) {
    struct Case {
        const char* what;
        std::function<void(UpdaterTest&)> arrange;
        UpdateProblem problem;
    };
    const Case cases[] = {
        {"feed unreachable", [](UpdaterTest& t) { t.platform.http.fail(kFeed); },
         UpdateProblem::offline()},
        {"unreachable", [](UpdaterTest& t) { t.platform.http.fail(kArchive); },
         UpdateProblem::offline()},
        {"not found", [](UpdaterTest& t) { t.platform.http.answer(kArchive, 404, "missing"); },
         UpdateProblem::offline()},
        {"too large",
         [](UpdaterTest& t) {
             // One byte more than the limit is enough for the archive to be refused as bad.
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
        {"not exchanged",
         [](UpdaterTest& t) {
             t.serveArchive("1.5");
             t.platform.bundleSwap.refuse(kNotReplaced);
         },
         kNotReplaced},
    };
    // Taken before the first case and compared after each one, so a partial change would show in
    // the case that made it.
    const auto before = test::snapshot(bundle);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The feed, signature check and exchange are put back to working before the case breaks
        // one of them. The order matters: the first case overrides this feed answer with a
        // failure.
        platform.http.answer(kFeed, 200, feed("1.5"));
        platform.signature.accept();
        platform.bundleSwap.refuse(std::nullopt);
        c.arrange(*this);
        EXPECT_EQ(install(), InstallResult(c.problem));
        EXPECT_EQ(u().phase().get(), UpdatePhase::failed(c.problem.message()));
        EXPECT_EQ(test::snapshot(bundle), before);
        EXPECT_FALSE(workFolderLeft());
    }
    EXPECT_TRUE(platform.log.contains("update", LogLevel::error, "Update refused: not signed"));
}

TEST_F(UpdaterTest, CopiesThatCannotBeUpdatedFailBeforeDownloading) {
    platform.http.answer(kFeed, 200, feed("1.5"));
    // A folder whose name doesn't end in .app isn't taken for an installed app, even with a
    // complete bundle inside.
    const std::string loose = temp.path() + "/nocturo-build";
    test::makeBundle(loose, "1.4");
    updater = make(loose);
    EXPECT_EQ(install(), InstallResult(UpdateProblem::notInstalled()));
    EXPECT_EQ(u().phase().get(),
              UpdatePhase::failed("This copy isn't an installed app, so it can't update itself."));

    // Named like an app but without a Contents folder, so the update stops at the missing folder,
    // with the system's error text in the problem.
    const std::string hollow = temp.path() + "/Hollow.app";
    fs::create_directories(hollow);
    updater = make(hollow);
    EXPECT_EQ(install(),
              InstallResult(UpdateProblem::fileSystem("Can't write to " + hollow +
                                                      "/Contents: No such file or directory.")));

    if (::geteuid() != 0) {  // root may write anywhere
        // Takes away write permission on the bundle folder. It is given back below so that the
        // temporary folder can be removed afterwards.
        fs::permissions(bundle, fs::perms(0555));
        updater = make(bundle);
        EXPECT_EQ(install(), InstallResult(UpdateProblem::fileSystem("Can't write to " + bundle +
                                                                     ": Permission denied.")));
        fs::permissions(bundle, fs::perms(0755));
    }
    // Two or three updates ran, depending on the user, and all of them stopped before asking for
    // the archive.
    for (const FakeHttpClient::Request& request : platform.http.requests())
        EXPECT_EQ(request.url, kFeed);
}

TEST_F(UpdaterTest, OneUpdateRunsAtATimeAndASecondIsToldSoLater) {
    platform.http.answer(kFeed, 200, feed("1.5"));
    serveArchive("1.5");
    std::optional<InstallResult> first;
    std::optional<InstallResult> second;
    u().install([&](InstallResult r) { first = std::move(r); });
    // The second call is turned down without disturbing the first. Its answer comes through the
    // loop, so a caller needn't expect its callback to run before install returns.
    u().install([&](InstallResult r) { second = std::move(r); });
    EXPECT_FALSE(second.has_value());  // never from inside the call
    platform.loop.drain();
    EXPECT_EQ(first, InstallResult(std::string("1.5")));
    EXPECT_EQ(second, InstallResult(UpdateProblem::alreadyUpdating()));
    EXPECT_EQ(platform.http.requests().size(), 2u);  // one feed, one archive

    // Installed, it waits for its restart: still the one update.
    EXPECT_EQ(install(), InstallResult(UpdateProblem::alreadyUpdating()));
    EXPECT_EQ(u().phase().get().kind, UpdatePhase::Kind::installing);
    EXPECT_EQ(platform.http.requests().size(), 2u);

    // A restart that cannot go on ends it; the next one runs.
    u().restart({.hold = RestartHold::none,
                 .prepare = [] { return Ready(UpdateProblem::sessionNotSaved()); }},
                nullptr);
    platform.loop.drain();
    // The disk now holds 1.5, but this updater still compares with the 1.4 it read when it was
    // made. A feed offering 1.4 is therefore up to date, and getting that answer shows that a new
    // update was let through.
    platform.http.answer(kFeed, 200, feed("1.4"));
    EXPECT_EQ(install(), InstallResult(UpdateProblem::upToDate("1.4")));
}

TEST_F(UpdaterTest, DestroyingTheUpdaterCancelsItsTransfers) {
    platform.http.answer(kFeed, 200, feed("1.5"));
    serveArchive("1.5");
    bool answered = false;
    u().install([&](const InstallResult&) { answered = true; });
    // Set after install has sent its feed request, so that one is still answered. The requests
    // that follow, the download and the updater's own check, are held, which makes two pending.
    platform.http.hold();
    platform.loop.drain();  // the feed answers; the download waits
    u().start(nullptr);
    platform.loop.drain();  // a check of its own waits too
    EXPECT_EQ(platform.http.pending(), 2);
    // Destruction has to withdraw both transfers, drop the callback unanswered and remove the work
    // folder; releasing the network afterwards must reach nobody.
    updater.reset();
    EXPECT_EQ(platform.http.pending(), 0);
    platform.http.release();
    platform.loop.drain();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(workFolderLeft());
}

// Restarting

TEST_F(UpdaterTest, ARestartSavesFirstThenHasThePlatformRestartWithItsHold) {
    platform.http.answer(kFeed, 200, feed("1.5"));
    serveArchive("1.5");
    ASSERT_EQ(install(), InstallResult(std::string("1.5")));
    // One install serves all three restarts, because a successful restart leaves the update in its
    // installing phase.
    for (const RestartHold hold :
         {RestartHold::none, RestartHold::system, RestartHold::systemAndDisplay}) {
        SCOPED_TRACE(static_cast<int>(hold));
        const std::size_t before = platform.relauncher.holds().size();
        int prepared = 0;
        std::optional<Ready> outcome;
        u().restart({.hold = hold,
                     .prepare =
                         [&] {
                             // The platform hasn't been asked to restart yet at this point: saving
                             // has to succeed before anything that leads to a quit begins.
                             EXPECT_EQ(platform.relauncher.holds().size(), before);
                             ++prepared;
                             return Ready();
                         }},
                    [&](const Ready& r) { outcome = r; });
        // Already 1 without draining the loop, so prepare runs inside the restart call itself. The
        // outcome, in contrast, is read after the relauncher lets the app quit and the loop has
        // run.
        EXPECT_EQ(prepared, 1);
        ASSERT_EQ(platform.relauncher.holds().size(), before + 1);
        EXPECT_EQ(platform.relauncher.holds().back(), hold);
        platform.relauncher.letQuit();
        platform.loop.drain();
        EXPECT_EQ(outcome, Ready());
        EXPECT_EQ(u().phase().get().kind, UpdatePhase::Kind::installing);
    }
}

TEST_F(UpdaterTest, ARestartThatCannotGoOnShowsItsProblemAndEndsTheUpdate) {
    struct Case {
        const char* what;
        UpdateProblem problem;
        bool relaunched;  // whether the platform was asked to restart
    };
    const Case cases[] = {
        {"not saved", UpdateProblem::sessionNotSaved(), false},
        {"not started", UpdateProblem::restartNotStarted(), true},
        {"no hold", UpdateProblem::holdUnavailable("the scope tool"), true},
    };
    platform.http.answer(kFeed, 200, feed("1.5"));
    serveArchive("1.5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Installing works again in each round because the previous failed restart ended its
        // update, and the updater still takes itself for 1.4.
        ASSERT_EQ(install(), InstallResult(std::string("1.5")));
        // Set for each case, because the refusal stays on the fake: it is given in the "not
        // started" case and cleared in the other two.
        platform.relauncher.refuse(c.problem.kind() == UpdateProblem::Kind::restartNotStarted
                                       ? std::optional<UpdateProblem>(c.problem)
                                       : std::nullopt);
        const std::size_t before = platform.relauncher.holds().size();
        std::optional<Ready> outcome;
        u().restart({.hold = RestartHold::system,
                     .prepare = [&] { return c.relaunched ? Ready() : Ready(c.problem); }},
                    [&](const Ready& r) { outcome = r; });
        // A restart waits here just in the "no hold" case. The others have failed already, before
        // or while the platform was asked.
        if (platform.relauncher.waiting())
            platform.relauncher.letQuit(c.problem);
        EXPECT_FALSE(outcome.has_value());  // never from inside the call
        platform.loop.drain();
        EXPECT_EQ(outcome, Ready(c.problem));
        // The fake records the hold even when it refuses the restart, so the count grows in both
        // cases that get past prepare.
        EXPECT_EQ(platform.relauncher.holds().size(), before + (c.relaunched ? 1 : 0));
        EXPECT_EQ(u().phase().get(), UpdatePhase::failed(c.problem.message()));
    }
}

TEST_F(UpdaterTest, LeftoversOfAStoppedUpdateGoAtStartUnlessTheirOwnerLives) {
    // A work folder nobody has locked, as an update leaves it when its process ends midway.
    const std::string stale = apps + "/.nocturo-update-0A1B";
    test::writeFile(stale + "/unpacked/Nocturo.app/Contents/MacOS/Nocturo", "old");
    // Without write permission on this folder its contents can't be deleted by an ordinary user,
    // so the removal has to deal with permissions first.
    fs::permissions(stale + "/unpacked/Nocturo.app/Contents", fs::perms(0500));
    test::writeFile(apps + "/" + FakeRelauncher::leftoverPrefix + "0C1D", "");
    const std::string live = apps + "/.nocturo-update-0E1F";
    test::writeFile(live + "/Nocturo.zip", "downloading");
    // Plays the part of an update still running in another process. The lock lasts as long as this
    // descriptor, so it has to stay in scope until the folders have been looked at.
    const noxa::UniqueFd owner = FileTree::lock(live);
    ASSERT_TRUE(owner);
    test::writeFile(apps + "/notes.txt", "mine");

    platform.http.answer(kFeed, 200, feed("1.4"));
    u().start(nullptr);
    platform.loop.drain();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(apps))
        left.push_back(entry.path().filename().string());
    // Directory entries come in no set order. Sorted by character code, the dot comes before
    // capitals and capitals before small letters, which gives the order expected below.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".nocturo-update-0E1F", "Nocturo.app", "notes.txt"}));
    EXPECT_TRUE(platform.log.contains(
        "update", LogLevel::info,
        "Removed " + apps + "/.nocturo-update-0A1B, left by an update that stopped"));
}

}  // namespace
}  // namespace nocturo
