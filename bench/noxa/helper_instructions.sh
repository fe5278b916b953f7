#!/usr/bin/env bash
# Instructions (callgrind) of the helper's answer-only commands against the real app, as in
# helper_vs_true.sh: a count does not depend on how busy the machine is, so it is the figure to
# compare builds by. Prints each command's total, and with TOP=N the N functions that cost most
# (inclusive) for `status` and covered `on 1h`.
#
#   cmake --preset release && cmake --build --preset release
#   bench/noxa/helper_instructions.sh build/release
#   TOP=25 bench/noxa/helper_instructions.sh build/release
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
source "$(dirname "$0")/../app/app.sh"

count() {
  local name=$1
  shift
  local out=$BENCH_ROOT/callgrind.$name
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>"$BENCH_ROOT/valgrind.log"
  local total
  total=$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
  printf '%-12s %12s instructions\n' "$name" "$total"
  if [ -n "${TOP:-}" ] && [ "$name" != version ]; then
    callgrind_annotate --inclusive=yes "$out" 2>/dev/null | sed -n "/file:function/,+${TOP}p"
  fi
}

"$NOXA" on 2h >/dev/null
count covered "$NOXA" on 1h
count status "$NOXA" status
count version "$NOXA" version
"$NOXA" off >/dev/null
