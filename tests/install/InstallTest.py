#!/usr/bin/python3
"""scripts/install run for real into a temporary home: the bundle, the noxa link, the desktop
entry, icons, completions and user unit; upgrades, refusals and --uninstall.

Every test gets a home whose path has a space, a % and a $ in it, so that the desktop entry's
and the unit's quoting is exercised, and a few files of other programs that must stay as they
are. The bundle comes from the build folder NOCTURO_BUILD_DIR (its Nocturo.app), the script
from the checkout NOCTURO_SOURCE_DIR.

    NOCTURO_SOURCE_DIR=. NOCTURO_BUILD_DIR=build/dev /usr/bin/python3 tests/install/InstallTest.py
"""

import fcntl
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("NOCTURO_SOURCE_DIR", "")
BUILD = os.environ.get("NOCTURO_BUILD_DIR", "")
PATIENCE = 60
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]
UNIT = "nocturo-headless.service"
DISCONNECT = ("Agents' settings were left as they are: `noxa disconnect` takes Nocturo out of "
              "them (run it from a build, or install again, now that this copy is gone).")


def tree(root):
    """Every path under `root` with what it is: a folder, a link's target or a file's hash."""
    found = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if os.path.islink(path):
                found[relative] = "link " + os.readlink(path)
            elif os.path.isdir(path):
                found[relative] = "folder"
            else:
                with open(path, "rb") as file:
                    found[relative] = hashlib.sha256(file.read()).hexdigest()
    return found


def login_item(bundle):
    """The login item as the app writes it for `bundle` (whose path needs no escaping)."""
    return ("[Desktop Entry]\nType=Application\nName=Nocturo\n"
            "Comment=Keeps the computer awake while long work goes on\n"
            f'Exec="{bundle}/Contents/MacOS/Nocturo"\nTryExec={bundle}/Contents/MacOS/Nocturo\n'
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n"
            f"X-Nocturo-Bundle={bundle}\n")


class InstallFixture(unittest.TestCase):
    def setUp(self):
        self.assertTrue(SOURCE and BUILD, "set NOCTURO_SOURCE_DIR and NOCTURO_BUILD_DIR")
        self.source_bundle = os.path.join(os.path.abspath(BUILD), "Nocturo.app")
        self.root = tempfile.mkdtemp(prefix="nocturo-install.")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.home = os.path.join(self.root, "home dir", "a%b$c")
        self.data = os.path.join(self.home, ".local", "share")
        self.config = os.path.join(self.home, ".config")
        self.bundle = os.path.join(self.data, "nocturo", "Nocturo.app")
        self.link = os.path.join(self.home, ".local", "bin", "noxa")
        self.entry = os.path.join(self.data, "applications", "app.nocturo.Nocturo.desktop")
        self.unit = os.path.join(self.data, "systemd", "user", UNIT)
        # Other programs' files, in the folders the install writes to.
        for path, text in ((".local/bin/other-tool", "#!/bin/sh\n"),
                           (".local/share/applications/other.desktop", "[Desktop Entry]\n"),
                           (".local/share/icons/hicolor/48x48/apps/other.png", "png"),
                           (".config/autostart/other.desktop", "[Desktop Entry]\n")):
            os.makedirs(os.path.dirname(os.path.join(self.home, path)), exist_ok=True)
            with open(os.path.join(self.home, path), "w", encoding="utf-8") as file:
                file.write(text)
        self.env = {"HOME": self.home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                    "LANG": "C.UTF-8", "NOCTURO_MAILBOX": os.path.join(self.root, "mailbox")}

    def install(self, *arguments):
        done = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "scripts", "install"),
                               *arguments], env=self.env, capture_output=True, text=True,
                              timeout=PATIENCE, check=False)
        return done.returncode, done.stdout, done.stderr

    def install_from(self, bundle=None):
        status, out, err = self.install("--from", bundle or self.source_bundle)
        self.assertEqual((status, err), (0, ""), out)
        return out

    def copy_of_source(self):
        """A copy of the built bundle that a test may change, as a newer version would."""
        copy = os.path.join(self.root, "newer", "Nocturo.app")
        shutil.copytree(self.source_bundle, copy, symlinks=True)
        return copy


class InstallTest(InstallFixture):
    def test_install_puts_the_bundle_link_entry_icons_and_unit_in_place(self):
        out = self.install_from()
        self.assertIn(f"Installed Nocturo in {self.bundle}; noxa is linked from {self.link}.",
                      out)
        for part in ("Contents/MacOS/Nocturo", "Contents/Helpers/noxa"):
            self.assertTrue(os.access(os.path.join(self.bundle, part), os.X_OK), part)
        self.assertEqual(os.readlink(self.link),
                         os.path.join(self.bundle, "Contents", "Helpers", "noxa"))
        done = subprocess.run([self.link, "version"], env=self.env, capture_output=True,
                              text=True, timeout=PATIENCE, check=False)
        self.assertEqual((done.returncode, done.stdout), (0, "noxa 0.1.0\n"))

        with open(self.entry, encoding="utf-8") as file:
            entry = file.read()
        app = os.path.join(self.bundle, "Contents", "MacOS", "Nocturo")
        self.assertIn('Exec="' + app.replace("%", "%%").replace("$", "\\\\$") + '"\n', entry)
        self.assertIn(f"TryExec={app}\n", entry)
        self.assertIn("Icon=app.nocturo.Nocturo\n", entry)
        done = subprocess.run(["desktop-file-validate", self.entry], capture_output=True,
                              text=True, check=False)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))

        icons = os.path.join(self.data, "icons", "hicolor")
        for size in ICON_SIZES:
            icon = os.path.join(icons, f"{size}x{size}", "apps", "app.nocturo.Nocturo.png")
            with open(icon, "rb") as file:
                self.assertEqual(file.read(24)[16:], size.to_bytes(4, "big") * 2, icon)
        for icon in ("scalable/apps/app.nocturo.Nocturo.svg",
                     "symbolic/apps/app.nocturo.Nocturo-symbolic.svg"):
            self.assertTrue(os.path.isfile(os.path.join(icons, icon)), icon)
        for completion in ("bash-completion/completions/noxa", "zsh/site-functions/_noxa",
                           "fish/vendor_completions.d/noxa.fish"):
            self.assertTrue(os.path.isfile(os.path.join(self.data, completion)), completion)
        self.assertEqual(os.readlink(os.path.join(self.data, "bash-completion", "completions",
                                                  "Nocturo")), "noxa")

        with open(self.unit, encoding="utf-8") as file:
            self.assertIn(f'ExecStart="{app.replace("%", "%%")}" --headless\n', file.read())
        runtime = os.path.join(self.root, "runtime")
        os.mkdir(runtime, 0o700)
        done = subprocess.run(["systemd-analyze", "--user", "verify", self.unit],
                              env=dict(self.env, XDG_RUNTIME_DIR=runtime), capture_output=True,
                              text=True, timeout=PATIENCE, check=False)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))

    def test_the_xdg_folders_are_honoured(self):
        data = os.path.join(self.root, "data")
        self.env.update(XDG_DATA_HOME=data)
        self.install_from()
        self.assertTrue(os.path.isdir(os.path.join(data, "nocturo", "Nocturo.app")))
        self.assertTrue(os.path.isfile(os.path.join(data, "applications",
                                                    "app.nocturo.Nocturo.desktop")))
        self.assertFalse(os.path.exists(self.bundle))
        self.assertEqual(os.readlink(self.link),
                         os.path.join(data, "nocturo", "Nocturo.app", "Contents", "Helpers",
                                      "noxa"))

    def test_installing_again_upgrades_in_place(self):
        self.install_from()
        before = os.stat(self.bundle).st_ino
        newer = self.copy_of_source()
        with open(os.path.join(newer, "Contents", "Resources", "newer"), "w") as file:
            file.write("0.2")
        # A size the newer version no longer ships goes with the upgrade.
        os.remove(os.path.join(newer, "Contents", "Resources", "share", "icons", "hicolor",
                               "512x512", "apps", "app.nocturo.Nocturo.png"))

        out = self.install_from(newer)
        self.assertIn(f"Upgraded Nocturo in {self.bundle}", out)
        self.assertNotEqual(os.stat(self.bundle).st_ino, before)
        self.assertTrue(os.path.isfile(os.path.join(self.bundle, "Contents", "Resources",
                                                    "newer")))
        self.assertFalse(os.path.exists(os.path.join(self.data, "icons", "hicolor", "512x512")))
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.bundle))),
                         ["Nocturo.app", "installed.json"])
        done = subprocess.run([self.link, "version"], env=self.env, capture_output=True,
                              text=True, timeout=PATIENCE, check=False)
        self.assertEqual(done.returncode, 0)

    def test_programs_still_running_from_the_old_copy_are_named(self):
        self.install_from()
        old = self.start_mcp_server()
        self.assertIn(f"noxa still runs from the old copy (process {old.pid}), started by "
                      "agents; it ends with them and the new copy serves them next time.\n",
                      self.install_from())
        self.assertIsNone(old.poll())
        new = self.start_mcp_server()
        status, out, _ = self.install("--uninstall")
        self.assertEqual(status, 0)
        self.assertIn(f"noxa still runs from the removed copy (process {new.pid}), started by "
                      "agents; it ends with them.\n", out)

    def start_mcp_server(self):
        """An agent's MCP server: noxa from the installed bundle, serving until its input ends."""
        helper = subprocess.Popen([self.link, "mcp"], env=self.env, stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(helper.wait, PATIENCE)
        self.addCleanup(helper.stdin.close)
        return helper

    def test_uninstall_leaves_nothing_of_ours_and_nothing_else_touched(self):
        before = tree(self.home)
        self.install_from()
        self.install_from()
        status, out, err = self.install("--uninstall")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.split("\n")[-2], DISCONNECT)
        self.assertEqual(tree(self.home), before)

    def test_uninstall_keeps_a_file_the_user_changed(self):
        before = tree(self.home)
        self.install_from()
        with open(self.entry, "a", encoding="utf-8") as file:
            file.write("NoDisplay=true\n")
        status, out, _ = self.install("--uninstall")
        self.assertEqual(status, 0)
        self.assertIn(f"Left {self.entry}: it changed since the install.\n", out)
        self.assertEqual(set(tree(self.home)) - set(before),
                         {".local/share/applications/app.nocturo.Nocturo.desktop"})

    def test_uninstall_with_nothing_installed_changes_nothing(self):
        before = tree(self.home)
        self.assertEqual(self.install("--uninstall"),
                         (0, f"Nocturo is not installed in {self.data}; there is nothing to "
                             "remove.\n", ""))
        self.assertEqual(tree(self.home), before)


class RefusalTest(InstallFixture):
    """Each refusal is one line, exit status 1, and leaves the home as it was."""

    def expect_refusal(self, arguments, sentence):
        before = tree(self.home)
        self.assertEqual(self.install(*arguments), (1, "", f"scripts/install: {sentence}\n"))
        self.assertEqual(tree(self.home), before)

    def test_a_file_of_another_program_in_the_way(self):
        with open(self.link, "w", encoding="utf-8") as file:
            file.write("#!/bin/sh\n")
        self.expect_refusal(["--from", self.source_bundle],
                            f"{self.link} is already there and isn't from an earlier install; "
                            "move it away and install again. Nothing was changed.")

    def test_a_file_where_a_folder_must_go(self):
        icons = os.path.join(self.data, "icons", "hicolor", "scalable")
        with open(icons, "w", encoding="utf-8") as file:
            file.write("not a folder")
        self.expect_refusal(["--from", self.source_bundle],
                            f"{icons} is in the way: it should be a folder. Nothing was changed.")

    def test_a_bundle_that_does_not_run_here(self):
        broken = self.copy_of_source()
        app = os.path.join(broken, "Contents", "MacOS", "Nocturo")
        with open(app, "w", encoding="utf-8") as file:
            file.write("#!/bin/sh\necho 'Nocturo: error while loading shared libraries: "
                       "libQt6Widgets.so.6' >&2\nexit 127\n")
        self.expect_refusal(["--from", broken],
                            f"{app} does not run here (Nocturo: error while loading shared "
                            "libraries: libQt6Widgets.so.6); nothing was installed.")

    def test_a_folder_without_a_bundle(self):
        empty = os.path.join(self.root, "empty")
        os.mkdir(empty)
        program = os.path.join(empty, "Nocturo.app", "Contents", "MacOS", "Nocturo")
        self.expect_refusal(["--from", empty],
                            f"{os.path.join(empty, 'Nocturo.app')} is not a whole Nocturo "
                            "bundle: Contents/MacOS/Nocturo is missing.")
        self.assertFalse(os.path.exists(program))

    def test_a_home_whose_path_systemd_cannot_start_from(self):
        self.env["XDG_DATA_HOME"] = os.path.join(self.root, 'say "hi"')
        bundle = os.path.join(self.root, 'say "hi"', "nocturo", "Nocturo.app")
        self.expect_refusal(["--from", self.source_bundle],
                            f"{bundle} has a quote, a backslash or a control character, and "
                            "systemd can't start a program there; set HOME or XDG_DATA_HOME to "
                            "a plainer folder.")

    def test_uninstall_while_the_service_is_enabled(self):
        self.install_from()
        wants = os.path.join(self.config, "systemd", "user", "default.target.wants")
        os.makedirs(wants)
        os.symlink(self.unit, os.path.join(wants, UNIT))
        self.expect_refusal(["--uninstall"],
                            f"The service is still enabled ({os.path.join(wants, UNIT)}); run "
                            f"systemctl --user disable --now {UNIT} first. Nothing was removed.")


class GuardTest(InstallFixture):
    """Links where the install keeps its own things, a second install at once, and a user's file
    in the install's folder: each case in a fresh home."""

    def test_each_case(self):
        folder = os.path.dirname(self.bundle)

        def link_folder(t):
            elsewhere = os.path.join(t.root, "elsewhere")
            os.makedirs(os.path.join(elsewhere, "Nocturo.app"))
            os.makedirs(os.path.dirname(folder), exist_ok=True)
            os.symlink(elsewhere, os.path.dirname(t.bundle))

        def link_bundle(t):
            copy = os.path.join(t.root, "copy.app")
            shutil.copytree(t.source_bundle, copy, symlinks=True)
            os.makedirs(os.path.dirname(t.bundle))
            os.symlink(copy, t.bundle)

        def hold_the_lock(t):
            os.makedirs(os.path.dirname(t.bundle))
            held = open(os.path.join(os.path.dirname(t.bundle), ".install.lock"), "w",
                        encoding="utf-8")
            held.write("4321")
            held.flush()
            fcntl.flock(held, fcntl.LOCK_EX)
            t.addCleanup(held.close)

        linked = ("{path} is a symbolic link; move it away (install into a real folder there) "
                  "and try again. Nothing was changed.")
        busy = ("Another scripts/install is running for this user (process 4321); try again once "
                "it has finished. Nothing was changed.")
        cases = [
            ("install into a linked folder", link_folder, ["--from", None], linked, "folder"),
            ("uninstall from a linked folder", link_folder, ["--uninstall"], linked, "folder"),
            ("install over a linked bundle", link_bundle, ["--from", None], linked, "bundle"),
            ("uninstall a linked bundle", link_bundle, ["--uninstall"], linked, "bundle"),
            ("install while another runs", hold_the_lock, ["--from", None], busy, None),
            ("uninstall while another runs",
             lambda t: (t.install_from(), hold_the_lock_again(t)), ["--uninstall"], busy, None),
        ]

        def hold_the_lock_again(t):
            held = open(os.path.join(os.path.dirname(t.bundle), ".install.lock"), "w",
                        encoding="utf-8")
            held.write("4321")
            held.flush()
            fcntl.flock(held, fcntl.LOCK_EX)
            t.addCleanup(held.close)

        for what, arrange, arguments, sentence, path in cases:
            with self.subTest(what):
                InstallFixture.setUp(self)
                arrange(self)
                arguments = [self.source_bundle if a is None else a for a in arguments]
                where = {"folder": os.path.dirname(self.bundle), "bundle": self.bundle}
                before = tree(self.root)
                self.assertEqual(self.install(*arguments),
                                 (1, "", "scripts/install: " +
                                  sentence.format(path=where.get(path, "")) + "\n"))
                self.assertEqual(tree(self.root), before)

    def test_uninstall_keeps_the_folder_with_a_file_of_the_user_in_it(self):
        before = tree(self.home)
        self.install_from()
        notes = os.path.join(os.path.dirname(self.bundle), "notes.txt")
        with open(notes, "w", encoding="utf-8") as file:
            file.write("mine")
        status, out, err = self.install("--uninstall")
        self.assertEqual((status, err), (0, ""))
        self.assertIn(f"Left {os.path.dirname(self.bundle)}: it holds files that aren't "
                      "Nocturo's.\n", out)
        self.assertEqual(set(tree(self.home)) - set(before),
                         {".local/share/nocturo", ".local/share/nocturo/notes.txt"})

    def test_leftovers_of_the_app_and_of_a_cut_short_install_go_with_it(self):
        before = tree(self.home)
        self.install_from()
        folder = os.path.dirname(self.bundle)
        os.makedirs(os.path.join(folder, ".nocturo-update-0A1B", "unpacked"))
        open(os.path.join(folder, ".nocturo-relaunch-0C1D"), "w", encoding="utf-8").close()
        os.makedirs(os.path.join(folder, ".Nocturo.app.x1y2", "Contents"))
        self.assertEqual(self.install("--uninstall")[0], 0)
        self.assertEqual(tree(self.home), before)


class LoginItemTest(InstallFixture):
    """The app's login item starts the installed copy after an install, and goes with it."""

    def setUp(self):
        super().setUp()
        self.login = os.path.join(self.config, "autostart", "nocturo.desktop")

    def write_login_item(self, text):
        with open(self.login, "w", encoding="utf-8") as file:
            file.write(text)

    def read_login_item(self):
        with open(self.login, encoding="utf-8") as file:
            return file.read()

    def test_an_item_that_starts_the_build_moves_to_the_installed_copy(self):
        self.write_login_item(login_item(self.source_bundle))
        out = self.install_from()
        self.assertIn(f"Nocturo opens at login from {self.bundle} now (it started "
                      f"{self.source_bundle} before).\n", out)
        item = self.read_login_item()
        app = os.path.join(self.bundle, "Contents", "MacOS", "Nocturo")
        self.assertIn('Exec="' + app.replace("%", "%%").replace("$", "\\\\$") + '"\n', item)
        self.assertIn(f"TryExec={app}\n", item)
        self.assertTrue(item.endswith(f"X-Nocturo-Bundle={self.bundle}\n"))
        done = subprocess.run(["desktop-file-validate", self.login], capture_output=True,
                              text=True, check=False)
        self.assertEqual((done.returncode, done.stdout), (0, ""))

        status, out, _ = self.install("--uninstall")
        self.assertEqual(status, 0)
        self.assertIn("Its login item is gone too.\n", out)
        self.assertFalse(os.path.exists(self.login))

    def run_app(self, *arguments):
        done = subprocess.run([os.path.join(self.bundle, "Contents", "MacOS", "Nocturo"),
                               *arguments], env=self.env, capture_output=True, text=True,
                              timeout=PATIENCE, check=False)
        return done.returncode, done.stdout, done.stderr

    def test_the_installed_app_writes_its_login_item_and_leaves_another_programs(self):
        self.install_from()
        self.assertEqual(self.run_app("--install-login-item"),
                         (0, f"Nocturo opens at login from {self.bundle} now.\n", ""))
        item = self.read_login_item()
        self.assertTrue(item.endswith(f"X-Nocturo-Bundle={self.bundle}\n"))
        # Written again, it is the same entry.
        self.assertEqual(self.run_app("--install-login-item")[0], 0)
        self.assertEqual(self.read_login_item(), item)

        other = "[Desktop Entry]\nType=Application\nName=Else\nExec=else\n"
        self.write_login_item(other)
        self.assertEqual(self.run_app("--install-login-item"),
                         (1, "", f"Nocturo: {self.login} belongs to another program; Nocturo "
                                 "left it unchanged.\n"))
        self.assertEqual(self.read_login_item(), other)

    def test_items_that_are_off_or_not_ours_stay_as_they_are(self):
        for text in (login_item(self.source_bundle) + "Hidden=true\n",
                     login_item(self.source_bundle).replace("enabled=true", "enabled=false"),
                     "[Desktop Entry]\nType=Application\nName=Else\nExec=else\n"):
            with self.subTest(text=text):
                self.write_login_item(text)
                self.install_from()
                self.assertEqual(self.read_login_item(), text)
                self.assertEqual(self.install("--uninstall")[0], 0)
                self.assertEqual(self.read_login_item(), text)


if __name__ == "__main__":
    unittest.main()
