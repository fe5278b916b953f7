#!/usr/bin/python3
"""End-to-end tests of what `noxa status` says about other programs that keep the computer awake.

The app runs headless beside a dbusmock logind (where "Firefox" may hold a block inhibitor) and
our GNOME session manager mock (where "org.gnome.Software" may inhibit suspend). The folders,
environment and helpers come from AppTest.py.

    tests/platform/with-buses /usr/bin/python3 tests/e2e/OtherHoldsTest.py [OtherHoldsTest.test_name]
"""

import json
import os
import subprocess
import unittest

import dbusmock

from AppTest import LOGIND_IFACE, NOXA, PATIENCE, AppFixture, wait_for

MOCKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platform", "dbusmock")
GNOME_SESSION = os.path.join(MOCKS, "gnome_session_manager.py")
OFF = "Nocturo is off. Your computer sleeps as usual."
OTHERS = "Firefox (Playing video), GNOME Software."
OTHER_HOLDS = [{"who": "Firefox", "why": "Playing video", "what": "sleep"},
               {"who": "GNOME Software", "why": None, "what": "sleep"}]


class OtherHoldsTest(AppFixture):
    def setUp(self):
        super().setUp()
        self.logind = self.mock("logind")
        # A desktop machine: without UPower the app would read the lid of the machine itself.
        self.mock("upower", {"LidIsPresent": False})
        process, self.session = dbusmock.DBusTestCase.spawn_server_template(
            GNOME_SESSION, {}, stdout=subprocess.DEVNULL, system_bus=False)
        self.addCleanup(self.stop, process)

    def hold_firefox_and_gnome_software(self):
        inhibitor = self.logind.Inhibit("sleep", "Firefox", "Playing video", "block",
                                        dbus_interface=LOGIND_IFACE)
        # Held while this descriptor is open.
        descriptor = inhibitor.take()
        self.addCleanup(os.close, descriptor)
        self.session.Inhibit("org.gnome.Software", 0, "", 4,
                             dbus_interface="org.gnome.SessionManager")

    def status_json(self):
        status, output = self.noxa("status", "--json")
        self.assertEqual(status, 0, output)
        return json.loads(output)

    def mcp_status(self):
        lines = [{"jsonrpc": "2.0", "id": 0, "method": "initialize",
                  "params": {"protocolVersion": "2025-06-18", "clientInfo": {"name": "codex"}}},
                 {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                  "params": {"name": "keep_awake_status", "arguments": {}}}]
        done = subprocess.run([NOXA, "mcp"], env=self.env, capture_output=True, text=True,
                              timeout=PATIENCE, check=False,
                              input="".join(json.dumps(line) + "\n" for line in lines))
        answer = json.loads(done.stdout.splitlines()[1])
        return answer["result"]["content"][0]["text"]

    def on_line(self):
        status, output, _ = self.on_2h()
        self.assertEqual(status, 0, output)
        return "On. " + output.removeprefix("Nocturo is on. ")

    def listed(self):
        """Waits until the state file lists the other holds: the app reads them beside its
        answers, never holding one up."""
        wait_for(lambda: "otherHolds" in (self.state() or {}), "the state to list them")

    def test_status_names_two_other_holders_whether_nocturo_is_on_or_off(self):
        self.hold_firefox_and_gnome_software()
        self.start_app()
        self.listed()
        self.assertEqual(self.noxa("status"), (0, OFF + "\nKeeping it awake anyway: " + OTHERS))
        self.assertEqual(self.status_json()["otherHolds"], OTHER_HOLDS)

        on_line = self.on_line()
        set_by = f"Set by {self.state()['lastChangedBy']}."
        also = "Also keeping it awake: " + OTHERS
        self.assertEqual(self.noxa("status"), (0, "\n".join([on_line, set_by, also])))
        self.assertEqual(self.mcp_status(), "\n".join([on_line, set_by, also]))
        answer = self.status_json()
        self.assertEqual(answer["otherHolds"], OTHER_HOLDS)
        self.assertEqual(answer["state"]["otherHolds"], OTHER_HOLDS)
        # Nocturo's own holds are there too, and are not listed.
        self.assertIn("Nocturo", [str(entry[1]) for entry in
                                  self.logind.ListInhibitors(dbus_interface=LOGIND_IFACE)])

    def test_without_other_holders_nothing_changes(self):
        self.start_app()
        self.assertEqual(self.noxa("status"), (0, OFF))
        on_line = self.on_line()
        set_by = f"Set by {self.state()['lastChangedBy']}."
        self.assertEqual(self.noxa("status"), (0, "\n".join([on_line, set_by])))
        answer = self.status_json()
        self.assertNotIn("otherHolds", answer)
        self.assertNotIn("otherHolds", answer["state"])
        with open(os.path.join(self.mailbox, "state.json"), encoding="utf-8") as file:
            self.assertNotIn("otherHolds", file.read())

    def test_a_request_reads_them_again(self):
        self.start_app()
        self.assertEqual(self.noxa("status"), (0, OFF))
        self.hold_firefox_and_gnome_software()
        # Any request has the app read them again; the state file then tells every helper.
        self.assertEqual(self.noxa("off"), (0, "Nocturo was already off."))
        self.listed()
        self.assertEqual(self.noxa("status"), (0, OFF + "\nKeeping it awake anyway: " + OTHERS))


if __name__ == "__main__":
    unittest.main()
