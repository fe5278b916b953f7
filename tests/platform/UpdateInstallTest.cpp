// Installing real archives over a real bundle, with the seal checked by OpenSSL and the bundles
// signed by tools/sign-bundle.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <filesystem>
#include <optional>

#include "engine/BundleInfo.h"
#include "engine/UpdateInstaller.h"
#include "platform/fake/CapturingLog.h"
#include "platform/linux/LinuxBundleSwap.h"
#include "platform/linux/ManifestSignature.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/UpdateFiles.h"

namespace nocturo {
namespace {

namespace fs = std::filesystem;
using test::ZipEntry;

// Each test starts with version 1.4 installed in a temporary Applications folder. The usual path
// is newBundle, sign, zipOf, install. The member order matters: apps and bundle are built from
// temp, which must therefore be initialised before them.
struct UpdateInstallTest : testing::Test {
    TempFolder temp;
    std::string apps = temp.path() + "/Applications";
    std::string bundle = apps + "/Nocturo.app";
    ManifestSignature signature{test::readFile(NOCTURO_TEST_PUBLIC_KEY)};
    // Both the identifier and the team must match the seal; the refusal table changes one at a
    // time.
    noxa::SigningRequirement requirement{"app.nocturo.Nocturo", "NOCTURODEV"};
    LinuxBundleSwap swap;
    CapturingLog log;
    // Numbers the scratch folders and archives from one shared counter, so names don't repeat
    // within a test: new-1, then archive-2.zip.
    int made = 0;

    void SetUp() override { test::makeBundle(bundle, "1.4"); }

    // A new bundle folder `top` of `version` in a fresh scratch folder; gives the scratch folder.
    std::string newBundle(const std::string& version, const std::string& top = "Nocturo.app") {
        std::string scratch = temp.path() + "/new-" + std::to_string(++made);
        test::makeBundle(scratch + "/" + top, version);
        fs::create_directories(scratch + "/" + top + "/Contents/Resources");
        // Gives the bundle a relative link that stays inside Contents, so the accepted archives
        // prove that such links can be sealed and installed.
        fs::create_symlink("../MacOS/Nocturo", scratch + "/" + top + "/Contents/Resources/nocturo");
        return scratch;
    }

    // Static, so that the lambdas in the case table, which don't capture the fixture, can call it.
    // Run it after the last intended change to the bundle, as the seal covers the contents. A tool
    // that can't be started or crashes gives a negative result and so counts as failure too.
    static bool sign(const std::string& app, const char* key = NOCTURO_TEST_PRIVATE_KEY,
                     const QStringList& extra = {}) {
        QStringList arguments{QString::fromUtf8(key), QString::fromStdString(app)};
        arguments += extra;
        return QProcess::execute(QStringLiteral(NOCTURO_SIGN_BUNDLE), arguments) == 0;
    }

    std::string zipOf(const std::vector<ZipEntry>& entries) {
        std::string zip = temp.path() + "/archive-" + std::to_string(++made) + ".zip";
        // EXPECT and not ASSERT, because ASSERT returns without a value and so can't be used in a
        // function that returns one.
        EXPECT_TRUE(test::writeZip(zip, entries));
        return zip;
    }

    // Installs over the bundle with 1.4 as the current version, whatever the bundle holds by then.
    // The work folder belongs to this call and is gone when it returns, so callers can check
    // workFolderLeft() straight afterwards.
    noxa::Result<std::string, UpdateProblem> install(const std::string& zip) {
        auto work = UpdateWorkFolder::create(bundle);
        if (!work)
            return work.error();
        return UpdateInstaller::install(*work, zip, bundle, "1.4", signature, requirement, swap,
                                        log);
    }

    // Looks in the folder that holds the bundle, because that is where UpdateWorkFolder puts its
    // folders.
    bool workFolderLeft() const {
        for (const auto& entry : fs::directory_iterator(apps)) {
            if (entry.path().filename().string().starts_with(".nocturo-update-"))
                return true;
        }
        return false;
    }
};

TEST_F(UpdateInstallTest, SignedNewerArchiveSwapsTheContents) {
    const std::string scratch = newBundle("1.5");
    ASSERT_TRUE(sign(scratch + "/Nocturo.app"));
    // Taken after signing, so that it includes what signing adds to the bundle.
    const auto expected = test::snapshot(scratch + "/Nocturo.app");
    // The outer bundle folder has to keep its own permissions while what is inside it is replaced.
    const fs::file_status bundleBefore = fs::status(bundle);

    EXPECT_EQ(install(zipOf(test::entriesOf(scratch, ""))),
              (noxa::Result<std::string, UpdateProblem>(std::string("1.5"))));
    EXPECT_EQ(BundleInfo::shortVersion(bundle), "1.5");
    EXPECT_EQ(test::snapshot(bundle), expected);
    EXPECT_EQ(fs::status(bundle).permissions(), bundleBefore.permissions());
    EXPECT_TRUE(signature.verify(bundle, requirement).ok());
    EXPECT_FALSE(workFolderLeft());
}

// Each row spoils one thing where it can and leaves the rest valid, so the expected problem points
// to a single check. The loop then confirms that the bundle, its parent folder and the path
// outside are untouched.
TEST_F(UpdateInstallTest, EveryRefusalLeavesTheBundleAsItWas) {
    struct Case {
        const char* what;
        // Makes the archive; `t` builds and signs bundles.
        std::function<std::string(UpdateInstallTest& t)> archive;
        UpdateProblem problem;
    };
    // Where the rows with escaping entries try to write. The loop checks after each row that
    // nothing has appeared there.
    const std::string outside = temp.path() + "/escaped";
    // The expected problems also fix the order of the checks: folder name, Info.plist and size
    // limits give badArchive even without a signature, then comes the version, and the seal is
    // last.
    const Case cases[] = {
        {"wrong top folder",
         [](UpdateInstallTest& t) {
             // Properly signed under its other name, so the folder name is the sole reason to
             // refuse it.
             const std::string s = t.newBundle("1.5", "Other.app");
             EXPECT_TRUE(sign(s + "/Other.app"));
             return t.zipOf(test::entriesOf(s, ""));
         },
         UpdateProblem::badArchive()},
        {"same version, unsigned (the version is checked first)",
         [](UpdateInstallTest& t) { return t.zipOf(test::entriesOf(t.newBundle("1.4"), "")); },
         UpdateProblem::notNewer()},
        {"no Info.plist",
         [](UpdateInstallTest& t) {
             const std::string s = t.newBundle("1.5");
             // The bundle is unsigned as well, but the missing version must be noticed before the
             // seal is looked at.
             fs::remove(s + "/Nocturo.app/Contents/Info.plist");
             return t.zipOf(test::entriesOf(s, ""));
         },
         UpdateProblem::badArchive()},
        {"unsigned",
         [](UpdateInstallTest& t) { return t.zipOf(test::entriesOf(t.newBundle("1.5"), "")); },
         UpdateProblem::untrusted()},
        {"another team's key",
         [](UpdateInstallTest& t) {
             const std::string s = t.newBundle("1.5");
             // The seal is well formed and the contents match it; it was just made with a key
             // other than the one in `signature`.
             EXPECT_TRUE(sign(s + "/Nocturo.app", NOCTURO_OTHER_PRIVATE_KEY));
             return t.zipOf(test::entriesOf(s, ""));
         },
         UpdateProblem::untrusted()},
        {"another bundle identifier",
         [](UpdateInstallTest& t) {
             const std::string s = t.newBundle("1.5");
             // Right key, wrong identifier: a valid signature alone must not be enough.
             EXPECT_TRUE(sign(s + "/Nocturo.app", NOCTURO_TEST_PRIVATE_KEY,
                              {"--identifier", "com.example.Other"}));
             return t.zipOf(test::entriesOf(s, ""));
         },
         UpdateProblem::untrusted()},
        {"another team identifier",
         [](UpdateInstallTest& t) {
             const std::string s = t.newBundle("1.5");
             EXPECT_TRUE(
                 sign(s + "/Nocturo.app", NOCTURO_TEST_PRIVATE_KEY, {"--team", "OTHERTEAM1"}));
             return t.zipOf(test::entriesOf(s, ""));
         },
         UpdateProblem::untrusted()},
        {"a file changed after signing",
         [](UpdateInstallTest& t) {
             const std::string s = t.newBundle("1.5");
             EXPECT_TRUE(sign(s + "/Nocturo.app"));
             // Must come after sign(), or the new text would be sealed along with the rest.
             test::writeFile(s + "/Nocturo.app/Contents/Helpers/noxa", "something else\n");
             return t.zipOf(test::entriesOf(s, ""));
         },
         UpdateProblem::untrusted()},
        {"an extra file",
         [](UpdateInstallTest& t) {
             const std::string s = t.newBundle("1.5");
             EXPECT_TRUE(sign(s + "/Nocturo.app"));
             // The sealed files all still match, so the check also has to look for files that the
             // seal doesn't list.
             test::writeFile(s + "/Nocturo.app/Contents/MacOS/extra", "#!/bin/sh\n");
             return t.zipOf(test::entriesOf(s, ""));
         },
         UpdateProblem::untrusted()},
        {"a listed file missing",
         [](UpdateInstallTest& t) {
             const std::string s = t.newBundle("1.5");
             EXPECT_TRUE(sign(s + "/Nocturo.app"));
             // The reverse of the extra file: a walk over what is present would find nothing
             // wrong, so the list has to be compared with the folder as well.
             fs::remove(s + "/Nocturo.app/Contents/Helpers/noxa");
             return t.zipOf(test::entriesOf(s, ""));
         },
         UpdateProblem::untrusted()},
        {"a link leaving the bundle",
         [](UpdateInstallTest& t) {
             const std::string s = t.newBundle("1.5");
             EXPECT_TRUE(sign(s + "/Nocturo.app"));
             fs::create_symlink("/etc/passwd", s + "/Nocturo.app/Contents/Resources/out");
             return t.zipOf(test::entriesOf(s, ""));
         },
         UpdateProblem::untrusted()},
        {"a listed file swapped for a link",
         [](UpdateInstallTest& t) {
             const std::string s = t.newBundle("1.5");
             EXPECT_TRUE(sign(s + "/Nocturo.app"));
             fs::remove(s + "/Nocturo.app/Contents/Helpers/noxa");
             // The path still leads to a readable file inside the bundle, so a check that followed
             // links would find something there.
             fs::create_symlink("../MacOS/Nocturo", s + "/Nocturo.app/Contents/Helpers/noxa");
             return t.zipOf(test::entriesOf(s, ""));
         },
         UpdateProblem::untrusted()},
        {"a link retargeted inside Contents after signing",
         [](UpdateInstallTest& t) {
             const std::string s = t.newBundle("1.5");
             EXPECT_TRUE(sign(s + "/Nocturo.app"));
             fs::remove(s + "/Nocturo.app/Contents/Resources/nocturo");
             // The old and the new target both exist inside Contents. The refusal shows that the
             // seal covers where a link points and not just that it stays inside.
             fs::create_symlink("../Helpers/noxa", s + "/Nocturo.app/Contents/Resources/nocturo");
             return t.zipOf(test::entriesOf(s, ""));
         },
         UpdateProblem::untrusted()},
        {"folders nested deeper than the seal check goes, though sealed",
         [](UpdateInstallTest& t) {
             const std::string s = t.newBundle("1.5");
             std::string deep = s + "/Nocturo.app/Contents/Resources";
             // Resources is the first level, so maxDepth more folders make one too many. With a
             // limit of 3 this would be Resources/d/d/d, four levels.
             for (int i = 0; i < ManifestSignature::maxDepth; ++i) deep += "/d";
             test::writeFile(deep + "/leaf", "x");
             EXPECT_TRUE(sign(s + "/Nocturo.app"));
             return t.zipOf(test::entriesOf(s, ""));
         },
         UpdateProblem::untrusted()},
        {"a version with a line feed, sealed",
         [](UpdateInstallTest& t) {
             // The seal is good, so the version text itself must be refused. Log lines end at a
             // line feed, so if this were logged as it is, its second half would look like an
             // entry of its own.
             const std::string s = t.newBundle("1.5\nupdate: Installed 9.9 over 1.4");
             EXPECT_TRUE(sign(s + "/Nocturo.app"));
             return t.zipOf(test::entriesOf(s, ""));
         },
         UpdateProblem::badArchive()},
        {"a bomb: far more declared than an archive of its size may hold",
         [](UpdateInstallTest& t) {
             const std::string s = t.newBundle("1.5");
             // 8 MiB of zeros shrink to a tiny part of that in the archive. The headers give the
             // true size, so it can be refused before anything is unpacked.
             test::writeFile(s + "/Nocturo.app/Contents/Resources/zeros",
                             std::string(std::size_t{8} * 1024 * 1024, '\0'));
             return t.zipOf(test::entriesOf(s, ""));
         },
         UpdateProblem::badArchive()},
        {"a bomb whose headers understate what it expands to",
         [](UpdateInstallTest& t) {
             const std::string s = t.newBundle("1.5");
             test::writeFile(s + "/Nocturo.app/Contents/Resources/zeros",
                             std::string(std::size_t{8} * 1024 * 1024, '\0'));
             std::string zip = t.zipOf(test::entriesOf(s, ""));
             // Now the headers no longer give the size away, so the limit has to be applied to the
             // bytes that really come out.
             test::writeFile(zip, test::understateSizes(test::readFile(zip), 10));
             return zip;
         },
         UpdateProblem::badArchive()},
        {"an entry with ..",
         [outside](UpdateInstallTest& t) {
             const std::string s = t.newBundle("1.5");
             EXPECT_TRUE(sign(s + "/Nocturo.app"));
             auto entries = test::entriesOf(s, "");
             // The first .. cancels Nocturo.app and the other three climb above the folder being
             // unpacked into.
             entries.push_back({"Nocturo.app/../../../../escaped", ZipEntry::Kind::file, "x"});
             return t.zipOf(entries);
         },
         UpdateProblem::badArchive()},
        {"an entry with an absolute path",
         [outside](UpdateInstallTest& t) {
             const std::string s = t.newBundle("1.5");
             EXPECT_TRUE(sign(s + "/Nocturo.app"));
             auto entries = test::entriesOf(s, "");
             entries.push_back({outside, ZipEntry::Kind::file, "x"});
             return t.zipOf(entries);
         },
         UpdateProblem::badArchive()},
        {"writing through a link",
         [outside](UpdateInstallTest& t) {
             const std::string s = t.newBundle("1.5");
             EXPECT_TRUE(sign(s + "/Nocturo.app"));
             auto entries = test::entriesOf(s, "");
             // The order of the two entries matters: the link to the parent folder of `outside` is
             // there first, and the file after it would pass through way/ and land exactly on
             // `outside`.
             entries.push_back({"Nocturo.app/Contents/Resources/way", ZipEntry::Kind::symlink,
                                fs::path(outside).parent_path().string()});
             entries.push_back(
                 {"Nocturo.app/Contents/Resources/way/escaped", ZipEntry::Kind::file, "x"});
             return t.zipOf(entries);
         },
         UpdateProblem::badArchive()},
        {"a corrupt zip",
         [](UpdateInstallTest& t) {
             const std::string s = t.newBundle("1.5");
             EXPECT_TRUE(sign(s + "/Nocturo.app"));
             std::string zip = t.zipOf(test::entriesOf(s, ""));
             std::string bytes = test::readFile(zip);
             // Overwrites every seventh byte but spares the first 40 and the last 30. The end
             // record of a zip without a comment takes 22 bytes, so the file still looks like an
             // archive and fails further in.
             for (std::size_t i = 40; i < bytes.size() - 30; i += 7) bytes[i] = '\x5a';
             test::writeFile(zip, bytes);
             return zip;
         },
         UpdateProblem::badArchive()},
        {"not a zip",
         [](UpdateInstallTest& t) {
             std::string zip = t.temp.path() + "/text.zip";
             test::writeFile(zip, "This is not an archive.\n");
             return zip;
         },
         UpdateProblem::badArchive()},
    };
    // Taken once for the whole table, so damage done by one row would also show in the rows after
    // it.
    const auto before = test::snapshot(bundle);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string zip = c.archive(*this);
        EXPECT_EQ(install(zip), (noxa::Result<std::string, UpdateProblem>(c.problem)));
        EXPECT_EQ(test::snapshot(bundle), before);
        EXPECT_FALSE(workFolderLeft());
        EXPECT_FALSE(fs::exists(outside));
    }
}

// Works on one bundle throughout, so each step depends on the state the one before left behind.
TEST_F(UpdateInstallTest, SealCheckSaysWhatDidNotMatch) {
    const std::string s = newBundle("1.5");
    const std::string app = s + "/Nocturo.app";
    EXPECT_EQ(signature.verify(app, requirement), noxa::Status<std::string>("not signed"));
    ASSERT_TRUE(sign(app));
    EXPECT_TRUE(signature.verify(app, requirement).ok());
    EXPECT_EQ(signature.verify(app, {"app.nocturo.Nocturo", "OTHERTEAM1"}),
              noxa::Status<std::string>("sealed by team NOCTURODEV, not OTHERTEAM1"));
    test::writeFile(app + "/Contents/Info.plist", test::infoPlist("1.6"));
    // The path in the message is relative to Contents.
    EXPECT_EQ(signature.verify(app, requirement),
              noxa::Status<std::string>("Info.plist: changed after signing"));
    // Info.plist is still the changed one here, yet the message is about the key: the signature is
    // checked before the files it vouches for.
    EXPECT_EQ(ManifestSignature("not a key").verify(app, requirement),
              noxa::Status<std::string>("not signed by the trusted key"));

    // The walk goes as deep as its bound and no deeper.
    test::writeFile(app + "/Contents/Info.plist", test::infoPlist("1.5"));
    std::string deep = app + "/Contents/Resources";
    std::string sealedPath = "Resources";
    // Starts at 1 because Resources counts as the first level. With a limit of 3 this gives
    // Resources/d/d, exactly three levels.
    for (int i = 1; i < ManifestSignature::maxDepth; ++i) {
        deep += "/d";
        sealedPath += "/d";
    }
    test::writeFile(deep + "/leaf", "x");
    // Signed again because the leaf is new; otherwise it would be refused as unlisted and not tell
    // anything about depth.
    ASSERT_TRUE(sign(app));
    EXPECT_TRUE(signature.verify(app, requirement).ok());
    fs::remove(deep + "/leaf");
    // One level further down, in a bundle whose seal is otherwise valid. The message names the
    // first folder past the limit.
    test::writeFile(deep + "/d/leaf", "x");
    ASSERT_TRUE(sign(app));
    EXPECT_EQ(signature.verify(app, requirement),
              noxa::Status<std::string>(sealedPath + "/d/: folders nested too deeply"));
}

TEST_F(UpdateInstallTest, EntriesKeepTheirPermissionBitsLessSetIdAndSticky) {
    struct Case {
        const char* name;  // under Nocturo.app/Contents
        ZipEntry::Kind kind;
        int archived;
        fs::perms installed;
    };
    // Keeps the lower nine bits: 04755 becomes 0755 and 02711 becomes 0711. Folder names end in a
    // slash here because the archive's entries do, and the loop below compares whole names.
    const Case cases[] = {
        {"MacOS/setuid", ZipEntry::Kind::file, 04755, fs::perms(0755)},
        {"MacOS/setgid", ZipEntry::Kind::file, 02711, fs::perms(0711)},
        {"Resources/read-only", ZipEntry::Kind::file, 0400, fs::perms(0400)},
        {"Resources/private", ZipEntry::Kind::file, 0640, fs::perms(0640)},
        {"Resources/sticky/", ZipEntry::Kind::folder, 01755, fs::perms(0755)},
        {"Resources/closed/", ZipEntry::Kind::folder, 0555, fs::perms(0555)},
    };
    const std::string s = newBundle("1.5");
    const std::string app = s + "/Nocturo.app";
    for (const Case& c : cases) {
        if (c.kind == ZipEntry::Kind::file)
            test::writeFile(app + "/Contents/" + c.name, "x");
        else
            fs::create_directories(app + "/Contents/" + c.name);
    }
    // A folder with mode 0555 refuses new files to ordinary users, so unpacking has to write this
    // one before the folder gets its final mode.
    test::writeFile(app + "/Contents/Resources/closed/inside", "in a read-only folder");
    ASSERT_TRUE(sign(app));
    auto entries = test::entriesOf(s, "");
    for (ZipEntry& entry : entries) {
        for (const Case& c : cases) {
            // The modes are set on the archive entries and not on disk, so the scratch files stay
            // easy to sign and read.
            if (entry.name == std::string("Nocturo.app/Contents/") + c.name)
                entry.mode = c.archived;
        }
    }
    ASSERT_EQ(install(zipOf(entries)),
              (noxa::Result<std::string, UpdateProblem>(std::string("1.5"))));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // symlink_status gives the mode of the item itself and would not follow a link.
        EXPECT_EQ(fs::symlink_status(bundle + "/Contents/" + c.name).permissions(), c.installed);
    }
    EXPECT_EQ(test::readFile(bundle + "/Contents/Resources/closed/inside"),
              "in a read-only folder");
    // The old contents went, read-only folders and all; so does this copy when replaced.
    EXPECT_FALSE(workFolderLeft());
    // Unsigned: 1.6 passes the version check and is stopped at the seal.
    EXPECT_EQ(install(zipOf(test::entriesOf(newBundle("1.6"), ""))).error(),
              UpdateProblem::untrusted());
    EXPECT_FALSE(workFolderLeft());
}

// Calls unpack() directly with small limits, which allows each bound to be tested alone; the other
// limits in a row are wide enough not to interfere.
TEST_F(UpdateInstallTest, UnpackingStopsAtItsBounds) {
    const std::string zeros(std::size_t{4} * 1024 * 1024, '\0');
    const std::string honest = zipOf({{"Nocturo.app/", ZipEntry::Kind::folder, {}},
                                      {"Nocturo.app/zeros", ZipEntry::Kind::file, zeros}});
    const std::string lying = temp.path() + "/lying.zip";
    // The same 4 MiB of data, but with headers that claim less.
    test::writeFile(lying, test::understateSizes(test::readFile(honest), 1000));
    std::vector<ZipEntry> many;
    many.reserve(40);
    // 40 entries against a maxEntries of 39 below, so just one too many.
    for (int i = 0; i < 40; ++i)
        many.push_back({"Nocturo.app/" + std::to_string(i), ZipEntry::Kind::file, "x"});
    const std::string crowded = zipOf(many);

    struct Case {
        const char* what;
        std::string zip;
        UnpackLimits limits;
        std::optional<UpdateProblem> problem;
        // The most that may be on disk afterwards: 0 where the headers are enough to refuse, and
        // up to the cap where the excess shows only while unpacking.
        std::uint64_t maxWritten;
    };
    constexpr std::uint64_t MiB = std::uint64_t{1024} * 1024;
    // The zeros take 4 MiB unpacked. A cap of 8 MiB lets them through and one of 2 MiB doesn't; a
    // ratio of 40 would need an archive of at least about 105 kB, far more than zeros compress to.
    const Case cases[] = {
        {"within every bound",
         honest,
         {.ratio = 100000, .maxBytes = 8 * MiB, .maxEntries = 10, .spare = 0},
         std::nullopt,
         4 * MiB},
        {"past the ratio, as declared",
         honest,
         {.ratio = 40, .maxBytes = 8 * MiB, .maxEntries = 10, .spare = 0},
         UpdateProblem::badArchive(),
         0},
        {"past the cap, as declared",
         honest,
         {.ratio = 100000, .maxBytes = 2 * MiB, .maxEntries = 10, .spare = 0},
         UpdateProblem::badArchive(),
         0},
        {"past the cap, understated",
         lying,
         {.ratio = 100000, .maxBytes = 2 * MiB, .maxEntries = 10, .spare = 0},
         UpdateProblem::badArchive(),
         2 * MiB},
        {"too many entries",
         crowded,
         {.ratio = 100000, .maxBytes = 8 * MiB, .maxEntries = 39, .spare = 0},
         UpdateProblem::badArchive(),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string into = temp.path() + "/into-" + std::to_string(++made);
        fs::create_directories(into);
        const auto done = UpdateInstaller::unpack(c.zip, into, c.limits);
        EXPECT_EQ(done.ok(), !c.problem.has_value());
        // error() is read only if there is one. An unexpected success has already been reported by
        // the line above.
        if (c.problem && !done.ok()) {
            EXPECT_EQ(done.error(), *c.problem);
        }
        // Counts what is really on disk, including leftovers of a refused archive.
        std::uint64_t written = 0;
        for (const auto& item : fs::recursive_directory_iterator(into)) {
            if (item.is_regular_file())
                written += item.file_size();
        }
        EXPECT_LE(written, c.maxWritten);
    }

    // Free space is looked at first: nothing is written when the rest would not fit.
    const std::string into = temp.path() + "/full";
    fs::create_directories(into);
    // Asks for 2^60 bytes to stay free, which is 1 EiB, so the check fails on ordinary disks
    // although the archive is fine.
    const auto done = UpdateInstaller::unpack(
        honest, into,
        {.ratio = 100000, .maxBytes = 8 * MiB, .maxEntries = 10, .spare = std::uint64_t(1) << 60});
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().kind(), UpdateProblem::Kind::fileSystem);
    // Compares just the start, because the sizes that follow depend on the machine.
    EXPECT_TRUE(done.error().message().starts_with("There isn't enough free space in " + into +
                                                   " to unpack the update: it needs "));
    EXPECT_TRUE(fs::is_empty(into));
}

TEST_F(UpdateInstallTest, TheSwapTradesTwoFoldersInOneStepOrChangesNothing) {
    const std::string incoming = temp.path() + "/incoming";
    test::writeFile(incoming + "/new", "new");
    const auto before = test::snapshot(bundle);
    ASSERT_TRUE(swap.exchange(bundle + "/Contents", incoming).ok());
    EXPECT_EQ(test::readFile(bundle + "/Contents/new"), "new");
    EXPECT_TRUE(fs::exists(incoming + "/Info.plist"));  // the old contents
    // Nothing was deleted by the first exchange, so a second one with the same arguments restores
    // the bundle exactly.
    ASSERT_TRUE(swap.exchange(bundle + "/Contents", incoming).ok());
    EXPECT_EQ(test::snapshot(bundle), before);

    const std::string missing = temp.path() + "/missing";
    // If one side is missing there is nothing to trade, and the installed contents must stay in
    // place.
    EXPECT_EQ(swap.exchange(bundle + "/Contents", missing),
              noxa::Status<UpdateProblem>(UpdateProblem::fileSystem(
                  "Can't replace " + bundle + "/Contents: No such file or directory.")));
    EXPECT_EQ(test::snapshot(bundle), before);
}

TEST_F(UpdateInstallTest, WorkFolderSitsBesideTheBundleAndGoesAway) {
    std::string path;
    {
        auto work = UpdateWorkFolder::create(bundle);
        ASSERT_TRUE(work.ok());
        path = work->path();
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(apps));
        EXPECT_TRUE(fs::path(path).filename().string().starts_with(".nocturo-update-"));
        // The prefix has 16 characters, which leaves 36 for the part that follows it.
        EXPECT_EQ(fs::path(path).filename().string().size(), 16u + 36u);
        test::writeFile(path + "/deep/file", "x");
    }
    // The folder goes when `work` leaves the scope above, even with nested files still in it.
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace nocturo
