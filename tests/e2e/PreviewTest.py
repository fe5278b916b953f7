#!/usr/bin/python3
"""The app's preview mode, run as a real process on Qt's offscreen platform.

Each scenario must print PREVIEW_WINDOW, write its picture and print SNAPSHOT, and leave the
mailbox without a state file. The pictures (every scenario, light and dark, at scale 1 and 2)
stay in NOCTURO_PREVIEW_DIR for a person to look at. The desktop's colour scheme comes from a
stand-in for the desktop portal on the private session bus. The preview on a real X server
(never mapped offscreen; Quit and closing end it) is PreviewOnScreenTest.

    tests/platform/with-buses /usr/bin/python3 tests/e2e/PreviewTest.py [PreviewTest.test_name]
"""

import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import dbus
import dbusmock
from PIL import Image

APP = os.environ.get("NOCTURO_APP", "")
PICTURES = os.environ.get("NOCTURO_PREVIEW_DIR", "")
PATIENCE = 30
# How many previews `run_previews` runs at once.
PARALLEL_PREVIEWS = 6
SCENARIOS = ("off", "on", "screen", "forever", "screen-forever", "update")
PORTAL = ("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
          "org.freedesktop.portal.Settings")


def pixels(path):
    """A picture's size and pixels, whatever its file's compression."""
    with Image.open(path) as picture:
        return picture.size, picture.convert("RGBA").tobytes()


def png_size(path):
    with open(path, "rb") as picture:
        header = picture.read(24)
    return struct.unpack(">II", header[16:24])


class PreviewTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(APP, "set NOCTURO_APP")
        self.root = tempfile.mkdtemp(prefix="nocturo-preview.")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.pictures = PICTURES or os.path.join(self.root, "pictures")
        os.makedirs(self.pictures, exist_ok=True)
        self.mailbox = os.path.join(self.root, "mailbox")
        home = os.path.join(self.root, "home")
        os.mkdir(home)
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        NOCTURO_MAILBOX=self.mailbox, TZ="America/New_York",
                        LANG="en_US.UTF-8", QT_QPA_PLATFORM="offscreen")

    def portal(self, scheme):
        """A desktop portal that answers the colour scheme with `scheme` (1 dark, 2 light)."""
        process = dbusmock.DBusTestCase.spawn_server(*PORTAL, system_bus=False,
                                                     stdout=subprocess.DEVNULL)
        self.addCleanup(process.wait)
        self.addCleanup(process.terminate)
        portal = dbus.Interface(dbus.SessionBus().get_object(PORTAL[0], PORTAL[1]),
                                dbusmock.MOCK_IFACE)
        portal.AddMethod(PORTAL[2], "Read", "ss", "v",
                         f"ret = dbus.UInt32({scheme}, variant_level=1)")

    def run_preview(self, *arguments, expect_snapshot=True, env=None):
        """Runs the app with `arguments` until it printed its lines, then ends it; gives the
        lines and its exit status."""
        app = subprocess.Popen([APP, *arguments], env=env or self.env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        lines = []
        try:
            lines.append(app.stdout.readline().rstrip("\n"))
            if expect_snapshot:
                lines.append(app.stdout.readline().rstrip("\n"))
        finally:
            app.terminate()
            status = app.wait(PATIENCE)
        return lines, status

    def run_previews(self, runs):
        """Runs the previews (`run_preview`'s arguments and environment each) a few at a time;
        gives their lines and exit statuses in order. A preview serves nothing and takes no
        lock, so they do not meet."""
        with concurrent.futures.ThreadPoolExecutor(max_workers=PARALLEL_PREVIEWS) as pool:
            return list(pool.map(lambda run: self.run_preview(*run[0], env=run[1]), runs))

    def preview(self, *arguments, expect_snapshot=True, env=None):
        """Runs the app with `arguments` until it printed its lines; gives them."""
        lines, status = self.run_preview(*arguments, expect_snapshot=expect_snapshot, env=env)
        self.assertEqual(status, 0)
        self.assertFalse(os.path.exists(os.path.join(self.mailbox, "state.json")))
        return lines

    def picture(self, name):
        return os.path.join(self.pictures, f"panel-{name}.png")

    def test_each_scenario_prints_its_window_and_writes_its_picture(self):
        for scenario in SCENARIOS:
            path = self.picture(scenario)
            if os.path.exists(path):
                os.remove(path)
        drawn = self.run_previews([(("--preview", scenario, "--offscreen", "--snapshot",
                                     self.picture(scenario)), None) for scenario in SCENARIOS])
        self.assertFalse(os.path.exists(os.path.join(self.mailbox, "state.json")))
        for scenario, (lines, status) in zip(SCENARIOS, drawn):
            with self.subTest(scenario=scenario):
                path = self.picture(scenario)
                self.assertEqual(status, 0)
                self.assertRegex(lines[0], r"^PREVIEW_WINDOW \d+$")
                self.assertEqual(lines[1], f"SNAPSHOT {path}")
                with open(path, "rb") as picture:
                    self.assertEqual(picture.read(8), b"\x89PNG\r\n\x1a\n")

    def test_every_scenario_light_and_dark_at_both_scales(self):
        pictures = [(scenario, scheme, scale) for scenario in SCENARIOS
                    for scheme in ("light", "dark") for scale in (1, 2)]
        drawn = dict(zip(pictures, self.run_previews([
            (("--preview", scenario, f"--{scheme}", "--offscreen", "--snapshot",
              self.picture(f"{scenario}-{scheme}@{scale}x")),
             dict(self.env, QT_SCALE_FACTOR=str(scale)))
            for scenario, scheme, scale in pictures])))
        self.assertFalse(os.path.exists(os.path.join(self.mailbox, "state.json")))
        for scenario in SCENARIOS:
            for scheme in ("light", "dark"):
                sizes = {}
                for scale in (1, 2):
                    with self.subTest(scenario=scenario, scheme=scheme, scale=scale):
                        path = self.picture(f"{scenario}-{scheme}@{scale}x")
                        lines, status = drawn[(scenario, scheme, scale)]
                        self.assertEqual(status, 0)
                        self.assertEqual(lines[1], f"SNAPSHOT {path}")
                        sizes[scale] = png_size(path)
                self.assertEqual(sizes[2], (sizes[1][0] * 2, sizes[1][1] * 2))
            with open(self.picture(f"{scenario}-light@1x"), "rb") as light, \
                    open(self.picture(f"{scenario}-dark@1x"), "rb") as dark:
                self.assertNotEqual(light.read(), dark.read())

    # Compared pictures show no clock time (the scenario "forever"), so that a minute turning
    # between two runs changes nothing.
    def test_the_desktops_scheme_unless_one_is_asked_for(self):
        def draw(*names_and_arguments):
            """Draws "forever" with each name's arguments, side by side; gives the pixels."""
            runs = [(("--preview", "forever", *arguments, "--offscreen", "--snapshot",
                      os.path.join(self.root, f"{name}.png")), None)
                    for name, arguments in names_and_arguments]
            drawn = self.run_previews(runs)
            self.assertEqual([status for _, status in drawn], [0] * len(drawn))
            self.assertFalse(os.path.exists(os.path.join(self.mailbox, "state.json")))
            return {name: pixels(os.path.join(self.root, f"{name}.png"))
                    for name, _ in names_and_arguments}

        pictures = draw(("light", ["--light"]), ("dark", ["--dark"]), ("no-portal", []))
        self.assertEqual(pictures["no-portal"], pictures["light"])  # Qt's light palette offscreen
        self.portal(1)
        pictures.update(draw(("portal-dark", []), ("forced-light", ["--light"])))
        self.assertEqual(pictures["portal-dark"], pictures["dark"])
        self.assertEqual(pictures["forced-light"], pictures["light"])

    def test_options_are_read_wherever_they_stand(self):
        reference = os.path.join(self.root, "reference.png")
        moved = [["--snapshot", "{}", "--offscreen", "--preview", "forever"],
                 ["--offscreen", "--preview", "forever", "--snapshot", "{}"],
                 ["--preview", "forever", "--snapshot", "{}", "--offscreen"]]
        paths = [os.path.join(self.root, f"moved-{number}.png") for number in range(len(moved))]
        off = os.path.join(self.root, "off.png")
        bare = os.path.join(self.root, "bare.png")
        drawn = self.run_previews(
            [(("--preview", "forever", "--offscreen", "--snapshot", reference), None),
             *[([a.format(path) for a in arguments], None)
               for arguments, path in zip(moved, paths)],
             (("--preview", "off", "--offscreen", "--snapshot", off), None),
             (("--preview", "--snapshot", bare, "--offscreen"), None)])
        self.assertEqual([status for _, status in drawn], [0] * len(drawn))
        self.assertFalse(os.path.exists(os.path.join(self.mailbox, "state.json")))
        expected = pixels(reference)
        for arguments, path, (lines, _) in zip(moved, paths, drawn[1:]):
            with self.subTest(arguments=arguments):
                self.assertEqual(lines[1], f"SNAPSHOT {path}")
                self.assertEqual(pixels(path), expected)
        # An option after --preview is not taken for the scenario: the panel shows off.
        self.assertEqual(drawn[-1][0][1], f"SNAPSHOT {bare}")
        self.assertEqual(pixels(bare), pixels(off))

    def test_dark_and_light_exclude_each_other_and_help_names_them(self):
        done = subprocess.run([APP, "--preview", "--dark", "--light"], env=self.env,
                              capture_output=True, text=True, timeout=PATIENCE, check=False)
        self.assertEqual(done.returncode, 2)
        self.assertIn("--dark and --light exclude each other", done.stderr)
        usage = subprocess.run([APP, "--help"], env=self.env, capture_output=True, text=True,
                               timeout=PATIENCE, check=True).stdout
        self.assertIn("[--dark | --light]", usage)

    def test_preview_last_or_unknown_shows_the_panel_off(self):
        runs = (("off", ["--preview", "off"]), ("last", ["--preview"]),
                ("unknown", ["--preview", "sideways"]), ("on", ["--preview", "on"]))
        drawn = self.run_previews([(("--offscreen", "--snapshot",
                                     os.path.join(self.root, f"{name}.png"), *arguments), None)
                                   for name, arguments in runs])
        self.assertEqual([status for _, status in drawn], [0] * len(drawn))
        self.assertFalse(os.path.exists(os.path.join(self.mailbox, "state.json")))
        pictures = {}
        for name, _ in runs:
            with open(os.path.join(self.root, f"{name}.png"), "rb") as picture:
                pictures[name] = picture.read()
        self.assertEqual(pictures["last"], pictures["off"])
        self.assertEqual(pictures["unknown"], pictures["off"])
        self.assertNotEqual(pictures["on"], pictures["off"])

    def test_snapshot_without_a_path_writes_nothing(self):
        before = set(os.listdir(self.root))
        lines = self.preview("--preview", "on", "--offscreen", "--snapshot",
                             expect_snapshot=False)
        self.assertRegex(lines[0], r"^PREVIEW_WINDOW \d+$")
        self.assertEqual(set(os.listdir(self.root)), before)


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from AccessibilityTest import AccessibilityFixture, walk  # noqa: E402
from AppTest import wait_for  # noqa: E402


class PreviewOnScreenTest(AccessibilityFixture):
    """The preview on Xvfb with openbox, as a person (and a screen reader) meets it."""

    def start_preview(self, *arguments):
        env = dict(self.env, QT_QPA_PLATFORM="xcb")
        app = subprocess.Popen([APP, "--preview", "on", *arguments], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self.stop, app)
        line = app.stdout.readline().strip()
        self.assertRegex(line, r"^PREVIEW_WINDOW \d+$")
        return app, int(line.split()[1])

    def test_offscreen_maps_no_window(self):
        path = os.path.join(self.root, "offscreen.png")
        app, window = self.start_preview("--offscreen", "--snapshot", path)
        self.assertEqual(app.stdout.readline().strip(), f"SNAPSHOT {path}")
        state = self.x("xwininfo", "-id", str(window)).stdout
        self.assertIn("Map State: IsUnMapped", state)
        self.assertEqual(self.windows(), [])
        self.assertEqual(png_size(path)[0], 340 + 2 * 24)

    def test_closing_the_window_ends_the_preview(self):
        app, window = self.start_preview()
        wait_for(lambda: self.windows(), "the preview window")
        [(managed, *_)] = self.windows()
        allowed = self.x("xprop", "-id", str(managed), "_NET_WM_ALLOWED_ACTIONS").stdout
        self.assertNotIn("MAXIMIZE", allowed)  # fixed in size
        self.assertEqual(self.x("wmctrl", "-i", "-c", hex(managed)).returncode, 0)
        self.assertEqual(app.wait(PATIENCE), 0)

    def test_quit_ends_the_preview(self):
        app, _ = self.start_preview()
        frame = self.window("frame")
        [quit_button] = [n for n in walk(frame) if n.get_name() == "Quit Nocturo"]
        action = quit_button.get_action_iface()
        names = [action.get_action_name(i).lower() for i in range(action.get_n_actions())]
        action.do_action(names.index("press"))
        self.assertEqual(app.wait(PATIENCE), 0)


if __name__ == "__main__":
    unittest.main()
