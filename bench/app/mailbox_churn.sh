#!/usr/bin/env bash
# Other programs deleting and replacing the mailbox's own files under a running session: does the
# app keep its session, do the helpers tell the truth, and how soon does `noxa off` work?
#
# During a `noxa on 2h` session, each of app.lock, state.json, requests, replies and the mailbox
# folder itself is deleted COUNT (100) times and replaced COUNT times (app.lock by a new file or a
# link, state.json by garbage or by a state that says off, a folder by a new empty one). Right
# after each change, without any pause, while the mailbox is watched until the app has made it
# whole again (its folders, its lock held, its own state: "slowest repair"):
#   - `noxa status` must say the session is on (exit 0), or that the state can't be read right
#     now (exit 1, counted apart); "isn't running" or "is off" is a false answer;
#   - `noxa off` is timed and must answer "Nocturo is off. Your Mac can sleep again." with
#     logind's hold gone ("off failed" otherwise); "already off", or an app that exited, means
#     the session was lost;
#   - `noxa on 2h` starts the next round's session.
# The app must still run at the end. /bin/true, started the same way, is the reference for what
# starting a process alone takes here.
#
#   cmake --preset release && cmake --build --preset release
#   bench/app/mailbox_churn.sh build/release [COUNT]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [COUNT]}
count=${2:-100}
source "$(dirname "$0")/app.sh"

/usr/bin/python3 - "$NOXA" "$count" "$APP_PID" <<'PY'
import ctypes, errno, fcntl, json, os, shutil, struct, subprocess, sys, time

import dbus

noxa, count, app_pid = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
box = os.environ["NOCTURO_MAILBOX"]
OFF = "Nocturo is off. Your Mac can sleep again."
UNREADABLE = "Nocturo is running, but its state can't be read right now."
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
FLOCK = "hh4xqqi4x"  # struct flock: type, whence, start, length, pid
logind = dbus.SystemBus().get_object("org.freedesktop.login1", "/org/freedesktop/login1")


def app_alive():
    return subprocess.run(["kill", "-0", str(app_pid)], check=False).returncode == 0


def holds():
    return len(logind.ListInhibitors(dbus_interface="org.freedesktop.login1.Manager"))


def run(*arguments):
    start = time.monotonic()
    done = subprocess.run([noxa, *arguments], capture_output=True, text=True, check=False)
    return done.returncode, done.stdout.strip(), time.monotonic() - start


def replace(path, make):
    make(path + ".new")
    os.rename(path + ".new", path)


def write(text):
    return lambda path: open(path, "w", encoding="utf-8").write(text)


def new_folder(path):
    os.mkdir(path, 0o700)


def replace_folder(path):
    """Swaps a new empty folder in for the one at `path` in one step, then deletes the old one
    (moved away and deleted in two steps, the app would make it again in between)."""
    os.mkdir(path + ".new", 0o700)
    if libc.renameat2(AT_FDCWD, (path + ".new").encode(), AT_FDCWD, path.encode(),
                      RENAME_EXCHANGE) != 0:
        if ctypes.get_errno() != errno.ENOENT:
            raise OSError(ctypes.get_errno(), "renameat2")
        os.rename(path + ".new", path)  # the old one was not made again yet
        return
    shutil.rmtree(path + ".new", ignore_errors=True)


def off_state(path):
    try:
        with open(os.path.join(box, "state.json"), encoding="utf-8") as file:
            state = json.load(file)
    except (OSError, ValueError):
        state = {"lid": "notLaptop", "pid": app_pid, "updatedAt": "2026-01-01T00:00:00Z"}
    state.update(active=False, awakeUntil=None, startedAt=None)
    write(json.dumps(state))(path)


def lock_held():
    """Asks, as the helper does, whether app.lock is a plain file whose lock is held; never takes
    it (that could turn the app away as it takes its lock again)."""
    path = os.path.join(box, "app.lock")
    try:
        if os.path.islink(path) or not os.path.isfile(path):
            return False
        with open(path, "rb") as file:
            answer = fcntl.fcntl(file, fcntl.F_OFD_GETLK,
                                 struct.pack(FLOCK, fcntl.F_WRLCK, os.SEEK_SET, 0, 0, 0))
            return struct.unpack(FLOCK, answer)[0] != fcntl.F_UNLCK
    except OSError:
        return False


def whole():
    """The mailbox as the app keeps it: its folders, its lock held, its own state."""
    try:
        with open(os.path.join(box, "state.json"), encoding="utf-8") as file:
            state = json.load(file)
    except (OSError, ValueError):
        return False
    return (state.get("active") is True and state.get("pid") == app_pid and lock_held()
            and os.path.isdir(os.path.join(box, "requests"))
            and os.path.isdir(os.path.join(box, "replies")))


def remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass  # not made again yet


def at(name):
    return os.path.join(box, name) if name else box


files = {
    "app.lock": (lambda: remove(at("app.lock")),
                 [lambda: replace(at("app.lock"), write("")),
                  lambda: replace(at("app.lock"), lambda p: os.symlink("/nowhere", p))]),
    "state.json": (lambda: remove(at("state.json")),
                   [lambda: replace(at("state.json"), write("garbage {")),
                    lambda: replace(at("state.json"), off_state)]),
    "requests": (lambda: shutil.rmtree(at("requests"), ignore_errors=True),
                 [lambda: replace_folder(at("requests"))]),
    "replies": (lambda: shutil.rmtree(at("replies"), ignore_errors=True),
                [lambda: replace_folder(at("replies"))]),
    "the folder": (lambda: shutil.rmtree(box, ignore_errors=True),
                   [lambda: replace_folder(box)]),
}

true_times = []
for _ in range(50):
    start = time.monotonic()
    subprocess.run(["/bin/true"], check=False)
    true_times.append(time.monotonic() - start)

status, output, _ = run("on", "2h")
assert status == 0, output
rows = []
for name, (delete, replacements) in files.items():
    counts = {"deletions": 0, "replacements": 0, "lost": 0, "false": 0, "unreadable": 0,
              "off failed": 0, "slow off": 0}
    slowest = 0.0
    slowest_repair = 0.0
    examples = []
    for round_ in range(2 * count):
        if round_ % 2 == 0:
            delete()
            counts["deletions"] += 1
        else:
            replacements[(round_ // 2) % len(replacements)]()
            counts["replacements"] += 1
        # The helper starts at once; meanwhile the mailbox is watched until it is whole again.
        changed = time.monotonic()
        status_run = subprocess.Popen([noxa, "status"], stdout=subprocess.PIPE, text=True)
        while not whole() and time.monotonic() - changed < 5:
            time.sleep(0.0005)
        slowest_repair = max(slowest_repair, time.monotonic() - changed)
        output = status_run.communicate()[0].strip()
        status = status_run.returncode
        if status == 1 and output.startswith(UNREADABLE):
            counts["unreadable"] += 1
        elif status != 0 or not output.startswith("On. "):
            counts["false"] += 1
            examples.append(f"status {status}: {output[:70]}")
        status, output, seconds = run("off")
        slowest = max(slowest, seconds)
        if seconds > 0.2:
            counts["slow off"] += 1
        if output.startswith("Nocturo was already off") or not app_alive():
            counts["lost"] += 1
            examples.append(f"off {status}: {output[:70]}")
        elif (status, output) != (0, OFF) or holds() != 0:
            counts["off failed"] += 1
            examples.append(f"off {status}: {output[:70]} (holds: {holds()})")
        status, output, _ = run("on", "2h")
        if status != 0 or holds() != 1:
            examples.append(f"on {status}: {output[:70]}")
            time.sleep(1)
            run("on", "2h")
    rows.append((name, counts, slowest, slowest_repair, examples))

alive = app_alive()
true_times.sort()
print(f"mailbox churn, {count} deletions and {count} replacements per file; /bin/true median "
      f"{true_times[len(true_times) // 2] * 1000:.2f} ms")
print(f"{'file':12} {'deleted':>7} {'replaced':>8} {'lost':>5} {'false':>5} "
      f"{'unreadable':>10} {'off failed':>10} {'off >200ms':>10} {'slowest off':>11} "
      f"{'slowest repair':>14}")
for name, counts, slowest, repair, examples in rows:
    print(f"{name:12} {counts['deletions']:7} {counts['replacements']:8} {counts['lost']:5} "
          f"{counts['false']:5} {counts['unreadable']:10} {counts['off failed']:10} "
          f"{counts['slow off']:10} {slowest * 1000:8.1f} ms {repair * 1000:11.1f} ms")
    for example in examples[:5]:
        print(f"    {example}")
print(f"the app {'still runs' if alive else 'has exited'}")
PY
