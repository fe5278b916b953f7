#!/usr/bin/python3
"""The desktop app when its session bus goes and comes back, run as real processes.

The app runs on Qt's offscreen platform on a session bus of the test's own, beside mocks of a
tray watcher, GNOME's session manager and the screen saver; logind is on the private system bus.
The test stops that session bus under the running app and starts it again at the same address:
meanwhile the state tells only what is still held, and afterwards the app's name, its tray item
and its holds on the session bus are back.

    tests/platform/with-buses /usr/bin/python3 tests/e2e/SessionBusTest.py [SessionBusTest.test_name]
"""

import os
import subprocess
import sys
import unittest

import dbus
import dbusmock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from AppTest import JOURNAL_SOCKET, MOCK_IFACE, PATIENCE, AppFixture, wait_for  # noqa: E402

MOCKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platform", "dbusmock")
WATCHER = os.path.join(MOCKS, "status_notifier_watcher.py")
GNOME_SESSION = os.path.join(MOCKS, "gnome_session_manager.py")
SCREEN_SAVER = os.path.join(MOCKS, "screen_saver.py")
APP_NAME = "app.nocturo.Nocturo"
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class SessionBusTest(AppFixture):
    def setUp(self):
        super().setUp()
        self.socket = os.path.join(self.root, "session.socket")
        self.config = os.path.join(self.root, "session.conf")
        with open(self.config, "w", encoding="utf-8") as file:
            file.write(BUS_CONFIG.format(socket=self.socket))
        self.address = "unix:path=" + self.socket
        # The mocks this test starts find their bus here.
        previous = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address
        self.addCleanup(os.environ.__setitem__, "DBUS_SESSION_BUS_ADDRESS", previous)
        self.daemon = None
        self.start_bus()
        self.addCleanup(lambda: self.stop(self.daemon))

        self.logind = self.mock("logind")
        self.mock("upower", {"LidIsPresent": False})
        self.env.update({"QT_QPA_PLATFORM": "offscreen", "DISPLAY": ":nocturo-test",
                         "DBUS_SESSION_BUS_ADDRESS": self.address})
        self.env.pop("WAYLAND_DISPLAY", None)

    def start_bus(self):
        """Starts the session bus at its address, and the session's services on it."""
        if os.path.exists(self.socket):
            os.unlink(self.socket)
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + self.config, "--nofork"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(self.socket), "the session bus")
        self.bus = dbus.bus.BusConnection(self.address)
        self.watcher = self.mock(WATCHER, system_bus=False)
        self.gnome = self.mock(GNOME_SESSION, system_bus=False)
        self.screen_saver = self.mock(SCREEN_SAVER, system_bus=False)

    def stop_bus(self):
        """Ends the session bus; the mocks on it end with it."""
        self.bus.close()
        self.stop(self.daemon)

    def calls(self, mock, method):
        return [tuple(args) for _, args in mock.GetMethodCalls(method, dbus_interface=MOCK_IFACE)]

    def registered(self):
        return [str(args[0]) for args in self.calls(self.watcher, "RegisterStatusNotifierItem")]

    def app_owns_its_name(self):
        return self.bus.name_has_owner(APP_NAME)

    def test_a_restarted_session_bus_gets_the_name_the_item_and_the_holds_back(self):
        app = self.start_app(arguments=())
        wait_for(self.app_owns_its_name, "the app's name")
        wait_for(self.registered, "the item's registration")
        status, output = self.noxa("on", "1h", "--screen")
        self.assertEqual(status, 0, output)
        self.assertIn("Your screen won't lock until", output)
        self.assertIsNotNone(self.state()["screenUntil"])
        until = self.state()["awakeUntil"]
        screen_hold = self.calls(self.screen_saver, "Inhibit")
        self.assertEqual(len(screen_hold), 1)
        self.assertEqual([c[3] for c in self.calls(self.gnome, "Inhibit")], [4, 8])
        self.assertEqual(len(self.logind.ListInhibitors(
            dbus_interface="org.freedesktop.login1.Manager")), 1)

        self.stop_bus()
        # Only the logind lock is left: the state and the status say so, and nothing more.
        wait_for(lambda: self.state()["screenUntil"] is None, "the screen part to leave the state")
        state = self.state()
        self.assertTrue(state["active"])
        self.assertEqual(state["awakeUntil"], until)
        self.assertFalse(state["screenUntilOff"])
        status, output = self.noxa("status")
        self.assertEqual(status, 0, output)
        self.assertIn("Your screen still locks as usual.", output)
        self.assertNotIn("won't lock", output)
        self.assertEqual(app.poll(), None)

        self.start_bus()
        wait_for(self.app_owns_its_name, "the app's name on the new bus")
        wait_for(self.registered, "the item's registration with the new watcher")
        item = self.registered()[0]
        tooltip = self.bus.get_object(item, "/StatusNotifierItem").Get(
            "org.kde.StatusNotifierItem", "ToolTip", dbus_interface="org.freedesktop.DBus.Properties")
        self.assertTrue(str(tooltip[3]).startswith("Nocturo on, "), tooltip)
        wait_for(lambda: len(self.calls(self.screen_saver, "Inhibit")) == 1,
                 "the screen hold in the new screen saver")
        wait_for(lambda: sorted(c[3] for c in self.calls(self.gnome, "Inhibit")) == [4, 8],
                 "both holds in the new session manager")
        wait_for(lambda: self.state()["screenUntil"] is not None, "the screen part back in the state")
        self.assertEqual(self.state()["awakeUntil"], until)
        status, output = self.noxa("status")
        self.assertIn("Your screen won't lock until", output)
        if not os.path.exists(JOURNAL_SOCKET):
            log = self.app_log()
            self.assertIn("Lost the session bus", log)
            self.assertIn("Connected to the session bus again after", log)
            self.assertIn("The screen is not kept on for now: its hold was lost.", log)
            self.assertIn("The screen is kept on again.", log)

        # A second launch finds this copy through its name again and shows its panel.
        second = subprocess.run([os.environ["NOCTURO_APP"]], env=self.env, capture_output=True,
                                text=True, timeout=PATIENCE, check=False)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(self.noxa("off")[0], 0)
        wait_for(lambda: self.calls(self.screen_saver, "UnInhibit"), "the screen hold to go back")


if __name__ == "__main__":
    unittest.main()
