#!/usr/bin/python3
"""End-to-end tests of the mailbox under a running app when other programs change it: the lock
file, the state file and the folder deleted or replaced, a second copy started meanwhile, and
what the helper says when it cannot read the state or may not use the folder.

Uses AppTest's fixture: each test has its own mailbox and folders, logind, UPower and
notification mocks and a fresh `Nocturo --headless`. Run under tests/platform/with-buses:

    tests/platform/with-buses /usr/bin/python3 tests/e2e/MailboxRepairTest.py [MailboxRepairTest.test_name]
"""

import fcntl
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from AppTest import APP, MOCK_IFACE, NOXA, PATIENCE, AppFixture  # noqa: E402  (the fixture only)

OFF = "Nocturo is off. Your computer can sleep again."
UNREADABLE = "Nocturo is running, but its state can't be read right now. Try again in a moment."
ADVICE = ("; set NOCTURO_MAILBOX to a private folder of your own for Nocturo and noxa alike.")
# Far less than the 30 s health check: what is repaired within this was repaired by the app's
# watch on its folder.
SOON = 10


def within(seconds, condition, what):
    """Waits up to `seconds` for `condition` to hold, looking again every 20 ms."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


class MailboxRepairTest(AppFixture):
    def setUp(self):
        super().setUp()
        self.logind = self.mock("logind")
        self.mock("upower", {"LidIsPresent": False})
        self.notifications = self.mock("notification_daemon", system_bus=False)
        self.app = self.start_app()
        self.lock_path = os.path.join(self.mailbox, "app.lock")
        self.state_path = os.path.join(self.mailbox, "state.json")

    def start_session(self):
        status, output, _ = self.on_2h()
        self.assertEqual(status, 0, output)
        self.assertEqual(len(self.inhibitors()), 1)

    def lock_is_held(self):
        """Whether a plain app.lock is there and another process holds its lock. Only asks, as
        the helper does: taking the lock even for a moment could turn the app away as it takes
        its lock again."""
        try:
            if not os.path.isfile(self.lock_path) or os.path.islink(self.lock_path):
                return False
            with open(self.lock_path, "rb") as file:
                probe = struct.pack("hh4xqqi4x", fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0)
                answer = fcntl.fcntl(file, fcntl.F_OFD_GETLK, probe)
                return struct.unpack("hh4xqqi4x", answer)[0] != fcntl.F_UNLCK
        except OSError:
            return False

    def states_own_session(self):
        state = self.state() or {}
        return state.get("active") is True and state.get("pid") == self.app.pid

    def assert_session_kept(self):
        status, output = self.noxa("status")
        self.assertEqual(status, 0, output)
        self.assertTrue(output.startswith("On. Your computer stays awake until "), output)
        self.assertEqual(len(self.inhibitors()), 1)
        self.assertIsNone(self.app.poll())

    def replace(self, path, make):
        """Puts what `make(new_path)` makes in place of `path` with a rename."""
        new = path + ".new"
        make(new)
        os.rename(new, path)

    def test_lock_file_deleted_or_replaced_is_taken_again(self):
        changes = {
            "deleted": lambda: os.remove(self.lock_path),
            "replaced by a file": lambda: self.replace(
                self.lock_path, lambda new: open(new, "w", encoding="utf-8").close()),
            "replaced by a link": lambda: self.replace(
                self.lock_path, lambda new: os.symlink(os.path.join(self.root, "elsewhere"), new)),
        }
        self.start_session()
        for name, change in changes.items():
            with self.subTest(name):
                change()
                within(SOON, self.lock_is_held, "the lock to be taken again")
                self.assert_session_kept()
        self.assertFalse(os.path.exists(os.path.join(self.root, "elsewhere")))
        self.assertEqual(self.noxa("off"), (0, OFF))
        self.assertEqual(self.inhibitors(), [])

    def test_a_second_copy_does_not_take_over_while_the_lock_file_is_gone(self):
        self.start_session()
        # Stopped, the first copy cannot take its lock again before the second one starts.
        self.app.send_signal(signal.SIGSTOP)
        try:
            os.remove(self.lock_path)
            # The state names the running app: helpers do not take it for gone either.
            status, output = self.noxa("status")
            self.assertEqual(status, 0, output)
            self.assertTrue(output.startswith("On. Your computer stays awake until "), output)
            second = subprocess.run([APP, "--headless"], env=self.env, capture_output=True,
                                    text=True, timeout=PATIENCE, check=False)
        finally:
            self.app.send_signal(signal.SIGCONT)
        self.assertEqual(second.returncode, 1)
        self.assertEqual(second.stderr,
                         f"Nocturo: another copy is already running for {self.mailbox}.\n")
        within(SOON, self.lock_is_held, "the lock to be taken again")
        self.assert_session_kept()
        self.assertEqual(self.state()["pid"], self.app.pid)
        self.assertEqual(self.noxa("off"), (0, OFF))

    def test_state_file_changed_by_another_program_is_written_again(self):
        changes = {
            "deleted": lambda: os.remove(self.state_path),
            "damaged": lambda: self.replace(
                self.state_path,
                lambda new: open(new, "w", encoding="utf-8").write("garbage {")),
            "says off": lambda: self.replace(
                self.state_path, lambda new: open(new, "w", encoding="utf-8").write(
                    json.dumps(dict(self.state(), active=False, awakeUntil=None)))),
        }
        self.start_session()
        for name, change in changes.items():
            with self.subTest(name):
                change()
                within(SOON, self.states_own_session, "the app's own state")
                self.assert_session_kept()

    def test_deleted_folder_is_made_again(self):
        self.start_session()
        for round_ in range(3):
            if round_ % 2:
                shutil.rmtree(self.mailbox, ignore_errors=True)
            else:
                gone = self.mailbox + ".deleted"
                os.rename(self.mailbox, gone)
                shutil.rmtree(gone)
            within(SOON, lambda: self.lock_is_held() and self.states_own_session(),
                   "the folder to be made again")
            self.assertEqual(os.stat(self.mailbox).st_mode & 0o777, 0o700)
            self.assert_session_kept()
        self.assertEqual(self.noxa("off"), (0, OFF))
        self.assertEqual(self.inhibitors(), [])

    def test_a_request_sent_into_a_folder_that_is_then_replaced_is_sent_again(self):
        requests = os.path.join(self.mailbox, "requests")
        self.app.send_signal(signal.SIGSTOP)
        try:
            helper = subprocess.Popen([NOXA, "on", "2h"], env=self.env, stdout=subprocess.PIPE,
                                      text=True)
            self.addCleanup(helper.kill)
            within(PATIENCE, lambda: any(name.endswith(".json") for name in os.listdir(requests)),
                   "the request")
            # Moved away with the request in it; the app makes the new folder whole.
            os.rename(self.mailbox, self.mailbox + ".old")
            os.mkdir(self.mailbox, 0o700)
        finally:
            self.app.send_signal(signal.SIGCONT)
        output = helper.communicate(timeout=PATIENCE)[0].rstrip("\n")
        self.assertEqual(helper.returncode, 0, output)
        self.assertTrue(output.startswith("Nocturo is on. Your computer stays awake until "), output)
        self.assertEqual(len(self.inhibitors()), 1)
        self.assertEqual(os.listdir(os.path.join(self.mailbox + ".old", "requests")), [])

    def test_a_state_that_cannot_be_read_is_said_so(self):
        self.start_session()
        # Stopped, the app cannot write its state again.
        self.app.send_signal(signal.SIGSTOP)
        try:
            with open(self.state_path, "w", encoding="utf-8") as file:
                file.write("garbage {")
            self.assertEqual(self.noxa("status"), (1, UNREADABLE))
            status, output = self.noxa("status", "--json")
            self.assertEqual(status, 1)
            self.assertEqual(json.loads(output),
                             {"state": None, "running": True, "message": UNREADABLE})
        finally:
            self.app.send_signal(signal.SIGCONT)
        within(SOON, self.states_own_session, "the app's own state")
        self.assert_session_kept()

    def posted(self):
        return [(str(args[3]), str(args[4])) for _, args in
                self.notifications.GetMethodCalls("Notify", dbus_interface=MOCK_IFACE)]

    def test_an_unsafe_folder_is_named_by_the_helper_and_once_by_the_app(self):
        os.chmod(self.mailbox, 0o755)
        expected = (f"Nocturo can't use {self.mailbox} because it is open to other users"
                    + ADVICE)
        self.assertEqual(self.noxa("status"), (1, expected))
        self.assertEqual(self.noxa("on", "2h"), (1, expected))
        status, output = self.noxa("status", "--json")
        self.assertEqual((status, json.loads(output)),
                         (1, {"state": None, "running": None, "message": expected}))
        within(SOON, self.posted, "a notification")
        self.noxa("status")
        os.chmod(self.mailbox, 0o755)  # a change the app sees again
        time.sleep(0.5)
        self.assertEqual(self.posted(), [("Agents can't reach Nocturo", expected)])
        self.assertEqual(os.stat(self.mailbox).st_mode & 0o777, 0o755)  # never repaired

    def test_a_link_or_a_folder_of_another_user_is_named_by_the_helper(self):
        elsewhere = os.path.join(self.root, "elsewhere")
        os.mkdir(elsewhere, 0o700)
        self.env["NOCTURO_MAILBOX"] = os.path.join(self.root, "link")
        os.symlink(elsewhere, self.env["NOCTURO_MAILBOX"])
        self.assertEqual(self.noxa("status"),
                         (1, f"Nocturo can't use {self.env['NOCTURO_MAILBOX']} because it is "
                             f"not a plain directory" + ADVICE))
        if os.geteuid() != 0:
            self.skipTest("only root can give a folder to another user")
        self.env["NOCTURO_MAILBOX"] = elsewhere
        os.chown(elsewhere, 65534, 65534)
        self.assertEqual(self.noxa("status"),
                         (1, f"Nocturo can't use {elsewhere} because it belongs to another user"
                             + ADVICE))


if __name__ == "__main__":
    unittest.main()
