#!/usr/bin/python3
"""End-to-end tests of the Nocturo app and the noxa helper, run as real processes.

Each test gets its own mailbox, home and configuration folders, its own mocks of the desktop's
services and a fresh `Nocturo --headless`. AppTest runs the app beside logind and a UPower that
reports no lid; DesktopTest sets up the laptop and notification services each test needs, or
none at all. Run under tests/platform/with-buses, which provides private session and system
buses; NOCTURO_APP and NOXA name the two binaries.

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
UPOWER_IFACE = "org.freedesktop.UPower"
KEEP_OPEN = "Keep the lid open. Closing it makes your computer sleep."
JOURNAL_SOCKET = "/run/systemd/journal/socket"
SAFE = "You can close the lid while power and a display are connected."
# Long enough for a loaded machine; the tests never measure how long anything took.
PATIENCE = 30


def clock(timestamp, now, zone=ZONE):
    """The clock time the app writes for an instant seen at `now` in `zone`, by the app's own
    rule: "7:14 PM" on the same day, "12:05 AM tomorrow" on the next, "Sunday 7:14 PM" later."""
    where = zoneinfo.ZoneInfo(zone)
    local = datetime.datetime.fromtimestamp(timestamp, where)
    text = f"{local.hour % 12 or 12}:{local.minute:02d} {'AM' if local.hour < 12 else 'PM'}"
    days = (local.date() - datetime.datetime.fromtimestamp(now, where).date()).days
    if days == 0:
        return text
    if days == 1:
        return text + " tomorrow"
    return local.strftime("%A") + " " + text


def wait_for(condition, what):
    """Waits for `condition` to hold, looking again every 50 ms."""
    deadline = time.monotonic() + PATIENCE
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


class AppFixture(unittest.TestCase):
    """The folders, environment and helpers every test uses; starts no process itself."""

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

    def mock(self, template, parameters=None, system_bus=True):
        """Starts a dbusmock template; gives its main object."""
        process, main = dbusmock.DBusTestCase.spawn_server_template(
            template, parameters or {}, stdout=subprocess.DEVNULL, system_bus=system_bus)
        self.addCleanup(self.stop, process)
        return main

    def start_app(self, arguments=("--headless",), executable=None):
        """Starts the app (`executable`, or the built one) and waits until it serves."""
        log = open(os.path.join(self.root, "app.log"), "ab")
        self.addCleanup(log.close)
        app = subprocess.Popen([executable or APP, *arguments], env=self.env, stderr=log,
                               stdout=subprocess.DEVNULL)
        self.addCleanup(self.stop, app)
        # Serving once it has written its first state.
        wait_for(lambda: (self.state() or {}).get("pid") == app.pid, "the app's first state")
        return app

    def app_log(self):
        with open(os.path.join(self.root, "app.log"), encoding="utf-8") as file:
            return file.read()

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
        return status, output, {clock(before + 7200, before), clock(after + 7200, after)}


class AppTest(AppFixture):
    def setUp(self):
        super().setUp()
        self.logind = self.mock("logind")
        # A desktop machine: without UPower the app would read the lid of the machine itself.
        self.mock("upower", {"LidIsPresent": False})
        self.app = self.start_app()

    def test_on_holds_logind_and_a_shorter_request_changes_nothing(self):
        status, output, clocks = self.on_2h()
        self.assertEqual(status, 0)
        self.assertIn(output, {f"Nocturo is on. Your computer stays awake until {c} (2h). "
                               "Your screen still locks as usual." for c in clocks})
        until = output.split("until ")[1].split(" (")[0]
        self.assertEqual(self.inhibitors(),
                         [("idle:sleep", "Nocturo", f"Nocturo: Computer awake until {until}", "block")])
        calls = self.inhibit_calls()

        status, output = self.noxa("on", "1h")
        self.assertEqual(status, 0)
        self.assertEqual(output, f"You're all set. Your computer already stays awake until {until}, "
                                 "which covers the time you asked for.")
        self.assertEqual(self.inhibit_calls(), calls)
        self.assertEqual(len(self.inhibitors()), 1)

        status, output = self.noxa("status")
        self.assertEqual(status, 0)
        self.assertEqual(output.split("\n"), [
            f"On. Your computer stays awake until {until} (2h). Your screen still locks as usual.",
            f"Set by {self.state()['lastChangedBy']}."])

        status, output = self.noxa("off")
        self.assertEqual((status, output), (0, "Nocturo is off. Your computer can sleep again."))
        self.assertEqual(self.inhibitors(), [])
        self.assertFalse(self.state()["active"])

    def test_status_takes_the_apps_clock_texts_only_in_the_same_locale_and_zone(self):
        status, output, _ = self.on_2h()
        self.assertEqual(status, 0, output)
        until = output.split("until ")[1].split(" (")[0]
        state = self.state()
        texts = state["clockTexts"]
        self.assertEqual((texts["locale"], texts["zone"]), ("en_US", ZONE))
        self.assertEqual([t["at"] for t in texts["times"]], [state["awakeUntil"]])
        self.assertEqual(texts["times"][0]["time"].replace("\u202f", " "), until)

        # A mark in place of the app's text shows which text the helper took. The app puts back
        # a state that anyone else changed, so it waits (stopped) while the helpers read.
        self.app.send_signal(signal.SIGSTOP)
        self.addCleanup(self.app.send_signal, signal.SIGCONT)
        texts["times"][0]["time"] = "MARK"
        marked = os.path.join(self.mailbox, ".marked.tmp")
        with open(marked, "w", encoding="utf-8") as file:
            json.dump(state, file)
        os.rename(marked, os.path.join(self.mailbox, "state.json"))
        line = self.noxa("status")[1].split("\n")[0]
        self.assertEqual(line, "On. Your computer stays awake until MARK (2h). Your screen "
                               "still locks as usual.")
        # Another locale, or another zone: the helper's own texts.
        for name, value in (("LANG", "de_DE.UTF-8"), ("TZ", "Asia/Tokyo")):
            with self.subTest(name=name):
                env = {**self.env, name: value}
                done = subprocess.run([NOXA, "status"], env=env, capture_output=True, text=True,
                                      timeout=PATIENCE, check=False)
                self.assertEqual(done.returncode, 0)
                self.assertNotIn("MARK", done.stdout)
                self.assertTrue(done.stdout.startswith("On. Your computer stays awake until "))
        self.app.send_signal(signal.SIGCONT)
        self.assertEqual(self.noxa("off")[0], 0)
        self.assertNotIn("clockTexts", self.state())

    def test_short_session_ends_by_itself(self):
        status, output = self.noxa("on", "9s")
        self.assertEqual(status, 0, output)
        self.assertTrue(self.state()["active"])
        self.assertEqual(len(self.inhibitors()), 1)

        wait_for(lambda: not self.state()["active"], "the session to end")
        self.assertEqual(self.state()["lastChangedBy"], "timer")
        self.assertEqual(self.inhibitors(), [])
        self.assertEqual(self.noxa("status"), (0, "Nocturo is off. Your computer sleeps as usual."))
        # No notification service on the bus: the app says so once and carries on.
        wait_for(lambda: "notify: Notifications unavailable: no notification service on the "
                         "session bus\n" in self.app_log(), "the notification problem in the log")

    def test_waking_from_sleep_takes_the_hold_anew(self):
        status, output, _ = self.on_2h()
        self.assertEqual(status, 0, output)
        until = output.split("until ")[1].split(" (")[0]
        changed_by = self.state()["lastChangedBy"]
        calls = self.inhibit_calls()

        self.logind.EmitSignal(LOGIND_IFACE, "PrepareForSleep", "b", [False],
                               dbus_interface=MOCK_IFACE)
        wait_for(lambda: self.inhibit_calls() == calls + 1, "a fresh hold after the wake")
        # The hold taken before the sleep is given back once the new one is in place.
        wait_for(lambda: len(self.inhibitors()) == 1, "the old hold to go")
        self.assertEqual(self.inhibitors(),
                         [("idle:sleep", "Nocturo", f"Nocturo: Computer awake until {until}", "block")])
        state = self.state()
        self.assertTrue(state["active"])
        self.assertEqual(state["lastChangedBy"], changed_by)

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
                         (1, "Nocturo isn't running, so your computer sleeps as usual."))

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


class DesktopTest(AppFixture):
    """The app beside the laptop and notification services of a desktop session."""

    def laptop(self, on_external_power, handle_lid_switch="suspend",
               handle_lid_switch_external_power=""):
        """Starts logind and UPower for a laptop with a lid; gives both mocks."""
        logind = self.mock("logind")
        logind.AddProperties(LOGIND_IFACE, dbus.Dictionary({
            "Docked": False,
            "OnExternalPower": on_external_power,
            "HandleLidSwitch": handle_lid_switch,
            "HandleLidSwitchExternalPower": handle_lid_switch_external_power,
            "HandleLidSwitchDocked": "ignore",
        }, signature="sv"), dbus_interface=MOCK_IFACE)
        upower = self.mock("upower", {"LidIsPresent": True, "OnBattery": not on_external_power})
        return logind, upower

    def status_lines(self):
        status, output = self.noxa("status")
        self.assertEqual(status, 0, output)
        return output.split("\n")

    def test_status_tells_whether_closing_the_lid_sleeps_the_laptop(self):
        logind, upower = self.laptop(on_external_power=False,
                                     handle_lid_switch_external_power="ignore")
        self.app = self.start_app()
        self.assertEqual(self.state()["lid"], "keepOpen")
        status, output, _ = self.on_2h()
        self.assertEqual(status, 0, output)
        until = output.split("until ")[1].split(" (")[0]
        on_line = f"On. Your computer stays awake until {until} (2h). Your screen still locks as usual."
        set_by = f"Set by {self.state()['lastChangedBy']}."
        self.assertEqual(self.status_lines(), [on_line, KEEP_OPEN, set_by])

        # Plugging in: logind's fact changes with UPower's, whose signal makes the app look again.
        logind.UpdateProperties(LOGIND_IFACE, {"OnExternalPower": True},
                                dbus_interface=MOCK_IFACE)
        upower.UpdateProperties(UPOWER_IFACE, {"OnBattery": False}, dbus_interface=MOCK_IFACE)
        wait_for(lambda: self.state()["lid"] == "safe", "the lid hint to change")
        self.assertEqual(self.status_lines(), [on_line, SAFE, set_by])

    def test_session_end_posts_a_notification(self):
        self.laptop(on_external_power=True, handle_lid_switch_external_power="ignore")
        notifications = self.mock("notification_daemon", system_bus=False)
        self.app = self.start_app()
        self.assertEqual(self.state()["lid"], "safe")
        status, output = self.noxa("on", "9s")
        self.assertEqual(status, 0, output)

        def posted():
            return [(str(args[0]), str(args[3]), str(args[4])) for _, args in
                    notifications.GetMethodCalls("Notify", dbus_interface=MOCK_IFACE)]

        wait_for(posted, "a notification")
        self.assertEqual(posted(), [("Nocturo", "Your computer can sleep again",
                                     "Nocturo's timer ended.")])
        self.assertFalse(self.state()["active"])
        self.assertEqual(self.state()["lastChangedBy"], "timer")

    def test_without_desktop_services_the_app_serves_and_quits(self):
        self.app = self.start_app()
        self.assertEqual(self.noxa("on", "2h"), (1, "Couldn't keep your computer awake. Try again."))
        self.assertEqual(self.status_lines()[0], "Nocturo is off. Your computer sleeps as usual.")
        self.assertIn("power: Could not create PreventUserIdleSystemSleep assertion: 3\n",
                      self.app_log())
        self.app.terminate()
        self.assertEqual(self.app.wait(PATIENCE), 0)
        self.assertFalse(self.state()["active"])

    @unittest.skipIf(os.path.exists(JOURNAL_SOCKET), "the machine's journal would get the lines")
    def test_without_headless_or_a_journal_the_log_goes_to_standard_error(self):
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.app = self.start_app(arguments=())
        self.assertEqual(self.noxa("on", "2h")[0], 1)
        self.app.terminate()
        self.assertEqual(self.app.wait(PATIENCE), 0)
        lines = self.app_log().splitlines()
        self.assertEqual(lines[0], "Nocturo: no display found; running headless.")
        self.assertIn(f"Nocturo[{self.app.pid}] power error: Could not create "
                      "PreventUserIdleSystemSleep assertion: 3", lines)


if __name__ == "__main__":
    unittest.main()
