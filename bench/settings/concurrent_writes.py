#!/usr/bin/python3
"""Writes of another program to an agent's settings file while `noxa` edits the same file.

A second process adds a member of its own to ~/.cursor/mcp.json every 2 ms (read, change, write a
new file and rename it over the old one, as editors and agents save), while the helper runs
`noxa connect cursor` and `noxa disconnect cursor` one after the other. Afterwards every member
the other program added should still be there; each one missing is a write that an edit of ours
overwrote. Each helper given is measured in its own temporary home:

    cmake --preset release && cmake --build --preset release
    bench/settings/concurrent_writes.py --runs 300 \\
        build/release/Nocturo.app/Contents/Helpers/noxa [OTHER_NOXA ...]

Prints, per helper: the other program's writes, how many were lost, and how many of our
connects and disconnects failed (a file that kept changing through every attempt).

Reference run (release builds, a 15-core VM on ext4, 300 pairs, three rounds):

    helper                       writes   lost   failed
    before the re-check (main)     1406    613        0
                                   1276    503        0
                                    583    225        0
    with the re-check              2047      0        0
                                    892      0        0
                                    614      0        0

(The number of writes follows how busy the machine is; the helpers took 2 to 10 seconds.)
"""

import argparse
import json
import multiprocessing
import os
import subprocess
import sys
import tempfile
import time

INTERVAL = 0.002


def other_program(path, stop, written):
    """Adds "w{n}": n to the file every INTERVAL seconds until `stop` is set."""
    n = 0
    folder = os.path.dirname(path)
    while not stop.is_set():
        with open(path, encoding="utf-8") as f:
            settings = json.load(f)
        n += 1
        settings["w%d" % n] = n
        temporary = os.path.join(folder, ".mcp.json.other")
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(settings, f)
        os.rename(temporary, path)
        time.sleep(INTERVAL)
    written.value = n


def measure(noxa, runs):
    with tempfile.TemporaryDirectory(prefix="nocturo-bench-") as home:
        os.makedirs(os.path.join(home, ".cursor"))
        path = os.path.join(home, ".cursor", "mcp.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"mcpServers": {}}, f)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   NOCTURO_MAILBOX=os.path.join(home, "mailbox"))
        stop = multiprocessing.Event()
        written = multiprocessing.Value("i", 0)
        writer = multiprocessing.Process(target=other_program, args=(path, stop, written))
        writer.start()
        failures = 0
        started = time.monotonic()
        for _ in range(runs):
            for command in ("connect", "disconnect"):
                done = subprocess.run([noxa, command, "cursor"], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                failures += done.returncode != 0
        seconds = time.monotonic() - started
        stop.set()
        writer.join()
        with open(path, encoding="utf-8") as f:
            kept = sum(1 for key in json.load(f) if key.startswith("w"))
        return written.value, written.value - kept, failures, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=300,
                        help="connect + disconnect pairs per helper (300)")
    parser.add_argument("noxa", nargs="+", help="helpers to measure")
    args = parser.parse_args()
    print("%-60s %8s %6s %8s %8s" % ("helper", "writes", "lost", "failed", "seconds"))
    for noxa in args.noxa:
        writes, lost, failed, seconds = measure(os.path.abspath(noxa), args.runs)
        print("%-60s %8d %6d %8d %8.1f" % (noxa[-60:], writes, lost, failed, seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
