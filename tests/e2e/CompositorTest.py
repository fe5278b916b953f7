#!/usr/bin/python3
"""The panel with and without a compositor, on a real X server, run as real processes.

Each test starts Xvfb with openbox (which composites nothing), the mock tray watcher and the
desktop app, opens the panel from its tray item and reads the window's shape with xwininfo:
without a compositor the rounded panel is cut by a window mask; once xcompmgr owns the screen's
compositing selection the mask goes (the corners are alpha then), and it comes back when
xcompmgr stops.

    tests/platform/with-buses /usr/bin/python3 tests/e2e/CompositorTest.py [Class.test_name]
"""

import os
import shutil
import subprocess
import sys
import unittest

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from AppTest import wait_for  # noqa: E402
from ConnectWindowTest import XFixture  # noqa: E402
from TrayTest import ITEM_IFACE  # noqa: E402


PICTURES = os.environ.get("NOCTURO_PREVIEW_DIR", "")


class CompositorTest(XFixture):
    def screenshot(self, name):
        """The whole screen as a person sees it, kept when pictures are asked for and
        ImageMagick's import is there."""
        if PICTURES and shutil.which("import"):
            os.makedirs(PICTURES, exist_ok=True)
            self.x("import", "-window", "root", os.path.join(PICTURES, name))

    def shaped(self, window):
        return "No window shape defined" not in self.x("xwininfo", "-shape", "-id",
                                                         str(window)).stdout

    def compositor(self):
        process = subprocess.Popen(["xcompmgr"], env=self.x_env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, process)
        return process

    def test_the_mask_follows_the_compositor(self):
        self.assertTrue(shutil.which("xcompmgr"), "xcompmgr is missing: run scripts/setup")
        self.launch()
        service = self.registered(self.watcher)[0]
        self.item(service).Activate(dbus.Int32(600), dbus.Int32(10), dbus_interface=ITEM_IFACE)
        wait_for(lambda: self.windows(), "the panel")
        [(window, _, _, width, _)] = self.windows()
        self.assertEqual(width, 340)
        # No transient parent that does not exist: the panel names none at all.
        transient = self.x("xprop", "-id", str(window), "WM_TRANSIENT_FOR").stdout
        self.assertIn("not found", transient)
        kind = self.x("xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE").stdout
        self.assertIn("_NET_WM_WINDOW_TYPE_UTILITY", kind)  # no task-list entry
        wait_for(lambda: self.shaped(window), "the panel's mask without a compositor")
        self.screenshot("screen-without-compositor.png")

        compositor = self.compositor()
        wait_for(lambda: not self.shaped(window), "the mask to go once a compositor runs")
        self.screenshot("screen-with-compositor.png")
        self.stop(compositor)
        wait_for(lambda: self.shaped(window), "the mask to come back when it stops")


if __name__ == "__main__":
    unittest.main()
