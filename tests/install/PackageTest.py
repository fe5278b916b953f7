#!/usr/bin/python3
"""The packages: the .deb built from the deb preset, and the .tar.gz of a build's bundle.

`--build-deb` configures and builds the deb preset in NOCTURO_BUILD_DIR/package-test/deb
(kept, so that later runs only rebuild what changed); CTest runs it once, before every DebTest
(the fixture "deb"). DebTest reads that package with dpkg-deb: control fields, file list, the
desktop entry, metainfo and user unit it carries, and the app it holds, which must answer an
update request as a build without self-update does. TarballTest packs NOCTURO_BUILD_DIR's bundle
with CPack and installs it with the installer inside. Run under tests/platform/with-buses
(DebTest starts the app).

    /usr/bin/python3 tests/install/PackageTest.py --build-deb
    tests/platform/with-buses /usr/bin/python3 tests/install/PackageTest.py [DebTest]
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

SOURCE = os.environ.get("NOCTURO_SOURCE_DIR", "")
BUILD = os.environ.get("NOCTURO_BUILD_DIR", "")
VERSION = "0.1.0"
BUNDLE = "/opt/nocturo/Nocturo.app"
PATIENCE = 30
# Building the package from scratch takes minutes on a small machine.
BUILD_PATIENCE = 1500
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]

# Everything the package installs outside the bundle, and what each is.
SYSTEM_FILES = {
    "/usr/bin/noxa": "link " + BUNDLE + "/Contents/Helpers/noxa",
    "/usr/share/applications/app.nocturo.Nocturo.desktop": "file",
    "/usr/share/metainfo/app.nocturo.Nocturo.metainfo.xml": "file",
    "/usr/share/icons/hicolor/scalable/apps/app.nocturo.Nocturo.svg": "file",
    "/usr/share/icons/hicolor/symbolic/apps/app.nocturo.Nocturo-symbolic.svg": "file",
    "/usr/share/bash-completion/completions/noxa": "file",
    "/usr/share/bash-completion/completions/Nocturo": "link noxa",
    "/usr/share/zsh/vendor-completions/_noxa": "file",
    "/usr/share/fish/vendor_completions.d/noxa.fish": "file",
    "/usr/share/fish/vendor_completions.d/Nocturo.fish": "file",
    "/usr/lib/systemd/user/nocturo-headless.service": "file",
    **{f"/usr/share/icons/hicolor/{n}x{n}/apps/app.nocturo.Nocturo.png": "file"
       for n in ICON_SIZES},
}


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, check=False, **options)


def wait_for(condition, what):
    deadline = time.monotonic() + PATIENCE
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def deb_folder():
    """Where the deb preset is built, or an error when the environment does not say."""
    if not (SOURCE and BUILD):
        raise AssertionError("set NOCTURO_SOURCE_DIR and NOCTURO_BUILD_DIR")
    return os.path.join(os.path.abspath(BUILD), "package-test", "deb")


def build_deb():
    """Configures the deb preset and builds its package; the exit status for the command line."""
    folder = deb_folder()
    for command in (["cmake", "--preset", "deb", "-B", folder],
                    ["cmake", "--build", folder, "--target", "package"]):
        done = run(command, cwd=SOURCE, timeout=BUILD_PATIENCE)
        if done.returncode != 0:
            print(f"{' '.join(command)}:\n{done.stdout[-3000:]}{done.stderr[-3000:]}",
                  file=sys.stderr)
            return 1
    return 0


class DebTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        architecture = run(["dpkg", "--print-architecture"]).stdout.strip()
        cls.deb = os.path.join(deb_folder(), f"nocturo_{VERSION}_{architecture}.deb")
        if not os.path.isfile(cls.deb):
            raise AssertionError(f"no {cls.deb}: run this file with --build-deb first")
        cls.architecture = architecture
        cls.root = tempfile.mkdtemp(prefix="nocturo-deb.")
        done = run(["dpkg-deb", "-x", cls.deb, cls.root])
        if done.returncode != 0:
            raise AssertionError(done.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def extracted(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def test_control_fields(self):
        fields = run(["dpkg-deb", "-f", self.deb]).stdout
        control = dict(re.findall(r"^([\w-]+): (.*)$", fields, re.M))
        for key, value in (("Package", "nocturo"), ("Version", VERSION),
                           ("Architecture", self.architecture), ("Section", "utils"),
                           ("Priority", "optional"),
                           ("Description", "keeps the computer awake while AI coding agents "
                                           "work")):
            self.assertEqual(control.get(key), value, key)
        self.assertRegex(control["Maintainer"], r"^.+ <.+>$")
        # From dpkg-shlibdeps: the libraries the two programs link.
        depends = [entry.split(" ")[0] for entry in control["Depends"].split(", ")]
        for library in ("libc6", "libicu72", "libqt6core6", "libqt6dbus6", "libqt6gui6",
                        "libqt6widgets6", "libsystemd0", "libstdc++6"):
            self.assertIn(library, depends)

    def test_file_list(self):
        listing = run(["dpkg-deb", "-c", self.deb]).stdout.strip().split("\n")
        entries = {}
        for line in listing:
            mode, owner, *_, name = re.split(r"\s+", line, maxsplit=5)
            path, _, target = name.partition(" -> ")
            path = path[1:].rstrip("/") or "/"
            self.assertEqual(owner, "root/root", path)
            kind = {"d": "folder", "l": "link " + target}.get(mode[0], "file")
            entries[path] = (kind, mode)
        for path, kind in SYSTEM_FILES.items():
            self.assertEqual(entries.get(path, ("missing",))[0], kind, path)
        for program in ("Contents/MacOS/Nocturo", "Contents/Helpers/noxa"):
            self.assertEqual(entries[f"{BUNDLE}/{program}"], ("file", "-rwxr-xr-x"))
        # Nothing else outside the bundle but the folders that hold these files.
        allowed = set(SYSTEM_FILES)
        for path in [*SYSTEM_FILES, BUNDLE]:
            while path != "/":
                path = os.path.dirname(path)
                allowed.add(path)
        outside = {path for path in entries if path != BUNDLE and
                   not path.startswith(BUNDLE + "/")}
        self.assertEqual(outside - allowed, set())

    def test_the_desktop_entry_and_metainfo_are_valid(self):
        entry = self.extracted("/usr/share/applications/app.nocturo.Nocturo.desktop")
        done = run(["desktop-file-validate", entry])
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))
        with open(entry, encoding="utf-8") as file:
            text = file.read()
        self.assertIn(f"Exec={BUNDLE}/Contents/MacOS/Nocturo\n", text)
        self.assertIn("Icon=app.nocturo.Nocturo\n", text)
        done = run(["appstreamcli", "validate", "--no-net",
                    self.extracted("/usr/share/metainfo/app.nocturo.Nocturo.metainfo.xml")])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_the_user_unit_verifies(self):
        with open(self.extracted("/usr/lib/systemd/user/nocturo-headless.service"),
                  encoding="utf-8") as file:
            unit = file.read()
        self.assertIn(f'ExecStart={BUNDLE}/Contents/MacOS/Nocturo --headless\n', unit)
        # systemd-analyze checks that the program exists, so the copy checked here names the
        # extracted bundle; the line above checks the path itself.
        folder = tempfile.mkdtemp(prefix="nocturo-unit.")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        copy = os.path.join(folder, "nocturo-headless.service")
        with open(copy, "w", encoding="utf-8") as file:
            file.write(unit.replace(BUNDLE, self.extracted(BUNDLE)))
        runtime = os.path.join(folder, "runtime")
        os.mkdir(runtime, 0o700)
        done = run(["systemd-analyze", "--user", "verify", copy],
                   env={"HOME": folder, "XDG_RUNTIME_DIR": runtime, "PATH": os.environ["PATH"]},
                   timeout=PATIENCE)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))

    def test_the_packaged_app_has_no_self_update(self):
        folder = tempfile.mkdtemp(prefix="nocturo-deb-app.")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        mailbox = os.path.join(folder, "mailbox")
        env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, ".config"),
                   NOCTURO_MAILBOX=mailbox, LANG="en_US.UTF-8")
        with open(os.path.join(folder, "app.log"), "wb") as log:
            app = subprocess.Popen([self.extracted(BUNDLE + "/Contents/MacOS/Nocturo"),
                                    "--headless"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=log)
        self.addCleanup(app.wait, PATIENCE)
        self.addCleanup(app.terminate)

        def serving():
            try:
                with open(os.path.join(mailbox, "state.json"), encoding="utf-8") as file:
                    return json.load(file).get("pid") == app.pid
            except (OSError, ValueError):
                return False
        wait_for(serving, "the packaged app's first state")
        done = run([self.extracted(BUNDLE + "/Contents/Helpers/noxa"), "update"], env=env,
                   timeout=PATIENCE)
        self.assertEqual((done.returncode, done.stdout),
                         (5, "Updates aren't available in this build.\n"))


class TarballTest(unittest.TestCase):
    def test_the_tarball_holds_the_bundle_and_installs_it_for_the_user(self):
        self.assertTrue(SOURCE and BUILD, "set NOCTURO_SOURCE_DIR and NOCTURO_BUILD_DIR")
        root = tempfile.mkdtemp(prefix="nocturo-tarball.")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        done = run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B",
                    os.path.join(root, "out")], cwd=BUILD, timeout=BUILD_PATIENCE)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        machine = os.uname().machine
        name = f"nocturo-{VERSION}-linux-{machine}"
        with tarfile.open(os.path.join(root, "out", name + ".tar.gz")) as archive:
            members = {member.name: member for member in archive.getmembers()}
            self.assertEqual({path.split("/")[0] for path in members}, {name})
            self.assertEqual(members[f"{name}/install"].mode, 0o755)
            for program in ("Contents/MacOS/Nocturo", "Contents/Helpers/noxa"):
                self.assertEqual(members[f"{name}/Nocturo.app/{program}"].mode, 0o755)
            archive.extractall(os.path.join(root, "unpacked"))

        home = os.path.join(root, "home")
        os.mkdir(home)
        env = {"HOME": home, "PATH": os.environ["PATH"], "LANG": "C.UTF-8"}
        done = run([os.path.join(root, "unpacked", name, "install")], env=env, timeout=PATIENCE)
        bundle = os.path.join(home, ".local", "share", "nocturo", "Nocturo.app")
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertIn(f"Installed Nocturo in {bundle}", done.stdout)
        done = run([os.path.join(home, ".local", "bin", "noxa"), "version"], env=env,
                   timeout=PATIENCE)
        self.assertEqual(done.stdout, f"noxa {VERSION}\n")


if __name__ == "__main__":
    if sys.argv[1:] == ["--build-deb"]:
        sys.exit(build_deb())
    unittest.main()
