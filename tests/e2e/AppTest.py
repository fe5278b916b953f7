#!/usr/bin/python3
"""End-to-end tests of the Nocturo app and the noxa helper, run as real processes.

Each test gets its own mailbox, home and configuration folders, a logind mock on the system bus
and a fresh `Nocturo --headless`. Run under tests/platform/with-buses, which provides private
session and system buses; NOCTURO_APP and NOXA name the two binaries.

    tests/platform/with-buses /usr/bin/python3 tests/e2e/AppTest.py [AppTest.test_name]
"""

import datetime
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zoneinfo

import dbus
import dbusmock

APP = os.environ.get("NOCTURO_APP", "")
NOXA = os.environ.get("NOXA", "")
ZONE = "America/New_York"
MOCK_IFACE = "org.freedesktop.DBus.Mock"
LOGIND_IFACE = "org.freedesktop.login1.Manager"
# Long enough for a loaded machine; the tests never measure how long anything took.
PATIENCE = 30


def clock(timestamp):
    """The clock time the app writes for an instant, as in "7:14 PM"."""
    local = datetime.datetime.fromtimestamp(timestamp, zoneinfo.ZoneInfo(ZONE))
    return f"{local.hour % 12 or 12}:{local.minute:02d} {'AM' if local.hour < 12 else 'PM'}"


def wait_for(condition, what):
    """Waits for `condition` to hold, looking again every 50 ms."""
    deadline = time.monotonic() + PATIENCE
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


class AppTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(APP and NOXA, "set NOCTURO_APP and NOXA")
        system = os.environ.get("DBUS_SYSTEM_BUS_ADDRESS", "")
        self.assertTrue(system and "/run/dbus/system_bus_socket" not in system,
                        "run under tests/platform/with-buses")
        self.root = tempfile.mkdtemp(prefix="nocturo-e2e.")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.mailbox = os.path.join(self.root, "mailbox")
        home = os.path.join(self.root, "home")
        os.mkdir(home)
        self.env = {key: value for key, value in os.environ.items()
                    if key not in ("LC_ALL", "LC_TIME", "TERM_PROGRAM")}
        self.env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                         "NOCTURO_MAILBOX": self.mailbox, "TZ": ZONE, "LANG": "en_US.UTF-8"})

        self.logind_process, self.logind = dbusmock.DBusTestCase.spawn_server_template(
            "logind", {}, stdout=subprocess.DEVNULL, system_bus=True)
        self.addCleanup(self.stop, self.logind_process)
        self.app = self.start_app()

    def start_app(self):
        log = open(os.path.join(self.root, "app.log"), "ab")
        self.addCleanup(log.close)
        app = subprocess.Popen([APP, "--headless"], env=self.env, stderr=log,
                               stdout=subprocess.DEVNULL)
        self.addCleanup(self.stop, app)
        # Serving once it has written its first state.
        wait_for(lambda: (self.state() or {}).get("pid") == app.pid, "the app's first state")
        return app

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.terminate()
            process.wait(PATIENCE)

    def noxa(self, *arguments):
        done = subprocess.run([NOXA, *arguments], env=self.env, capture_output=True,
                              text=True, timeout=PATIENCE, check=False)
        return done.returncode, done.stdout.rstrip("\n")

    def state(self):
        try:
            with open(os.path.join(self.mailbox, "state.json"), encoding="utf-8") as file:
                return json.load(file)
        except (OSError, ValueError):
            return None

    def inhibitors(self):
        return [tuple(str(field) for field in entry[:4])
                for entry in self.logind.ListInhibitors(dbus_interface=LOGIND_IFACE)]

    def inhibit_calls(self):
        return len(self.logind.GetMethodCalls("Inhibit", dbus_interface=MOCK_IFACE))

    def on_2h(self):
        """Runs `noxa on 2h`; gives its status, its output and the clock times it may name."""
        before = time.time()
        status, output = self.noxa("on", "2h")
        after = time.time()
        return status, output, {clock(before + 7200), clock(after + 7200)}

    def test_on_holds_logind_and_a_shorter_request_changes_nothing(self):
        status, output, clocks = self.on_2h()
        self.assertEqual(status, 0)
        self.assertIn(output, {f"Nocturo is on. Your Mac stays awake until {c} (2h). "
                               "Your screen still locks as usual." for c in clocks})
        until = output.split("until ")[1].split(" (")[0]
        self.assertEqual(self.inhibitors(),
                         [("idle:sleep", "Nocturo", f"Nocturo: Mac awake until {until}", "block")])
        calls = self.inhibit_calls()

        status, output = self.noxa("on", "1h")
        self.assertEqual(status, 0)
        self.assertEqual(output, f"You're all set. Your Mac already stays awake until {until}, "
                                 "which covers the time you asked for.")
        self.assertEqual(self.inhibit_calls(), calls)
        self.assertEqual(len(self.inhibitors()), 1)

        status, output = self.noxa("status")
        self.assertEqual(status, 0)
        self.assertEqual(output.split("\n"), [
            f"On. Your Mac stays awake until {until} (2h). Your screen still locks as usual.",
            f"Set by {self.state()['lastChangedBy']}."])

        status, output = self.noxa("off")
        self.assertEqual((status, output), (0, "Nocturo is off. Your Mac can sleep again."))
        self.assertEqual(self.inhibitors(), [])
        self.assertFalse(self.state()["active"])

    def test_short_session_ends_by_itself(self):
        status, output = self.noxa("on", "9s")
        self.assertEqual(status, 0, output)
        self.assertTrue(self.state()["active"])
        self.assertEqual(len(self.inhibitors()), 1)

        wait_for(lambda: not self.state()["active"], "the session to end")
        self.assertEqual(self.state()["lastChangedBy"], "timer")
        self.assertEqual(self.inhibitors(), [])
        self.assertEqual(self.noxa("status"), (0, "Nocturo is off. Your Mac sleeps as usual."))

    def test_terminating_stops_the_session_and_exits_cleanly(self):
        for sent in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sent.name):
                self.assertEqual(self.noxa("on", "2h")[0], 0)
                self.app.send_signal(sent)
                self.assertEqual(self.app.wait(PATIENCE), 0)
                state = self.state()
                self.assertFalse(state["active"])
                self.assertEqual(state["lastChangedBy"], "quit")
                wait_for(lambda: self.inhibitors() == [], "the hold to go")
                self.app = self.start_app()

    def test_killed_app_leaves_no_hold(self):
        self.assertEqual(self.noxa("on", "2h")[0], 0)
        self.assertEqual(len(self.inhibitors()), 1)

        self.app.kill()
        self.app.wait(PATIENCE)
        # logind drops the lock when the last copy of its descriptor closes.
        wait_for(lambda: self.inhibitors() == [], "the hold to go")
        self.assertEqual(self.noxa("status"),
                         (1, "Nocturo isn't running, so your Mac sleeps as usual."))

    def test_hundred_helpers_at_once_all_get_their_reply(self):
        helpers = [subprocess.Popen([NOXA, "on", "2h"], env=self.env, text=True,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                   for _ in range(100)]
        answered = 0
        for helper in helpers:
            output, errors = helper.communicate(timeout=PATIENCE)
            if helper.returncode == 0 and output.startswith(("Nocturo is on.", "You're all set.")):
                answered += 1
            else:
                print(f"helper {helper.returncode}: {output}{errors}", file=sys.stderr)
        self.assertEqual(answered, 100)
        self.assertEqual(len(self.inhibitors()), 1)
        self.assertEqual(os.listdir(os.path.join(self.mailbox, "requests")), [])


if __name__ == "__main__":
    unittest.main()
