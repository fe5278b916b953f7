#!/usr/bin/env bash
# What the running app costs: its resident memory and how often it wakes, over a quiet minute
# without a session and a minute with one. Wakeups are voluntary context switches read from
# /proc (the main thread, and all threads). The timers explain what is expected: the mailbox
# health check every 30 s (2 a minute), and with a session the countdown tick every 15 s
# (4 a minute).
#
#   bench/app/idle.sh build/release [SECONDS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [SECONDS]}
seconds=${2:-60}
source "$(dirname "$0")/app.sh"

# Prints "rss_kB main_switches all_switches threads".
sample() {
  local status=/proc/$APP_PID/status
  local rss main all threads
  rss=$(awk '/^VmRSS/ {print $2}' "$status")
  main=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$status")
  threads=$(awk '/^Threads/ {print $2}' "$status")
  all=$(cat /proc/"$APP_PID"/task/*/status | awk '/^voluntary_ctxt_switches/ {s += $2} END {print s}')
  echo "$rss $main $all $threads"
}

report() {
  local label=$1 before=($2) after=($3)
  echo "$label: VmRSS ${after[0]} kB, threads ${after[3]}," \
       "wakeups over ${seconds} s: main thread $((after[1] - before[1]))," \
       "all threads $((after[2] - before[2]))"
}

sleep 2  # let start-up settle
a=$(sample); sleep "$seconds"; b=$(sample)
report "idle" "$a" "$b"

"$NOXA" on 2h >/dev/null
sleep 1
c=$(sample); sleep "$seconds"; d=$(sample)
report "session" "$c" "$d"
