#!/usr/bin/env bash
# The helper's commands as agents run them, each timed beside /bin/true in the same hyperfine run,
# so that the ratio says what noxa costs over starting any process on this machine. Runs against
# the real app (`Nocturo --headless` with a logind mock on private buses, see bench/app/app.sh):
#
#   covered  `noxa on 1h` while a 2-hour session runs: the app changes nothing;
#   start    `noxa on 2h` with nothing running (`noxa off` is the prepare step): a new session;
#   status   `noxa status` while the session runs;
#   version  `noxa version`: starting the helper and nothing else, the floor of every command;
#   mcp      `noxa mcp` answering initialize, tools/list and a keep_awake_status call, then
#            stopping at the end of its input. hyperfine 1.15 cannot feed standard input to a
#            command it starts itself, so both commands of this case run through the shell,
#            whose own start hyperfine subtracts.
#
# Each case runs RUNS times in all, in ROUNDS rounds (default 30) that take the cases in turn; the
# ratio is the median of the rounds' ratios, so a change of the machine's load between cases
# moves both sides of a ratio alike.
#
#   cmake --preset release && cmake --build --preset release
#   bench/noxa/helper_vs_true.sh build/release [RUNS]
#   ROUNDS=20 bench/noxa/helper_vs_true.sh build/release 600
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [RUNS]}
runs=${2:-300}
rounds=${ROUNDS:-30}
source "$(dirname "$0")/../app/app.sh"

cat >"$BENCH_ROOT/mcp.jsonl" <<'JSON'
{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}
{"jsonrpc":"2.0","method":"notifications/initialized"}
{"jsonrpc":"2.0","id":2,"method":"tools/list"}
{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"keep_awake_status","arguments":{}}}
JSON
[ "$("$NOXA" mcp <"$BENCH_ROOT/mcp.jsonl" | wc -l)" -eq 3 ] || { echo "noxa mcp did not answer" >&2; exit 1; }

# The machine is shared, and its load changes within seconds: every case runs in ROUNDS rounds,
# interleaved with the others, each beside its own /bin/true.
per_round=$(( (runs + rounds - 1) / rounds ))
for round in $(seq 1 "$rounds"); do
  "$NOXA" off >/dev/null || true
  hyperfine -N --warmup 5 --runs "$per_round" --prepare "$NOXA off" \
    --export-json "$BENCH_ROOT/start.$round.json" /bin/true "$NOXA on 2h" >/dev/null
  "$NOXA" on 2h >/dev/null
  hyperfine -N --warmup 5 --runs "$per_round" \
    --export-json "$BENCH_ROOT/covered.$round.json" /bin/true "$NOXA on 1h" >/dev/null
  hyperfine -N --warmup 5 --runs "$per_round" \
    --export-json "$BENCH_ROOT/status.$round.json" /bin/true "$NOXA status" >/dev/null
  hyperfine -N --warmup 5 --runs "$per_round" \
    --export-json "$BENCH_ROOT/version.$round.json" /bin/true "$NOXA version" >/dev/null
  hyperfine --warmup 5 --runs "$per_round" --export-json "$BENCH_ROOT/mcp.$round.json" \
    "/bin/true < $BENCH_ROOT/mcp.jsonl" "$NOXA mcp < $BENCH_ROOT/mcp.jsonl" >/dev/null 2>&1
done
"$NOXA" off >/dev/null

/usr/bin/python3 - "$BENCH_ROOT" "$rounds" <<'PY'
import json, statistics, sys
root, rounds = sys.argv[1], int(sys.argv[2])
cases = (("covered", "noxa on 1h", 2.5), ("start", "noxa on 2h", None),
         ("status", "noxa status", 2.5), ("version", "noxa version", None),
         ("mcp", "noxa mcp", None))
for case, command, goal in cases:
    helper_times, reference_times, ratios = [], [], []
    for round in range(1, rounds + 1):
        reference, helper = json.load(open(f"{root}/{case}.{round}.json"))["results"]
        helper_times += helper["times"]
        reference_times += reference["times"]
        # Through the shell (mcp), what is left of /bin/true can round to nothing.
        if reference["median"] > 0:
            ratios.append(helper["median"] / reference["median"])
    times = sorted(helper_times)
    pooled = statistics.median(helper_times) / max(statistics.median(reference_times), 1e-9)
    ratio = statistics.median(ratios) if ratios else pooled
    ratios = ratios or [pooled]
    aim = f" (goal {goal}x)" if goal else ""
    print(f"{case:8} {command:12} median {statistics.median(times) * 1000:6.3f} ms, "
          f"p90 {times[int(len(times) * 0.9)] * 1000:6.3f} ms; /bin/true "
          f"{statistics.median(reference_times) * 1000:6.3f} ms; {ratio:4.2f}x{aim}, rounds "
          f"{min(ratios):4.2f}-{max(ratios):4.2f}x  ({len(times)} runs)")
PY
