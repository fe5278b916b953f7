#!/usr/bin/python3
"""The desktop app's tray item and its one-copy rule, run as real processes.

The app runs on Qt's offscreen platform beside a mock org.kde.StatusNotifierWatcher on the
private session bus; the tests read the item's properties and signals over the bus as a tray
host would, and drive the session with the real noxa helper.

    tests/platform/with-buses /usr/bin/python3 tests/e2e/TrayTest.py [TrayTest.test_name]
"""

import os
import subprocess
import sys
import time
import unittest

import dbus
import dbus.mainloop.glib
import dbusmock
from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from AppTest import APP, PATIENCE, AppFixture  # noqa: E402

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)

WATCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platform", "dbusmock",
                       "status_notifier_watcher.py")
ITEM_IFACE = "org.kde.StatusNotifierItem"
WATCHER_IFACE = "org.kde.StatusNotifierWatcher"
MENU_IFACE = "com.canonical.dbusmenu"
PROPS_IFACE = "org.freedesktop.DBus.Properties"


def pump_until(condition, what):
    """Runs the GLib loop (so signals arrive) until `condition` holds."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + PATIENCE
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


class TrayFixture(AppFixture):
    def setUp(self):
        super().setUp()
        self.logind = self.mock("logind")
        self.mock("upower", {"LidIsPresent": False})
        self.env.update({"QT_QPA_PLATFORM": "offscreen", "DISPLAY": ":nocturo-test"})
        self.env.pop("WAYLAND_DISPLAY", None)
        self.bus = dbus.SessionBus()

    def start_watcher(self):
        process, watcher = dbusmock.DBusTestCase.spawn_server_template(
            WATCHER, {}, stdout=subprocess.DEVNULL, system_bus=False)
        self.addCleanup(self.stop, process)
        return process, watcher

    def registered(self, watcher):
        try:
            return [str(name) for name in
                    watcher.Get(WATCHER_IFACE, "RegisteredStatusNotifierItems",
                                dbus_interface=PROPS_IFACE)]
        except dbus.exceptions.DBusException:
            return []

    def item(self, service):
        return self.bus.get_object(service, "/StatusNotifierItem")

    def prop(self, service, name):
        return self.item(service).Get(ITEM_IFACE, name, dbus_interface=PROPS_IFACE)

    def menu(self, service):
        return self.bus.get_object(service, str(self.prop(service, "Menu")))

    def menu_rows(self, service):
        """The menu as (id, label, kind) rows, submenus flattened after their row."""
        _, root = self.menu(service).GetLayout(0, -1, [], dbus_interface=MENU_IFACE)
        rows = []

        def walk(node):
            for child in node[2]:
                properties = child[1]
                kind = str(properties.get("toggle-type", properties.get("type", "")))
                state = int(properties.get("toggle-state", 0))
                rows.append((int(child[0]), str(properties.get("label", "")), kind, state))
                walk(child)
        walk(root)
        return rows


class TrayTest(TrayFixture):
    def test_item_registers_and_shows_the_countdown(self):
        _, watcher = self.start_watcher()
        app = self.start_app(arguments=())
        pump_until(lambda: self.registered(watcher), "the item's registration")
        service = self.registered(watcher)[0]
        self.assertEqual(str(self.prop(service, "Title")), "Nocturo")
        self.assertEqual(str(self.prop(service, "Id")), "nocturo")
        self.assertEqual(str(self.prop(service, "Status")), "Active")
        self.assertEqual(str(self.prop(service, "ToolTip")[2]), "Nocturo")
        self.assertEqual(str(self.prop(service, "ToolTip")[3]), "Nocturo off")
        self.assertEqual(str(self.prop(service, "XAyatanaLabel")), "")
        self.assertGreater(len(self.prop(service, "IconPixmap")), 0)

        labels = []
        self.bus.add_signal_receiver(lambda label, guide: labels.append(str(label)),
                                     signal_name="XAyatanaNewLabel", dbus_interface=ITEM_IFACE)
        status, output = self.noxa("on", "2h")
        self.assertEqual(status, 0, output)
        pump_until(lambda: str(self.prop(service, "XAyatanaLabel")) == "2h", "the countdown")
        self.assertEqual(str(self.prop(service, "ToolTip")[3]), "Nocturo on, 2h left")
        pump_until(lambda: labels == ["2h"], "one label change signal")

        self.assertEqual(self.noxa("off")[0], 0)
        pump_until(lambda: str(self.prop(service, "ToolTip")[3]) == "Nocturo off", "off again")
        self.assertEqual(app.poll(), None)

    def test_a_restarted_watcher_gets_the_item_again(self):
        process, watcher = self.start_watcher()
        self.start_app(arguments=())
        pump_until(lambda: self.registered(watcher), "the first registration")
        self.stop(process)
        _, watcher = self.start_watcher()
        calls = lambda: watcher.GetMethodCalls("RegisterStatusNotifierItem",
                                               dbus_interface="org.freedesktop.DBus.Mock")
        pump_until(calls, "the registration with the new watcher")

    def test_activate_opens_the_panel(self):
        _, watcher = self.start_watcher()
        self.start_app(arguments=())
        pump_until(lambda: self.registered(watcher), "the item's registration")
        service = self.registered(watcher)[0]
        before = self.state()["updatedAt"]
        time.sleep(1.1)  # the state's time has whole seconds
        # Opening the panel refreshes what it shows and writes the state anew.
        self.item(service).Activate(dbus.Int32(500), dbus.Int32(10), dbus_interface=ITEM_IFACE)
        pump_until(lambda: self.state()["updatedAt"] != before, "the panel to open")


    def test_the_menu_starts_what_the_panel_starts_and_follows_the_session(self):
        _, watcher = self.start_watcher()
        self.start_app(arguments=())
        pump_until(lambda: self.registered(watcher), "the item's registration")
        service = self.registered(watcher)[0]
        self.assertEqual(str(self.prop(service, "IconName")), "app.nocturo.Nocturo-symbolic")
        labels = [row[1] for row in self.menu_rows(service)]
        self.assertEqual(labels, ["Pick a time, or ask your agent", "", "Start for", "30m", "1h",
                                  "2h", "4h", "8h", "Until I turn it off", "Keep the screen on",
                                  "", "Open Nocturo", "Quit"])
        layouts = []
        self.bus.add_signal_receiver(lambda revision, parent: layouts.append(int(revision)),
                                     signal_name="LayoutUpdated", dbus_interface=MENU_IFACE)

        two_hours = next(row[0] for row in self.menu_rows(service) if row[1] == "2h")
        self.menu(service).Event(two_hours, "clicked", dbus.String("", variant_level=1),
                                 dbus.UInt32(0), dbus_interface=MENU_IFACE)
        pump_until(lambda: (self.state() or {}).get("active"), "the session from the menu")
        status, output = self.noxa("status")
        self.assertEqual(status, 0, output)
        self.assertIn("(2h)", output)
        pump_until(lambda: str(self.prop(service, "XAyatanaLabel")) == "2h", "the countdown")
        # "Turn off" came, and the "2h" row is marked; no themed name while the green shows.
        pump_until(lambda: layouts, "the new layout")
        rows = self.menu_rows(service)
        self.assertIn("Turn off", [row[1] for row in rows])
        self.assertEqual([row for row in rows if row[1] == "2h"][0][2:], ("radio", 1))
        self.assertEqual(str(self.prop(service, "IconName")), "")

        turn_off = next(row[0] for row in rows if row[1] == "Turn off")
        self.menu(service).Event(turn_off, "clicked", dbus.String("", variant_level=1),
                                 dbus.UInt32(0), dbus_interface=MENU_IFACE)
        pump_until(lambda: str(self.prop(service, "ToolTip")[3]) == "Nocturo off", "off again")

    def test_a_huge_menu_call_is_refused_and_the_app_stays_on_the_bus(self):
        _, watcher = self.start_watcher()
        app = self.start_app(arguments=())
        pump_until(lambda: self.registered(watcher), "the item's registration")
        service = self.registered(watcher)[0]
        with self.assertRaises(dbus.exceptions.DBusException) as refused:
            self.menu(service).GetGroupProperties(dbus.Array([1] * 2_000_000, signature="i"), [],
                                                  dbus_interface=MENU_IFACE, timeout=60)
        self.assertEqual(refused.exception.get_dbus_name(),
                         "org.freedesktop.DBus.Error.LimitsExceeded")
        self.assertEqual(str(self.prop(service, "Id")), "nocturo")
        self.assertEqual(self.noxa("on", "1h")[0], 0)
        self.assertEqual(app.poll(), None)


class SecondCopyTest(TrayFixture):
    def test_second_desktop_launch_shows_the_first_ones_panel_and_ends(self):
        first = self.start_app(arguments=())
        before = self.state()["updatedAt"]
        time.sleep(1.1)
        second = subprocess.run([APP], env=self.env, capture_output=True, text=True,
                                timeout=PATIENCE, check=False)
        self.assertEqual(second.returncode, 0, second.stderr)
        # The first copy opened its panel (with no tray here, its window), and keeps serving.
        pump_until(lambda: self.state()["updatedAt"] != before, "the first copy's panel")
        self.assertEqual(self.state()["pid"], first.pid)
        self.assertEqual(self.noxa("on", "1h")[0], 0)


if __name__ == "__main__":
    unittest.main()
