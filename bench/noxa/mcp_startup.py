#!/usr/bin/python3
"""Time from starting an MCP server to its answers of initialize, tools/list and one tools/call.

Compares `noxa mcp` with a minimal stdio server on the official TypeScript SDK (bench/node).
Each run starts the server, writes the four lines an agent sends first, and stops the clock when
the third answer has been read; the median of many runs is reported.

    cmake --preset release -B build/release && cmake --build build/release
    (cd bench/node && npm ci)
    bench/noxa/mcp_startup.py --noxa build/release/Nocturo.app/Contents/Helpers/noxa

The call is keep_awake_status against an empty mailbox, so no app is needed.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

LINES = [
    {"jsonrpc": "2.0", "id": 1, "method": "initialize",
     "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                "clientInfo": {"name": "bench", "version": "1"}}},
    {"jsonrpc": "2.0", "method": "notifications/initialized"},
    {"jsonrpc": "2.0", "id": 2, "method": "tools/list"},
    {"jsonrpc": "2.0", "id": 3, "method": "tools/call",
     "params": {"name": "keep_awake_status", "arguments": {}}},
]
INPUT = "".join(json.dumps(line) + "\n" for line in LINES).encode()


def one_run(command, env):
    start = time.perf_counter()
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    process.stdin.write(INPUT)
    process.stdin.flush()
    answered = set()
    while len(answered) < 3:
        line = process.stdout.readline()
        if not line:
            raise RuntimeError(f"{command[0]} stopped after {len(answered)} answers")
        answered.add(json.loads(line)["id"])
    elapsed = time.perf_counter() - start
    process.stdin.close()
    process.wait()
    return elapsed


def measure(name, command, env, runs, warmup):
    for _ in range(warmup):
        one_run(command, env)
    times = sorted(one_run(command, env) for _ in range(runs))
    median = statistics.median(times)
    p10, p90 = times[len(times) // 10], times[(len(times) * 9) // 10]
    print(f"{name:>10}: median {median * 1000:8.2f} ms   p10 {p10 * 1000:8.2f} ms   "
          f"p90 {p90 * 1000:8.2f} ms   ({runs} runs)")
    return median


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--noxa", required=True, help="path of the noxa binary")
    parser.add_argument("--node-server", default=os.path.join(here, "..", "node", "server.mjs"))
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--warmup", type=int, default=10)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="noxa-bench-") as root:
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": root,
               "NOCTURO_MAILBOX": os.path.join(root, "mailbox"), "LANG": "en_US.UTF-8"}
        noxa = measure("noxa mcp", [args.noxa, "mcp"], env, args.runs, args.warmup)
        node = measure("node sdk", ["node", args.node_server], env, max(args.runs // 4, 20),
                       args.warmup)
    print(f"noxa is {node / noxa:.1f}x faster")
    return 0


if __name__ == "__main__":
    sys.exit(main())
