#!/usr/bin/python3
"""End-to-end tests of the app beside desktop services that restart, stop or change.

The services are python-dbusmock mocks on the private buses of tests/platform/with-buses: logind
and UPower from dbusmock's own templates, the session services from tests/platform/dbusmock. A mock
is restarted by ending its process and starting a new one, and stopped with SIGSTOP as a hung
service would be. The folders, environment and helpers come from AppTest.py.

    tests/platform/with-buses /usr/bin/python3 tests/e2e/ServicesTest.py [ServicesTest.test_name]
"""

import datetime
import os
import signal
import subprocess
import unittest

import dbusmock

from AppTest import MOCK_IFACE, PATIENCE, AppFixture, clock, wait_for

MOCKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platform", "dbusmock")
GNOME_SESSION = os.path.join(MOCKS, "gnome_session_manager.py")
SCREEN_SAVER = os.path.join(MOCKS, "screen_saver.py")
ON = "Nocturo is on. Your computer stays awake until {} (2h). Your screen still locks as usual."


class ServicesTest(AppFixture):
    def setUp(self):
        super().setUp()
        # A desktop machine: without UPower the app would read the lid of the machine itself.
        self.spawn("upower", {"LidIsPresent": False})

    def spawn(self, template, parameters=None, system_bus=None):
        """Starts a dbusmock template (a name or a file); gives its process and main object."""
        process, main = dbusmock.DBusTestCase.spawn_server_template(
            template, parameters or {}, stdout=subprocess.DEVNULL, system_bus=system_bus)
        self.addCleanup(self.end_mock, process)
        return process, main

    @staticmethod
    def end_mock(process):
        if process.poll() is None:
            # A stopped process would not see the SIGTERM.
            process.send_signal(signal.SIGCONT)
            process.terminate()
            process.wait(PATIENCE)

    @staticmethod
    def calls(mock, method):
        return [tuple(args) for _, args in mock.GetMethodCalls(method, dbus_interface=MOCK_IFACE)]

    def session_manager(self):
        return self.spawn(GNOME_SESSION, system_bus=False)

    def expect_on(self):
        """Runs `noxa on 2h`, which must start a session; gives the hold's name."""
        status, output, clocks = self.on_2h()
        self.assertEqual(status, 0, output)
        self.assertIn(output, {ON.format(c) for c in clocks})
        return "Nocturo: Computer awake until " + output.split("until ")[1].split(" (")[0]

    def test_logind_restarted_takes_the_hold_again(self):
        process, self.logind = self.spawn("logind")
        self.start_app()
        name = self.expect_on()
        self.assertEqual(self.inhibitors(), [("idle:sleep", "Nocturo", name, "block")])

        self.end_mock(process)
        _, self.logind = self.spawn("logind")
        wait_for(lambda: self.inhibitors() == [("idle:sleep", "Nocturo", name, "block")],
                 "the hold in the new logind")
        wait_for(lambda: "power: Hold 1 taken again through logind idle:sleep\n" in
                 self.app_log(), "the log line")
        self.assertTrue(self.state()["active"])

        self.assertEqual(self.noxa("off"), (0, "Nocturo is off. Your computer can sleep again."))
        wait_for(lambda: self.inhibitors() == [], "the hold to go")

    def test_session_manager_restarted_takes_the_hold_again(self):
        _, self.logind = self.spawn("logind")
        process, gnome = self.session_manager()
        self.start_app()
        name = self.expect_on()
        self.assertEqual(self.calls(gnome, "Inhibit"), [("Nocturo", 0, name, 4)])

        self.end_mock(process)
        wait_for(lambda: "power: Hold 1 lost org.gnome.SessionManager: org.gnome.SessionManager "
                         "left the bus; still held by logind idle:sleep\n" in self.app_log(),
                 "the loss in the log")
        _, gnome = self.session_manager()
        wait_for(lambda: self.calls(gnome, "Inhibit") == [("Nocturo", 0, name, 4)],
                 "the hold in the new session manager")
        wait_for(lambda: "power: Hold 1 taken again through org.gnome.SessionManager\n" in
                 self.app_log(), "the log line")

        self.assertEqual(self.noxa("off")[0], 0)
        wait_for(lambda: self.calls(gnome, "Uninhibit") == [(41,)], "the cookie to come back")
        self.assertEqual(self.inhibitors(), [])

    def test_stopped_session_service_does_not_hold_up_the_answer(self):
        _, self.logind = self.spawn("logind")
        process, gnome = self.session_manager()
        self.start_app()
        process.send_signal(signal.SIGSTOP)

        name = self.expect_on()
        self.assertEqual(self.inhibitors(), [("idle:sleep", "Nocturo", name, "block")])
        self.assertIn("power: org.gnome.SessionManager did not answer within 500 ms; asking it "
                      "no more until it answers or restarts\n", self.app_log())
        self.assertEqual(self.noxa("off"), (0, "Nocturo is off. Your computer can sleep again."))

        # Its late cookie belongs to a hold that ended meanwhile, so it goes back at once.
        process.send_signal(signal.SIGCONT)
        wait_for(lambda: self.calls(gnome, "Uninhibit") == [(41,)], "the late cookie to go back")
        self.assertEqual(self.calls(gnome, "Inhibit"), [("Nocturo", 0, name, 4)])
        self.assertFalse(self.state()["active"])

    def test_stopped_only_service_gets_a_true_refusal(self):
        process, gnome = self.session_manager()
        self.start_app()
        process.send_signal(signal.SIGSTOP)

        self.assertEqual(self.noxa("on", "2h"), (1, "Couldn't keep your computer awake. Try again."))
        self.assertFalse(self.state()["active"])

        process.send_signal(signal.SIGCONT)
        wait_for(lambda: self.calls(gnome, "Uninhibit") == [(41,)], "the late cookie to go back")
        self.assertFalse(self.state()["active"])

    def test_stopped_screen_saver_does_not_hold_up_a_screen_request(self):
        _, self.logind = self.spawn("logind")
        locker, _ = self.spawn("gnome_screensaver", system_bus=False)
        _, saver = self.spawn(SCREEN_SAVER, system_bus=False)
        self.start_app()
        locker.send_signal(signal.SIGSTOP)

        status, output = self.noxa("on", "2h", "--screen")
        self.assertEqual(status, 0, output)
        self.assertTrue(output.startswith("Nocturo is on."), output)
        self.assertEqual(len(self.calls(saver, "Inhibit")), 1)
        self.assertEqual(len(self.inhibitors()), 1)
        locker.send_signal(signal.SIGCONT)

    def test_posix_tz_rule_is_read_as_the_c_library_reads_it(self):
        self.env["TZ"] = "EST5EDT,M3.2.0,M11.1.0"
        _, self.logind = self.spawn("logind")
        self.start_app()
        # The same clock times as America/New_York, not UTC's.
        self.expect_on()

    def test_time_zone_change_reaches_the_replies(self):
        del self.env["TZ"]
        _, self.logind = self.spawn("logind")
        _, timedated = self.spawn("timedated", {"Timezone": "Etc/UTC"})
        self.start_app()
        # Chatham's quarter-hour offset is no other zone's.
        timedated.SetTimezone("Pacific/Chatham", False, dbus_interface="org.freedesktop.timedate1")

        def in_chatham():
            status, output = self.noxa("on", "2h")
            self.assertEqual(status, 0, output)
            now = datetime.datetime.now().timestamp()
            return any(clock(now + 7200 + shift, now, "Pacific/Chatham") in output
                       for shift in (-60, 0, 60))

        wait_for(in_chatham, "a reply in Chatham time")


if __name__ == "__main__":
    unittest.main()
