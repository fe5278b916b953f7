#!/usr/bin/python3
"""End-to-end tests of self-update: `noxa update` against an update server on 127.0.0.1.

Each test copies the built bundle into its own folder (the build tree is never changed), runs
that copy headless beside a mock logind, and serves "latest.json" and a signed "Nocturo.zip"
of this build with a raised version from a local HTTP server. Run under tests/platform/with-buses
with NOCTURO_APP, NOXA, NOCTURO_SIGN_BUNDLE and NOCTURO_TEST_SIGNING_KEY in the environment.

    tests/platform/with-buses /usr/bin/python3 tests/e2e/UpdateTest.py [UpdateTest.test_name]
"""

import functools
import http.server
import json
import os
import plistlib
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

from AppTest import APP, MOCK_IFACE, PATIENCE, AppFixture, wait_for

NOXA_PATH = os.environ.get("NOXA", "")
SIGN_BUNDLE = os.environ.get("NOCTURO_SIGN_BUNDLE", "")
SIGNING_KEY = os.environ.get("NOCTURO_TEST_SIGNING_KEY", "")
NEW_VERSION = "99.1"
OFFLINE = ("Couldn't update Nocturo. Couldn't reach the update server. Check your connection "
           "and try again.")
INTERRUPTED = ("Nocturo stopped during the update before it answered. Run `noxa status` to see "
               "whether it's running again.")
NO_HOLD = ("Couldn't update Nocturo. The new version is in place, but the computer couldn't be "
           "kept awake across the service's restart (systemd-run --user --scope failed), so this "
           "one keeps running until the service restarts.")


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):  # pylint: disable=redefined-builtin
        pass


@unittest.skipUnless(SIGNING_KEY, "this build trusts a key the tests cannot sign with")
class UpdateFixture(AppFixture):
    """A copy of the built bundle running headless, and an update server for it."""

    def setUp(self):
        super().setUp()
        self.logind = self.mock("logind")
        self.mock("upower", {"LidIsPresent": False})
        built = os.path.dirname(os.path.dirname(os.path.dirname(APP)))
        self.bundle = os.path.join(self.root, "Applications", "Nocturo.app")
        shutil.copytree(built, self.bundle, symlinks=True)
        self.old_version = self.version_of(self.bundle)
        self.site = os.path.join(self.root, "site")
        os.mkdir(self.site)
        self.serve()
        self.env["NOCTURO_UPDATES_URL"] = f"http://127.0.0.1:{self.server.server_port}/"
        self.app = self.start_app(executable=os.path.join(self.bundle, "Contents/MacOS/Nocturo"))
        self.addCleanup(self.stop_restarted)

    @staticmethod
    def version_of(bundle):
        with open(os.path.join(bundle, "Contents/Info.plist"), "rb") as file:
            return plistlib.load(file)["CFBundleShortVersionString"]

    def serve(self):
        handler = functools.partial(QuietHandler, directory=self.site)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        thread.start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)

    def publish(self, version):
        """Puts a signed copy of this build with `version` and a feed naming it on the server."""
        stage = os.path.join(self.root, "stage")
        shutil.rmtree(stage, ignore_errors=True)
        copy = os.path.join(stage, "Nocturo.app")
        shutil.copytree(self.bundle, copy, symlinks=True)
        plist = os.path.join(copy, "Contents/Info.plist")
        with open(plist, "rb") as file:
            info = plistlib.load(file)
        info["CFBundleShortVersionString"] = version
        with open(plist, "wb") as file:
            plistlib.dump(info, file)
        subprocess.run([SIGN_BUNDLE, SIGNING_KEY, copy], check=True)
        archive = os.path.join(self.site, "Nocturo.zip")
        # Deflated as a release archive is, at the fastest level: the debug bundle is large.
        subprocess.run(["zip", "-qry1", archive, "Nocturo.app"], cwd=stage, check=True)
        with open(os.path.join(self.site, "latest.json"), "w", encoding="utf-8") as file:
            json.dump({"version": version}, file)

    def stop_restarted(self):
        """Ends the copy the update started, which no test process is the parent of."""
        pid = (self.state() or {}).get("pid")
        if not pid or pid == self.app.pid:
            return
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        wait_for(lambda: not os.path.exists(f"/proc/{pid}"), "the restarted app to end")

    def handoff_stored(self):
        try:
            with open(os.path.join(self.env["XDG_CONFIG_HOME"], "nocturo", "Nocturo.conf"),
                      encoding="utf-8") as file:
                return "updateHandoff" in file.read()
        except OSError:
            return False

    def restart_as_service(self, systemd_run=None):
        """Runs the copy again as a service's main process would run, with a stand-in for
        systemd-run (its options dropped, then `systemd_run`) on the PATH."""
        self.stop(self.app)
        if systemd_run is not None:
            tools = os.path.join(self.root, "tools")
            os.makedirs(tools, exist_ok=True)
            with open(os.path.join(tools, "systemd-run"), "w", encoding="utf-8") as file:
                file.write('#!/bin/sh\nwhile [ $# -gt 0 ] && [ "$1" != -- ]; do shift; done\n'
                           f'shift\n{systemd_run}\n')
            os.chmod(os.path.join(tools, "systemd-run"), 0o755)
            self.env["PATH"] = tools + ":" + self.env.get("PATH", "/usr/bin:/bin")
        self.env["INVOCATION_ID"] = "0123456789abcdef0123456789abcdef"
        executable = os.path.join(self.bundle, "Contents/MacOS/Nocturo")
        self.app = self.start_app(executable="/bin/sh", arguments=(
            "-c", 'SYSTEMD_EXEC_PID=$$ exec "$0" "$@"', executable, "--headless"))

    def litter(self):
        return sorted(name for name in os.listdir(os.path.dirname(self.bundle))
                      if name.startswith(".nocturo-"))


class UpdateTest(UpdateFixture):
    def test_update_during_a_session_restarts_into_the_new_version_still_awake(self):
        status, output, _ = self.on_2h()
        self.assertEqual(status, 0, output)
        before = self.state()
        self.publish(NEW_VERSION)

        helper = subprocess.Popen([self.env.get("NOXA") or os.environ["NOXA"], "update"],
                                  env=self.env, text=True, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        # Watch logind until the new copy serves: the machine must be held all along.
        held, seen = [], set()
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            self.app.poll()  # the old copy is reaped as soon as it exits
            inhibitors = self.inhibitors()
            held.append(len(inhibitors))
            seen.update(inhibitors)
            state = self.state() or {}
            if state.get("pid") not in (None, self.app.pid) and state.get("active"):
                break
            time.sleep(0.02)
        output, errors = helper.communicate(timeout=PATIENCE)

        self.assertEqual((helper.returncode, output.rstrip("\n")),
                         (0, f"Updated Nocturo from {self.old_version} to {NEW_VERSION}. It's "
                             "restarting now, and your computer stays awake as before."), errors)
        self.assertEqual(self.app.wait(PATIENCE), 0)
        after = self.state()
        self.assertNotEqual(after["pid"], before["pid"])
        self.assertTrue(after["active"])
        self.assertEqual(after["awakeUntil"], before["awakeUntil"])
        self.assertEqual(after["startedAt"], before["startedAt"])
        self.assertEqual(after["lastChangedBy"], before["lastChangedBy"])
        self.assertNotIn(0, held)
        self.assertIn(("idle:sleep", "Nocturo", "Nocturo is restarting", "block"), seen)
        self.assertEqual(self.version_of(self.bundle), NEW_VERSION)
        self.assertEqual([name for name in os.listdir(os.path.dirname(self.bundle))
                          if name.startswith(".nocturo-")], [])
        wait_for(lambda: not self.handoff_stored(), "the hand-off to be gone")

        # The new copy answers for its own version.
        self.assertEqual(self.noxa("update"),
                         (0, f"You're up to date. Nocturo {NEW_VERSION} is the latest version."))
        self.server.shutdown()
        self.server.server_close()
        self.assertEqual(self.noxa("update"), (5, OFFLINE))

    def test_up_to_date_and_unreachable_servers_change_nothing(self):
        self.publish(self.old_version)
        self.assertEqual(self.noxa("update"), (0, f"You're up to date. Nocturo "
                                                  f"{self.old_version} is the latest version."))
        self.server.shutdown()
        self.server.server_close()
        self.assertEqual(self.noxa("update"), (5, OFFLINE))
        self.assertEqual(self.state()["pid"], self.app.pid)
        self.assertIsNone(self.app.poll())

    def test_update_without_a_session_takes_no_hold(self):
        self.publish(NEW_VERSION)
        calls = len(self.logind.GetMethodCalls("Inhibit", dbus_interface=MOCK_IFACE))
        self.assertEqual(self.noxa("update"),
                         (0, f"Updated Nocturo from {self.old_version} to {NEW_VERSION}. "
                             "It's restarting now."))
        self.assertEqual(self.app.wait(PATIENCE), 0)
        wait_for(lambda: (self.state() or {}).get("pid") not in (None, self.app.pid),
                 "the new copy to serve")
        self.assertFalse(self.state()["active"])
        self.assertEqual(len(self.logind.GetMethodCalls("Inhibit", dbus_interface=MOCK_IFACE)),
                         calls)


    def test_run_as_a_service_an_update_exits_75_and_starts_nothing_itself(self):
        """Without a session there is nothing to hold: the unit restarts on the status."""
        self.restart_as_service()
        self.publish(NEW_VERSION)
        self.assertEqual(self.noxa("update"),
                         (0, f"Updated Nocturo from {self.old_version} to {NEW_VERSION}. "
                             "It's restarting now."))
        self.assertEqual(self.app.wait(PATIENCE), 75)
        time.sleep(1)  # long enough for a relaunch to have started a copy, were there one
        self.assertEqual(self.noxa("status")[0], 1)
        self.assertEqual(self.version_of(self.bundle), NEW_VERSION)
        self.assertEqual(self.litter(), [])

    def test_run_as_a_service_the_hold_goes_outside_the_unit(self):
        self.restart_as_service(systemd_run="exec \"$@\"")
        self.assertEqual(self.on_2h()[0], 0)
        self.publish(NEW_VERSION)
        self.assertEqual(self.noxa("update"),
                         (0, f"Updated Nocturo from {self.old_version} to {NEW_VERSION}. It's "
                             "restarting now, and your computer stays awake as before."))
        self.assertEqual(self.app.wait(PATIENCE), 75)
        self.assertIn(("idle:sleep", "Nocturo", "Nocturo is restarting", "block"),
                      self.inhibitors())
        self.assertTrue(self.handoff_stored())
        self.assertEqual(self.litter(), [])

    def test_run_as_a_service_without_a_scope_the_update_says_it_cannot(self):
        self.restart_as_service(systemd_run="exit 1")
        self.assertEqual(self.on_2h()[0], 0)
        self.publish(NEW_VERSION)
        self.assertEqual(self.noxa("update"), (5, NO_HOLD))
        self.assertIsNone(self.app.poll())
        self.assertTrue(self.state()["active"])
        self.assertFalse(self.handoff_stored())
        self.assertEqual(self.litter(), [])

class UpdateKillTest(UpdateFixture):
    """The app killed (SIGKILL) at each step of an update during a session, then started again:
    nothing is left beside the bundle and the helper was told nothing untrue."""

    # step → (the version on disk after, whether the session carries on)
    STEPS = {"downloaded": (False, False), "unpacked": (False, False),
             "verified": (False, False), "exchanged": (True, False),
             "relaunch started": (True, True), "held": (True, True)}

    def kill_at(self, step):
        self.stop(self.app)
        env = dict(self.env, NOCTURO_TEST_STOP_AT=step)
        saved, self.env = self.env, env
        self.app = self.start_app(executable=os.path.join(self.bundle, "Contents/MacOS/Nocturo"))
        self.env = saved
        self.assertEqual(self.on_2h()[0], 0)
        before = self.state()
        self.publish(NEW_VERSION)
        helper = subprocess.Popen([NOXA_PATH, "update"], env=self.env, text=True,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wait_for(lambda: self.stopped(self.app.pid), f"the app to stop at {step}")
        left = self.litter()
        self.app.kill()
        self.app.wait(PATIENCE)
        output, _ = helper.communicate(timeout=PATIENCE)
        told = (helper.returncode, output.rstrip("\n"))

        newer, resumed = self.STEPS[step]
        if not resumed:
            self.app = self.start_app(executable=os.path.join(self.bundle,
                                                              "Contents/MacOS/Nocturo"))
        wait_for(lambda: (self.state() or {}).get("pid") not in (None, before["pid"]),
                 "a copy to serve again")
        wait_for(lambda: self.litter() == [], "the leftovers to go")
        after = self.state()
        print(f"\n{step}: left {left}; helper told {told}; after the restart: version "
              f"{self.version_of(self.bundle)}, session {'on' if after['active'] else 'off'}",
              file=sys.stderr)
        self.assertEqual(told, (1, INTERRUPTED))
        self.assertEqual(self.version_of(self.bundle), NEW_VERSION if newer else self.old_version)
        self.assertEqual(after["active"], resumed)
        if resumed:
            self.assertEqual(after["awakeUntil"], before["awakeUntil"])

    @staticmethod
    def stopped(pid):
        with open(f"/proc/{pid}/stat", encoding="utf-8") as file:
            return file.read().rsplit(")", 1)[1].split()[0] == "T"

    def test_killed_once_downloaded(self):
        self.kill_at("downloaded")

    def test_killed_once_unpacked(self):
        self.kill_at("unpacked")

    def test_killed_once_verified(self):
        self.kill_at("verified")

    def test_killed_once_exchanged(self):
        self.kill_at("exchanged")

    def test_killed_once_the_relaunch_started(self):
        self.kill_at("relaunch started")

    def test_killed_once_the_hold_is_in_place(self):
        self.kill_at("held")


if __name__ == "__main__":
    unittest.main()
