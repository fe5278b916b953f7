#!/usr/bin/python3
"""Two hostile update servers against a running app, with what they cost it.

    bench/update/hostile_server.py BUILD [--folder DIR] [--only bomb|drip]

BUILD is a build folder holding Nocturo.app (its bundle is copied, never changed). The copy
runs headless beside a mock logind on private buses, in a temporary folder under DIR (default
/tmp); point DIR at a small tmpfs (mount -t tmpfs -o size=1200m tmpfs DIR) to see a bomb fill a
file system of its own rather than the machine's disk.

  bomb  "latest.json" names a newer version; "Nocturo.zip" is a 12 KB archive of sixteen bzip2
        entries of 1 GiB of zeros each (made once, kept in /tmp/nocturo-bench-bomb.zip).
  drip  "latest.json" is sent one byte every 10 seconds.

For each it prints how long `noxa update` took to be answered and what it said, the most the
app wrote (the file system's growth, and its write() bytes), and the slowest of the `noxa on 3h`
sent every quarter second meanwhile, with any that were not answered at once, beside the slowest
of ten sent before, while no update ran.

Figures on the development machine (dev builds, the bomb on a 1200 MiB tmpfs), before and after
the unpack was bounded and moved off the main thread and the feed got a whole-request deadline:

  bomb  before: refused after 6.8 s, having filled the file system (1152 MiB written); the
                `noxa on 3h` sent meanwhile waited 6571 ms (on a real disk the adversarial pass
                saw 17 GB written and 121 s without an answer).
        after:  refused after 0.3 s from the archive's headers, nothing written; 3 ms (13 ms
                for the slowest of the ten before).
  drip  before: answered after 70.1 s.   after: 15.2 s (the 15 s deadline); `noxa on 3h`
                meanwhile 7 ms, as before it.
"""

import argparse
import http.server
import json
import os
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BOMB = "/tmp/nocturo-bench-bomb.zip"
GIB = 1024 ** 3


def make_bomb():
    if os.path.exists(BOMB):
        return
    chunk = bytes(16 * 1024 * 1024)
    with zipfile.ZipFile(BOMB + ".tmp", "w", zipfile.ZIP_BZIP2, compresslevel=9) as archive:
        for i in range(16):
            with archive.open(f"Nocturo.app/Contents/Resources/zeros-{i}", "w",
                              force_zip64=True) as entry:
                for _ in range(GIB // len(chunk)):
                    entry.write(chunk)
    os.rename(BOMB + ".tmp", BOMB)


class Handler(http.server.BaseHTTPRequestHandler):
    mode = "bomb"

    def log_message(self, *arguments):
        pass

    def do_GET(self):
        if self.mode == "drip" and self.path.endswith("latest.json"):
            body = b'{"version":"99.1"}'[:8]
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            for byte in body:
                try:
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                except OSError:
                    return
                time.sleep(10)
            return
        if self.path.endswith("latest.json"):
            body = json.dumps({"version": "99.1"}).encode()
        elif self.path.endswith("Nocturo.zip"):
            with open(BOMB, "rb") as file:
                body = file.read()
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def wchar(pid):
    try:
        with open(f"/proc/{pid}/io", encoding="utf-8") as file:
            for line in file:
                if line.startswith("wchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def used(path):
    info = os.statvfs(path)
    return (info.f_blocks - info.f_bfree) * info.f_frsize


def run(build, folder, mode):
    root = tempfile.mkdtemp(prefix="nocturo-hostile.", dir=folder)
    try:
        bundle = os.path.join(root, "Applications", "Nocturo.app")
        shutil.copytree(os.path.join(build, "Nocturo.app"), bundle, symlinks=True)
        Handler.mode = mode
        server = Server(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        env = dict(os.environ, HOME=root, XDG_CONFIG_HOME=os.path.join(root, ".config"),
                   NOCTURO_MAILBOX=os.path.join(root, "mailbox"), TZ="America/New_York",
                   LANG="en_US.UTF-8",
                   NOCTURO_UPDATES_URL=f"http://127.0.0.1:{server.server_port}/")
        noxa = os.path.join(bundle, "Contents", "Helpers", "noxa")
        with open(os.path.join(root, "app.log"), "wb") as log:
            app = subprocess.Popen([os.path.join(bundle, "Contents", "MacOS", "Nocturo"),
                                    "--headless"], env=env, stderr=log,
                                   stdout=subprocess.DEVNULL)
        state = os.path.join(root, "mailbox", "state.json")
        for _ in range(200):
            if os.path.exists(state):
                break
            time.sleep(0.05)
        time.sleep(0.5)  # the launch check
        # The reference: the same command while no update runs.
        quiet = []
        for _ in range(10):
            began = time.monotonic()
            subprocess.run([noxa, "on", "3h"], env=env, check=False, capture_output=True)
            quiet.append(time.monotonic() - began)
        wrote0, used0 = wchar(app.pid), used(root)
        peak = {"wrote": 0, "used": 0}
        done = threading.Event()

        def watch():
            while not done.is_set():
                peak["wrote"] = max(peak["wrote"], wchar(app.pid) - wrote0)
                peak["used"] = max(peak["used"], used(root) - used0)
                time.sleep(0.02)
        threading.Thread(target=watch, daemon=True).start()

        start = time.monotonic()
        update = subprocess.Popen([noxa, "update"], env=env, text=True, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        slowest, unanswered, asked = 0.0, [], 0
        while update.poll() is None:
            time.sleep(0.25)
            began = time.monotonic()
            answer = subprocess.run([noxa, "on", "3h"], env=env, text=True, check=False,
                                    capture_output=True)
            took = time.monotonic() - began
            asked += 1
            slowest = max(slowest, took)
            if answer.returncode != 0:
                unanswered.append(answer.stdout.strip())
        took = time.monotonic() - start
        output = update.stdout.read().strip()
        done.set()
        time.sleep(0.05)
        app.terminate()
        app.wait(30)
        server.shutdown()
        print(f"{mode}: `noxa update` answered after {took:.1f} s: ({update.returncode}) {output}")
        print(f"{mode}: the file system grew by at most {peak['used'] / 2**20:.0f} MiB; the app "
              f"wrote {peak['wrote'] / 2**20:.0f} MiB through write()")
        print(f"{mode}: {asked} `noxa on 3h` meanwhile, the slowest {slowest * 1000:.0f} ms; "
              f"{len(unanswered)} not answered at once" +
              (f" (\"{unanswered[0]}\")" if unanswered else "") +
              f"; with no update running, the slowest of 10 took {max(quiet) * 1000:.0f} ms")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    if not os.environ.get("NOCTURO_BENCH_BUSES"):
        os.environ["NOCTURO_BENCH_BUSES"] = "1"
        os.execv(os.path.join(REPO, "tests", "platform", "with-buses"),
                 ["with-buses", "/usr/bin/python3", *sys.argv])
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--folder", default="/tmp")
    parser.add_argument("--only", choices=("bomb", "drip"))
    arguments = parser.parse_args()
    mock = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "logind"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1)
        if arguments.only != "drip":
            make_bomb()
            run(os.path.abspath(arguments.build), arguments.folder, "bomb")
        if arguments.only != "bomb":
            run(os.path.abspath(arguments.build), arguments.folder, "drip")
    finally:
        mock.terminate()


if __name__ == "__main__":
    main()
