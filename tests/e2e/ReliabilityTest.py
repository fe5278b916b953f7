#!/usr/bin/python3
"""End-to-end tests of the app and the helper when things go wrong: the mailbox deleted or
damaged under a running app, a second copy of the app, a helper in another PID namespace, a
closed terminal, and input that no request can carry.

Uses AppTest's fixture: each test has its own mailbox and folders, logind and UPower mocks and a
fresh `Nocturo --headless`. Run under tests/platform/with-buses, as AppTest is:

    tests/platform/with-buses /usr/bin/python3 tests/e2e/ReliabilityTest.py [ReliabilityTest.test_name]
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from AppTest import APP, NOXA, PATIENCE, AppFixture  # noqa: E402  (the fixture, not its tests)

OFF = "Nocturo is off. Your computer can sleep again."
TOO_LONG = "Pick 7 days or less."
# The app's health check runs every 30 s and may fire 5 s late.
HEALTH_CHECK = 35
# How long a request stays fresh and how long the helper then waits for the answer, in place of
# the standard 15 s and 10 s, for the test that waits them out.
SHORT_WAITS = "freshness=3,changeReply=1"


def within(seconds, condition, what):
    """Waits up to `seconds` for `condition` to hold, looking again every 200 ms."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.2)


class ReliabilityTest(AppFixture):
    def setUp(self):
        super().setUp()
        self.logind = self.mock("logind")
        self.mock("upower", {"LidIsPresent": False})
        self.app = self.start_app()

    def start_session(self):
        """`noxa on 2h`; gives the start of the status line that describes the session."""
        status, output, _ = self.on_2h()
        self.assertEqual(status, 0, output)
        until = output.split("until ")[1].split(" (")[0]
        self.assertEqual(len(self.inhibitors()), 1)
        return f"On. Your computer stays awake until {until} ("

    def assert_helpers_find_the_session_again(self, status_line):
        # Until the health check has run, helpers may find no app or no state; then they see it.
        within(PATIENCE + HEALTH_CHECK,
               lambda: self.noxa("status")[1].startswith(status_line), "the session in the status")
        self.assertEqual(self.noxa("status")[0], 0)
        self.assertEqual(self.noxa("off"), (0, OFF))
        self.assertEqual(self.inhibitors(), [])
        self.assertFalse(self.state()["active"])
        self.assertEqual(self.state()["pid"], self.app.pid)

    def test_deleted_mailbox_is_made_again_with_the_session_in_it(self):
        status_line = self.start_session()
        # Moved away first, so that the app cannot put new files into the folder being deleted.
        gone = self.mailbox + ".deleted"
        os.rename(self.mailbox, gone)
        shutil.rmtree(gone)
        self.assert_helpers_find_the_session_again(status_line)

    def test_damaged_state_file_is_written_again(self):
        status_line = self.start_session()
        with open(os.path.join(self.mailbox, "state.json"), "w", encoding="utf-8") as file:
            file.write("garbage {")
        self.assert_helpers_find_the_session_again(status_line)

    def test_second_copy_exits_and_the_first_keeps_serving(self):
        for round_ in range(10):
            self.start_session()
            # Started headless or not, it says one line and touches nothing.
            arguments = ["--headless"] if round_ % 2 else []
            second = subprocess.run([APP, *arguments], env=self.env, capture_output=True,
                                    text=True, timeout=PATIENCE, check=False)
            self.assertEqual(second.returncode, 1)
            self.assertEqual(second.stderr,
                             f"Nocturo: another copy is already running for {self.mailbox}.\n")
            self.assertEqual(len(self.inhibitors()), 1)
            self.assertEqual(self.state()["pid"], self.app.pid)
            self.assertTrue(self.state()["active"])

            self.assertEqual(self.noxa("off"), (0, OFF))
            self.assertEqual(self.inhibitors(), [])
        self.assertIsNone(self.app.poll())

    def test_helper_in_another_pid_namespace_reaches_the_app(self):
        unshare = shutil.which("unshare")
        if unshare is None or subprocess.run(
                [unshare, "--pid", "--fork", "true"], capture_output=True, check=False,
                timeout=PATIENCE).returncode != 0:
            self.skipTest("unshare --pid does not work for this user here")

        def in_namespace(*arguments):
            done = subprocess.run([unshare, "--pid", "--fork", NOXA, *arguments], env=self.env,
                                  capture_output=True, text=True, timeout=PATIENCE, check=False)
            return done.returncode, done.stdout.rstrip("\n")

        status, output = in_namespace("on", "2h")
        self.assertEqual(status, 0, output)
        self.assertTrue(output.startswith("Nocturo is on. Your computer stays awake until "), output)
        self.assertEqual(len(self.inhibitors()), 1)
        status, output = in_namespace("status")
        self.assertEqual(status, 0, output)
        self.assertTrue(output.startswith("On. Your computer stays awake until "), output)
        self.assertEqual(in_namespace("off"), (0, OFF))
        self.assertEqual(self.inhibitors(), [])

    def test_an_app_that_does_not_answer_in_time_carries_nothing_out(self):
        # The app and every helper from here on keep the short waits.
        self.stop(self.app)
        self.env["NOCTURO_TIMINGS"] = SHORT_WAITS
        self.app = self.start_app()
        self.app.send_signal(signal.SIGSTOP)
        try:
            # The helper waits as long as the app could still take the request up, then takes
            # it back: the app holds the mailbox but is not answering.
            self.assertEqual(self.noxa("on", "2h"),
                             (1, "Nocturo isn't answering, so nothing changed. "
                                 "Try again in a moment."))
        finally:
            self.app.send_signal(signal.SIGCONT)
        self.assertEqual(os.listdir(os.path.join(self.mailbox, "requests")), [])
        self.assertEqual(self.noxa("status"), (0, "Nocturo is off. Your computer sleeps as usual."))
        self.assertEqual(self.inhibitors(), [])
        self.assertNotIn(" on → ", self.app_log())
        self.start_session()

    def test_hangup_ends_the_session_and_exits_cleanly(self):
        self.start_session()
        self.app.send_signal(signal.SIGHUP)
        self.assertEqual(self.app.wait(PATIENCE), 0)
        state = self.state()
        self.assertFalse(state["active"])
        self.assertEqual(state["lastChangedBy"], "quit")
        within(PATIENCE, lambda: self.inhibitors() == [], "the hold to go")

    def mcp(self, client_name, *calls):
        """Runs `noxa mcp` for a client of that name; gives the answers to the tool calls."""
        lines = [{"jsonrpc": "2.0", "id": 0, "method": "initialize",
                  "params": {"protocolVersion": "2025-06-18",
                             "clientInfo": {"name": client_name}}},
                 {"jsonrpc": "2.0", "method": "notifications/initialized"}]
        lines += [{"jsonrpc": "2.0", "id": number, "method": "tools/call",
                   "params": {"name": name, "arguments": arguments}}
                  for number, (name, arguments) in enumerate(calls, start=1)]
        done = subprocess.run([NOXA, "mcp"], env=self.env, capture_output=True, text=True,
                              timeout=PATIENCE, check=False,
                              input="".join(json.dumps(line) + "\n" for line in lines))
        answers = [json.loads(line) for line in done.stdout.splitlines()][1:]
        return [(answer["result"]["content"][0]["text"], answer["result"]["isError"])
                for answer in answers]

    def test_an_end_past_the_year_9999_is_refused_as_too_long(self):
        self.assertEqual(self.noxa("on", "70000000h"), (2, TOO_LONG))
        self.assertEqual(self.mcp("codex", ("keep_mac_awake", {"duration": "9" * 400 + "h"})),
                         [(TOO_LONG, True)])
        self.assertEqual(self.inhibitors(), [])
        self.assertEqual(self.noxa("status"), (0, "Nocturo is off. Your computer sleeps as usual."))
        self.assertEqual(os.listdir(os.path.join(self.mailbox, "requests")), [])

    def test_control_characters_in_a_client_name_reach_no_log_or_status(self):
        [(answer, is_error)] = self.mcp("my\x1b[31magent\r\nsession: forged line",
                                        ("keep_mac_awake", {"duration": "2h"}))
        self.assertFalse(is_error, answer)
        self.assertEqual(self.state()["lastChangedBy"], "my [31magent  session: forged line")
        within(PATIENCE, lambda: "my [31magent  session: forged line on → 0\n" in self.app_log(),
               "the request in the log")
        self.assertNotIn("\x1b", self.app_log())
        self.assertEqual(self.noxa("status")[1].split("\n")[-1],
                         "Set by my [31magent  session: forged line.")

    def test_bidirectional_and_zero_width_characters_in_a_client_name_reach_no_log_or_status(self):
        # An override turns the rest of its line around; zero-width characters hide in a name,
        # even from the names of known agents.
        for number, (name, logged, shown) in enumerate([
                ("evil\u202etxt.exe", "eviltxt.exe", "eviltxt.exe"),
                ("\u2066my\u200b bot\u2069\ufeff", "my bot", "my bot"),
                ("co\u200ddex\u061c\u200e\u200f", "codex", "Codex")], start=1):
            with self.subTest(shown=shown):
                [(answer, is_error)] = self.mcp(name, ("keep_mac_awake",
                                                       {"duration": "%dh" % (number + 1)}))
                self.assertFalse(is_error, answer)
                self.assertEqual(self.state()["lastChangedBy"], shown)
                within(PATIENCE, lambda: logged + " on → 0\n" in self.app_log(),
                       "the request in the log")
                self.assertEqual(self.noxa("status")[1].split("\n")[-1], "Set by %s." % shown)
        for hidden in ("\u202e", "\u2066", "\u2069", "\u200b", "\u200d", "\ufeff", "\u061c"):
            self.assertNotIn(hidden, self.app_log())


if __name__ == "__main__":
    unittest.main()
