#!/usr/bin/python3
"""The panel and the connect window as a screen reader meets them, over AT-SPI.

Each test starts its own Xvfb with openbox, a mock tray watcher, the accessibility bus (AT-SPI's
bus launcher, on the private session bus) and the desktop app with Qt's AT-SPI bridge on. The
tree is read with AT-SPI's own client library, as Orca reads it, and left in
NOCTURO_PREVIEW_DIR (atspi-panel.txt, atspi-connect.txt) for a person to read.

    tests/platform/with-buses /usr/bin/python3 tests/e2e/AccessibilityTest.py [Class.test_name]
"""

import os
import subprocess
import sys
import time
import unittest

import dbus
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from AppTest import PATIENCE, wait_for  # noqa: E402
from ConnectWindowTest import XFixture  # noqa: E402
from TrayTest import ITEM_IFACE  # noqa: E402

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
PICTURES = os.environ.get("NOCTURO_PREVIEW_DIR", "")
CHIPS = ["30m", "1h", "2h", "4h", "8h", "Until I turn it off"]


def children(node):
    found = []
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            found.append(child)
    return found


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def walk(node):
    """The node and everything under it that is shown."""
    yield node
    for child in children(node):
        if showing(child):
            yield from walk(child)


def describe(node, depth=0):
    """The shown tree as lines: role, name, and the states a screen reader says."""
    states = node.get_state_set()
    said = [name for name, state in (("checked", Atspi.StateType.CHECKED),
                                     ("checkable", Atspi.StateType.CHECKABLE),
                                     ("focused", Atspi.StateType.FOCUSED))
            if states.contains(state)]
    line = f'{"  " * depth}{node.get_role_name()} "{node.get_name()}"'
    description = node.get_description()
    if description:
        line += f' — "{description}"'
    if said:
        line += f" [{', '.join(said)}]"
    lines = [line]
    for child in children(node):
        if showing(child):
            lines.extend(describe(child, depth + 1))
    return lines


class AccessibilityFixture(XFixture):
    def setUp(self):
        super().setUp()
        self.assertTrue(os.access(LAUNCHER, os.X_OK), "AT-SPI is missing: run scripts/setup")
        launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"], env=self.x_env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, launcher)
        bus = dbus.SessionBus()
        wait_for(lambda: bus.name_has_owner("org.a11y.Bus"), "the accessibility bus")
        # This process reads the tree over the same buses and display as the app.
        os.environ["DISPLAY"] = self.display
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"

    def application(self):
        # Lets AT-SPI's client take in what changed (applications come, windows show).
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
        desktop = Atspi.get_desktop(0)
        for app in children(desktop):
            if app.get_name() == "Nocturo":
                return app
        return None

    def window(self, role):
        """The shown top-level window of the app with this role, once there is one."""
        found = []

        def look():
            app = self.application()
            found[:] = [w for w in children(app) if w.get_role_name() == role and showing(w)] \
                if app else []
            return found

        wait_for(look, f"a shown {role} of the app")
        return found[0]

    def keep(self, name, lines):
        if PICTURES:
            os.makedirs(PICTURES, exist_ok=True)
            with open(os.path.join(PICTURES, name), "w", encoding="utf-8") as file:
                file.write("\n".join(lines) + "\n")


class AccessibilityTest(AccessibilityFixture):
    def open_panel(self):
        self.launch()
        service = self.registered(self.watcher)[0]
        self.item(service).Activate(dbus.Int32(600), dbus.Int32(10), dbus_interface=ITEM_IFACE)
        return self.window("frame")

    def test_the_open_panel_is_a_named_window_of_radio_groups_and_switches(self):
        frame = self.open_panel()
        self.assertEqual(frame.get_name(), "Nocturo")
        self.assertEqual(frame.get_description(), "Pick a time, or ask your agent")
        nodes = list(walk(frame))
        by_role = {}
        for node in nodes:
            by_role.setdefault(node.get_role_name(), []).append(node)

        groups = {g.get_name(): g for g in by_role.get("panel", [])}
        self.assertIn("Start now for", groups)
        self.assertIn("Mode", groups)
        chips = [c for c in children(groups["Start now for"]) if c.get_role_name() == "radio button"]
        self.assertEqual([c.get_name() for c in chips], CHIPS)
        self.assertFalse(any(c.get_state_set().contains(Atspi.StateType.CHECKED) for c in chips))
        modes = [m for m in children(groups["Mode"]) if m.get_role_name() == "radio button"]
        self.assertEqual(len(modes), 2)
        self.assertEqual([m.get_state_set().contains(Atspi.StateType.CHECKED) for m in modes],
                         [True, False])
        # The switches are the only check boxes: the one at the top and the login one.
        self.assertEqual([b.get_name() for b in by_role["check box"]],
                         ["Keep awake", "Open Nocturo at login"])
        switch = by_role["check box"][0]
        self.assertFalse(switch.get_state_set().contains(Atspi.StateType.CHECKED))
        self.assertEqual([b.get_name() for b in by_role["push button"]], ["Quit Nocturo"])
        labels = [label.get_name() for label in by_role["label"]]
        self.assertIn("Pick a time, or ask your agent", labels)  # the headline, readable
        self.assertIn("Time to keep awake", [t.get_name() for t in by_role["text"]])
        self.keep("atspi-panel.txt", describe(self.application()))

        # Turned on as a screen reader's user does it: the switch's own action.
        action = switch.get_action_iface()
        names = [action.get_action_name(i).lower() for i in range(action.get_n_actions())]
        self.assertIn("toggle", names)
        action.do_action(names.index("toggle"))
        wait_for(lambda: switch.get_state_set().contains(Atspi.StateType.CHECKED),
                 "the switch to say it is on")
        wait_for(lambda: frame.get_description().startswith("Awake until"),
                 "the headline to say what runs")
        self.assertTrue(frame.get_description().endswith("2h\u00a0left"))
        [chip] = [c for c in chips if c.get_name() == "2h"]
        wait_for(lambda: chip.get_state_set().contains(Atspi.StateType.CHECKED),
                 "the 2h chip to be the checked one")
        self.keep("atspi-panel-on.txt", describe(self.application()))

    def test_the_connect_window_is_a_dialog(self):
        os.mkdir(os.path.join(self.env["HOME"], ".claude"))
        self.launch()
        dialog = self.window("dialog")
        self.assertEqual(dialog.get_name(), "Nocturo")
        nodes = list(walk(dialog))
        boxes = [n.get_name() for n in nodes if n.get_role_name() == "check box"]
        self.assertIn("Claude Code", boxes)
        buttons = [n for n in nodes if n.get_role_name() == "push button"]
        self.assertEqual([b.get_name() for b in buttons], ["Not now", "Connect"])
        # The default button has the keyboard from the start.
        wait_for(lambda: buttons[1].get_state_set().contains(Atspi.StateType.FOCUSED),
                 "Connect to have the focus")
        self.keep("atspi-connect.txt", describe(self.application()))


if __name__ == "__main__":
    unittest.main()
