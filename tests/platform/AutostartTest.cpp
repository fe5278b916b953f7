// XdgAutostart in a temporary config folder, with a bundle built in a temporary folder.
#include "platform/linux/XdgAutostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/platform/TempFolder.h"

namespace nocturo {
namespace {

// Gives each test its own temporary folder, with the config folder and the bundles side by side in
// it, so the user's real autostart entries are not touched. Tests pass configHome() and a bundle
// path to XdgAutostart, then compare its answers with the entry file, which readEntry() and
// writeEntry() reach directly.
class AutostartTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no path is ever built from an
    // empty root such as "/config".
    void SetUp() override { ASSERT_FALSE(m_temp.path().empty()); }

    // Only a path: the folder is not created here, so registering also has to work when no config
    // folder exists yet.
    [[nodiscard]] std::string configHome() const { return m_temp.path() + "/config"; }

    // Builds "<temp>/<parent>/<name>/Contents/MacOS/Nocturo", a script that writes the path it
    // was started by to $NOCTURO_STARTED_AS.
    [[nodiscard]] std::string makeBundle(const std::string& parent,
                                         const std::string& name = "Nocturo.app") const {
        std::string bundle = m_temp.path() + "/" + parent + "/" + name;
        const std::string executable = bundle + "/Contents/MacOS/Nocturo";
        std::filesystem::create_directories(bundle + "/Contents/MacOS");
        // "$0" is the path the script was started by, printed without a newline so that the test
        // can compare the file's whole content with the expected path.
        std::ofstream(executable) << "#!/bin/sh\nprintf '%s' \"$0\" > \"$NOCTURO_STARTED_AS\"\n";
        // A file made by ofstream has no execute permission, and the script has to be startable.
        std::filesystem::permissions(executable, std::filesystem::perms::owner_all);
        return bundle;
    }

    // An entry that does not exist reads as an empty string, the same as an empty file.
    static std::string readEntry(const XdgAutostart& login) {
        std::ifstream file(login.entryPath());
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    static void writeEntry(const XdgAutostart& login, const std::string& text) {
        // writeEntry() may run before anything was registered, when the autostart folder is still
        // missing; ofstream would not create it.
        std::filesystem::create_directories(std::filesystem::path(login.entryPath()).parent_path());
        std::ofstream(login.entryPath()) << text;
    }

    TempFolder m_temp;
};

TEST_F(AutostartTest, RegistersAndUnregistersThisBundle) {
    XdgAutostart login(configHome(), makeBundle("apps"));
    // The bundle exists but no entry has been written, which tells notRegistered apart from the
    // notFound of a missing bundle.
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);

    ASSERT_TRUE(login.registerApp());
    EXPECT_EQ(login.status(), LoginItemStatus::enabled);
    EXPECT_EQ(login.entryPath(), configHome() + "/autostart/nocturo.desktop");
    EXPECT_EQ(readEntry(login), login.entryText());
    struct stat info {};
    ASSERT_EQ(::stat(login.entryPath().c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // read for everyone else.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // Only the entry: the temporary file was renamed into place.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(configHome() + "/autostart"))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"nocturo.desktop"});
    // Registering again keeps it on.
    ASSERT_TRUE(login.registerApp());
    EXPECT_EQ(login.status(), LoginItemStatus::enabled);

    ASSERT_TRUE(login.unregisterApp());
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(std::filesystem::exists(login.entryPath()));
    // Nothing left to remove is no error.
    EXPECT_TRUE(login.unregisterApp());
}

TEST_F(AutostartTest, StatusFollowsTheEntrysSwitches) {
    const std::string bundle = makeBundle("apps");
    XdgAutostart login(configHome(), bundle);
    // The line that ties an entry to a bundle. With the bundle at /tmp/t/apps/Nocturo.app it would
    // be "X-Nocturo-Bundle=/tmp/t/apps/Nocturo.app".
    const std::string marker = std::string("X-Nocturo-Bundle=") + bundle + "\n";
    struct Case {
        const char* name;
        std::string text;
        LoginItemStatus expected;
    };
    // An entry counts as enabled only if the marker names this bundle, stands in the [Desktop
    // Entry] group, and neither Hidden=true nor X-GNOME-Autostart-enabled=false switches it off.
    // The rows break one of these conditions at a time, next to two that keep them all.
    const Case cases[] = {
        {"ours", "[Desktop Entry]\nType=Application\n" + marker, LoginItemStatus::enabled},
        {"hidden", "[Desktop Entry]\nHidden=true\n" + marker, LoginItemStatus::notRegistered},
        {"switched off in GNOME", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n" + marker,
         LoginItemStatus::notRegistered},
        {"switched on in GNOME", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n" + marker,
         LoginItemStatus::enabled},
        {"another copy of Nocturo", "[Desktop Entry]\nX-Nocturo-Bundle=/opt/Nocturo.app\n",
         LoginItemStatus::notRegistered},
        {"the marker in another group", "[Desktop Action x]\n" + marker,
         LoginItemStatus::notRegistered},
        {"foreign", "[Desktop Entry]\nType=Application\nExec=nocturo\n",
         LoginItemStatus::notRegistered},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Each round replaces the whole file while the same XdgAutostart object stays, so status()
        // has to read the entry anew and not remember an earlier answer.
        writeEntry(login, row.text);
        EXPECT_EQ(login.status(), row.expected);
    }
}

TEST_F(AutostartTest, RegisteringTurnsOursBackOn) {
    const std::string bundle = makeBundle("apps");
    XdgAutostart login(configHome(), bundle);
    for (const char* switchedOff : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        SCOPED_TRACE(switchedOff);
        // The marker names a different bundle path on purpose. Such an entry still belongs to
        // Nocturo, so registering may overwrite it, for example after the app was moved; status()
        // turns enabled only once the marker names this bundle and the switch is gone.
        writeEntry(login, "[Desktop Entry]\n" + std::string(switchedOff) +
                              "\nX-Nocturo-Bundle=/old/Nocturo.app\n");
        ASSERT_TRUE(login.registerApp());
        EXPECT_EQ(login.status(), LoginItemStatus::enabled);
    }
}

TEST_F(AutostartTest, LeavesAForeignEntryAlone) {
    XdgAutostart login(configHome(), makeBundle("apps"));
    // There is no X-Nocturo-Bundle line, and that is what makes the entry foreign although it has
    // the file name Nocturo uses.
    const std::string foreign = "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n";
    writeEntry(login, foreign);

    const auto registered = login.registerApp();
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(),
              login.entryPath() + " belongs to another program; Nocturo left it unchanged.");
    // Unlike registering, this succeeds: no entry of ours is left, which is all the caller asked
    // for. The comparison below makes sure that success did not come from deleting the other
    // program's file.
    EXPECT_TRUE(login.unregisterApp());
    EXPECT_EQ(readEntry(login), foreign);
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
}

TEST_F(AutostartTest, AnExecutableOutsideABundleIsNotFound) {
    struct Case {
        const char* name;
        std::string bundle;
    };
    // The first row has the executable in place but lacks the .app ending, the second has the
    // ending but is never created on disk, and the third is the empty path that
    // bundleOfExecutable() gives for a program outside a bundle.
    const Case cases[] = {
        {"a folder not named .app", makeBundle("apps", "Nocturo")},
        {"a bundle without the executable", m_temp.path() + "/empty/Nocturo.app"},
        {"no bundle at all", ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        XdgAutostart login(configHome(), row.bundle);
        EXPECT_EQ(login.status(), LoginItemStatus::notFound);
        const auto registered = login.registerApp();
        ASSERT_FALSE(registered);
        EXPECT_EQ(registered.error(),
                  "This copy of Nocturo is not an installed app bundle, so it cannot open at "
                  "login.");
        // A refused registration must not leave an entry behind that would point at nothing
        // startable.
        EXPECT_FALSE(std::filesystem::exists(login.entryPath()));
    }
}

TEST(XdgAutostartPathsTest, FindsTheBundleAndTheConfigFolder) {
    // The bundle is what remains after cutting "/Contents/MacOS/Nocturo" off the end, and it must
    // end in .app: "/opt/Nocturo" fails that and gives an empty string, as does a path without
    // that ending.
    EXPECT_EQ(XdgAutostart::bundleOfExecutable("/opt/My Apps/Nocturo.app/Contents/MacOS/Nocturo"),
              "/opt/My Apps/Nocturo.app");
    EXPECT_EQ(XdgAutostart::bundleOfExecutable("/usr/bin/nocturo"), "");
    EXPECT_EQ(XdgAutostart::bundleOfExecutable("/opt/Nocturo/Contents/MacOS/Nocturo"), "");

    // Only an absolute first argument is used as it stands. A relative, empty or null one falls
    // back to ".config" under the home folder given second.
    EXPECT_EQ(XdgAutostart::configHome("/x/config", "/home/a"), "/x/config");
    EXPECT_EQ(XdgAutostart::configHome("relative/config", "/home/a"), "/home/a/.config");
    EXPECT_EQ(XdgAutostart::configHome("", "/home/a"), "/home/a/.config");
    EXPECT_EQ(XdgAutostart::configHome(nullptr, "/home/a"), "/home/a/.config");
}

TEST_F(AutostartTest, ExecQuotesThePathAsDesktopEntriesRequire) {
    struct Case {
        const char* folder;
        const char* exec;
    };
    const std::string& root = m_temp.path();
    // Two layers of escaping add up here. Inside the quoted argument a quote, backtick, dollar
    // sign or backslash gets a backslash in front, and then each backslash is doubled because the
    // value is a desktop-entry string. So $ becomes \$ and then \\$ in the file, and a single
    // backslash ends up as four. A percent sign is doubled instead, since it would otherwise begin
    // a field code. A space needs nothing beyond the quotes.
    const Case cases[] = {
        {"plain", "\"/plain/Nocturo.app/Contents/MacOS/Nocturo\""},
        {"with space", "\"/with space/Nocturo.app/Contents/MacOS/Nocturo\""},
        {"a\"quote", "\"/a\\\\\"quote/Nocturo.app/Contents/MacOS/Nocturo\""},
        {"cost$HOME`id`", "\"/cost\\\\$HOME\\\\`id\\\\`/Nocturo.app/Contents/MacOS/Nocturo\""},
        {"back\\slash", "\"/back\\\\\\\\slash/Nocturo.app/Contents/MacOS/Nocturo\""},
        {"100%", "\"/100%%/Nocturo.app/Contents/MacOS/Nocturo\""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.folder);
        XdgAutostart login(configHome(), makeBundle(row.folder));
        ASSERT_TRUE(login.registerApp());
        // The marker reads back as the bundle path.
        EXPECT_EQ(login.status(), LoginItemStatus::enabled);
        const std::string text = readEntry(login);
        // The expected value leaves out the temporary folder, so its opening quote is cut off and
        // put back in front of the root: "/plain/..." becomes "<root>/plain/...". The line breaks
        // on both sides make it match the whole Exec line.
        EXPECT_NE(text.find("\nExec=\"" + root + std::string(row.exec).substr(1) + "\n"),
                  std::string::npos)
            << text;
    }
}

// GLib's desktop-entry code (what GNOME and others start autostart entries with) launches the
// entry, and the bundle's executable reports the path it was started by.
TEST_F(AutostartTest, GLibStartsTheEntryEvenWithAwkwardCharactersInThePath) {
    if (!std::filesystem::exists("/usr/bin/python3"))
        GTEST_SKIP() << "no /usr/bin/python3 for GLib";
    // DO_NOT_REAP_CHILD leaves the started process for the script to wait on. Waiting for it means
    // the bundle's executable has finished writing its report before Python exits.
    const char* launch =
        "import os, sys\n"
        "from gi.repository import Gio, GLib\n"
        "info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
        "if info is None: sys.exit('TryExec or the entry was rejected')\n"
        "pids = []\n"
        "info.launch_uris_as_manager([], None, GLib.SpawnFlags.DO_NOT_REAP_CHILD, None, None,\n"
        "                            lambda i, pid, data: pids.append(pid), None)\n"
        "os.waitpid(pids[0], 0)\n";
    // No "%": GLib looks the program up before it undoes "%%", so it rejects such a path.
    for (const char* folder : {"My Apps", "it's \"quoted\" $HOME `x` back\\slash"}) {
        SCOPED_TRACE(folder);
        const std::string bundle = makeBundle(folder);
        XdgAutostart login(configHome(), bundle);
        ASSERT_TRUE(login.registerApp());
        const std::string startedAs = m_temp.path() + "/started-as";
        // Both rounds report to the same file; removing it makes sure that what is read below was
        // written by this launch.
        std::filesystem::remove(startedAs);

        QProcess python;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The variable passes from Python to the program GLib starts, and that is how the script
        // in the bundle learns where to write.
        environment.insert("NOCTURO_STARTED_AS", QString::fromStdString(startedAs));
        python.setProcessEnvironment(environment);
        python.start("/usr/bin/python3", {"-c", launch, QString::fromStdString(login.entryPath())});
        ASSERT_TRUE(python.waitForFinished(30000));
        // A rejected entry or a Python exception gives a non-zero exit code, and the error output
        // then says which it was.
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

        std::ifstream reported(startedAs);
        ASSERT_TRUE(reported.good());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reported), {}),
                  bundle + "/Contents/MacOS/Nocturo");
    }
}

}  // namespace
}  // namespace nocturo
