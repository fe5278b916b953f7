#!/usr/bin/env bash
# Round trip of `noxa on 2h`: start, parse the time, write the request, wait for the reply of a
# stand-in app (noxa_test_responder) and print it. Runs in a temporary mailbox. `noxa version`
# is timed alongside: the start-up alone, which the round trip includes.
#
#   cmake --preset release -B build/release && cmake --build build/release
#   bench/noxa/on_roundtrip.sh build/release
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [RUNS]}
runs=${2:-500}
noxa=$build/Nocturo.app/Contents/Helpers/noxa
responder=$build/bench/noxa_test_responder
[ -x "$responder" ] || responder=$build/tests/e2e/noxa_test_responder

root=$(mktemp -d /tmp/noxa-bench-XXXXXX)
export NOCTURO_MAILBOX=$root/mailbox HOME=$root LANG=en_US.UTF-8
coproc RESPONDER { exec "$responder" /dev/null; }
trap 'kill "$RESPONDER_PID" 2>/dev/null || true; wait "$RESPONDER_PID" 2>/dev/null || true; rm -rf "$root"' EXIT
read -r ready <&"${RESPONDER[0]}"
[ "$ready" = ready ]

"$noxa" on 2h
hyperfine -N --warmup 20 --runs "$runs" --export-json "$root/on.json" "$noxa on 2h" "$noxa version"
/usr/bin/python3 - "$root/on.json" <<'EOF'
import json, sys
on, version = json.load(open(sys.argv[1]))["results"]
print(f"noxa on 2h: median {on['median'] * 1000:.2f} ms over {len(on['times'])} runs")
print(f"noxa version: median {version['median'] * 1000:.2f} ms (start-up alone)")
EOF
