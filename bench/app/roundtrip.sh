#!/usr/bin/env bash
# Round trip of `noxa on 2h` against the running app: the helper writes the request, the app is
# woken by inotify, takes the logind hold (a python-dbusmock logind on a private system bus) and
# writes the reply and the state, and the helper prints the reply.
#
# Two cases, each a fresh process of the helper per run:
#   start    - nothing runs before each run (`noxa off` is the prepare step), so every request
#              starts a session and takes a new hold;
#   covered  - a 2-hour session runs, so `noxa on 1h` changes nothing and takes no hold.
# Then app_latency.py measures the app's own share of both cases, without the helper's start-up.
#
#   cmake --preset release -B build/release && cmake --build build/release
#   bench/app/roundtrip.sh build/release [RUNS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [RUNS]}
runs=${2:-300}
source "$(dirname "$0")/app.sh"

hyperfine -N --warmup 20 --runs "$runs" --prepare "$NOXA off" \
  --export-json "$BENCH_ROOT/start.json" "$NOXA on 2h"
"$NOXA" on 2h >/dev/null
hyperfine -N --warmup 20 --runs "$runs" --export-json "$BENCH_ROOT/covered.json" "$NOXA on 1h"

/usr/bin/python3 - "$BENCH_ROOT" <<'PY'
import json, sys
for case, command in (("start", "noxa on 2h"), ("covered", "noxa on 1h")):
    result = json.load(open(f"{sys.argv[1]}/{case}.json"))["results"][0]
    times = sorted(result["times"])
    p90 = times[int(len(times) * 0.9)]
    print(f"{case:8} {command}: median {result['median'] * 1000:.2f} ms, "
          f"p90 {p90 * 1000:.2f} ms over {len(times)} runs")
PY
"$NOXA" off >/dev/null
/usr/bin/python3 "$(dirname "$0")/app_latency.py" "$runs"
