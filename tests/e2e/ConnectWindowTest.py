#!/usr/bin/python3
"""The first-launch connect window on a real X server, run as real processes.

Each test starts its own Xvfb with the openbox window manager, a mock tray watcher on the private
session bus (so the panel stays in the tray) and the desktop app on Qt's xcb platform, with a
temporary home folder. Windows are found and closed the way a person's desktop does it, through
the window manager (wmctrl, xdotool, xprop).

    tests/platform/with-buses /usr/bin/python3 tests/e2e/ConnectWindowTest.py [Class.test_name]
"""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from AppTest import PATIENCE, wait_for  # noqa: E402
from TrayTest import TrayFixture, pump_until  # noqa: E402

SCREEN = (1280, 800)
# How long a window that is not expected gets to appear after the app has settled.
SETTLE = 1.5


class XFixture(TrayFixture):
    """An X server with a window manager, and the app's environment pointed at it."""

    def setUp(self):
        super().setUp()
        for tool in ("Xvfb", "openbox", "wmctrl", "xdotool", "xprop"):
            self.assertTrue(shutil.which(tool), f"{tool} is missing: run scripts/setup")
        read, write = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
             "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.addCleanup(self.stop, xvfb)
        with os.fdopen(read) as displayfd:
            number = displayfd.readline().strip()
        self.assertTrue(number, "Xvfb gave no display")
        self.display = f":{number}"
        self.x_env = {key: value for key, value in os.environ.items()
                      if key not in ("WAYLAND_DISPLAY", "XAUTHORITY")}
        self.x_env.update({"DISPLAY": self.display, "HOME": self.env["HOME"]})
        wm_log = open(os.path.join(self.root, "openbox.log"), "w+b")
        self.addCleanup(wm_log.close)
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.x_env,
                              stdout=subprocess.DEVNULL, stderr=wm_log)
        self.addCleanup(self.stop, wm)

        def managing():
            # A server or window manager that has ended will not manage the screen later.
            for name, process in (("Xvfb", xvfb), ("openbox", wm)):
                if process.poll() is not None:
                    wm_log.seek(0)
                    self.fail(f"{name} ended ({process.returncode}) on {self.display}: "
                              f"{wm_log.read().decode(errors='replace').strip()}")
            return self.x("wmctrl", "-m").returncode == 0

        wait_for(managing, "the window manager")

        self.env.update({"DISPLAY": self.display, "QT_QPA_PLATFORM": "xcb"})
        self.env.pop("WAYLAND_DISPLAY", None)
        self.settings = os.path.join(self.env["XDG_CONFIG_HOME"], "nocturo", "Nocturo.conf")
        _, self.watcher = self.start_watcher()

    def x(self, *command):
        return subprocess.run(command, env=self.x_env, capture_output=True, text=True,
                              timeout=PATIENCE, check=False)

    def windows(self, title="Nocturo"):
        """The managed windows with this title: id, x, y, width, height."""
        found = []
        for line in self.x("wmctrl", "-l", "-G").stdout.splitlines():
            fields = line.split(None, 7)
            if len(fields) == 8 and fields[7] == title:
                found.append((int(fields[0], 16), *map(int, fields[2:6])))
        return found

    def launch(self):
        """Starts the desktop app and waits until its launch is over: its tray item is there."""
        before = len(self.registered(self.watcher))
        app = self.start_app(arguments=())
        pump_until(lambda: len(self.registered(self.watcher)) > before, "the tray item")
        return app

    def onboarded(self):
        try:
            with open(self.settings, encoding="utf-8") as file:
                lines = file.read().splitlines()
        except OSError:
            return None
        for line in lines:
            key, _, value = line.partition("=")
            if key.strip() == "agentsOnboarded":
                return value.strip()
        return None

    def assert_no_window_opens(self):
        deadline = time.monotonic() + SETTLE
        while time.monotonic() < deadline:
            self.assertEqual(self.windows(), [], "a window opened")
            time.sleep(0.1)


class ConnectWindowTest(XFixture):
    def test_first_launch_offers_the_window_once(self):
        os.mkdir(os.path.join(self.env["HOME"], ".claude"))
        app = self.launch()
        wait_for(lambda: self.windows(), "the connect window")
        [(window, x, y, width, height)] = self.windows()
        self.assertEqual(width, 400)
        # Centred on the screen (give or take the window manager's frame).
        self.assertLess(abs(x + width / 2 - SCREEN[0] / 2), 20)
        self.assertLess(abs(y + height / 2 - SCREEN[1] / 2), 40)
        state = self.x("xprop", "-id", str(window), "_NET_WM_STATE").stdout
        self.assertIn("_NET_WM_STATE_ABOVE", state)
        wait_for(lambda: self.x("xdotool", "getactivewindow").stdout.strip() == str(window),
                 "the window to have the keyboard")
        self.assertIsNone(self.onboarded())

        # Closed by the window manager, as its title bar's close button does.
        self.assertEqual(self.x("wmctrl", "-i", "-c", hex(window)).returncode, 0)
        wait_for(lambda: not self.windows(), "the window to close")
        wait_for(lambda: self.onboarded() == "true", "agentsOnboarded to be stored")
        self.assertIsNone(app.poll(), "closing the window ended the app")
        self.stop(app)

        self.launch()
        self.assert_no_window_opens()

    def test_with_no_agent_installed_no_window_opens(self):
        self.launch()
        self.assert_no_window_opens()
        self.assertIsNone(self.onboarded())

    def test_not_now_ends_the_offer_too(self):
        os.makedirs(os.path.join(self.env["HOME"], ".codex"))
        self.launch()
        wait_for(lambda: self.windows(), "the connect window")
        [(window, *_)] = self.windows()
        wait_for(lambda: self.x("xdotool", "getactivewindow").stdout.strip() == str(window),
                 "the window to have the keyboard")
        self.assertEqual(self.x("xdotool", "key", "Escape").returncode, 0)
        wait_for(lambda: not self.windows(), "the window to close")
        wait_for(lambda: self.onboarded() == "true", "agentsOnboarded to be stored")
        # "Not now" connects nothing.
        self.assertFalse(os.path.exists(os.path.join(self.env["HOME"], ".codex", "config.toml")))


if __name__ == "__main__":
    unittest.main()
