#!/usr/bin/env bash
# What reading other programs' holds costs, beside a reference build that does not read them, in
# one go on the same private buses (a logind mock and the GNOME session manager mock of
# tests/platform/dbusmock). For each build, with no other holder and with two (Firefox holding a
# logind block inhibitor, org.gnome.Software a session-manager suspend inhibitor):
#
#   status   `noxa status` while a 2-hour session runs (the helper reads the state file, which
#            now lists the holders), each round beside /bin/true;
#   request  the app's own share of one request (app_latency.py: "start" takes a hold, "covered"
#            changes nothing); the app reads the holds for every request it takes up.
#
#   cmake --preset release && cmake --build --preset release
#   git archive main | tar -x -C /tmp/ref && (cd /tmp/ref && cmake --preset release &&
#     cmake --build --preset release)
#   bench/app/other_holds.sh build/release /tmp/ref/build/release [RUNS]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR REFERENCE_BUILD_DIR [RUNS]}
reference=${2:?usage: $0 BUILD_DIR REFERENCE_BUILD_DIR [RUNS]}
runs=${3:-200}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
if [ -z "${NOCTURO_BENCH_BUSES:-}" ]; then
  exec env NOCTURO_BENCH_BUSES=1 "$repo/tests/platform/with-buses" "$0" "$@"
fi
build=$(cd "$build" && pwd)
reference=$(cd "$reference" && pwd)

root=$(mktemp -d /tmp/nocturo-bench.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
export HOME=$root XDG_CONFIG_HOME=$root/.config
{ export TZ=America/New_York LANG=en_US.UTF-8; unset LC_ALL LC_TIME TERM_PROGRAM; } 2>/dev/null

/usr/bin/python3 -m dbusmock --template logind >/dev/null 2>&1 &
pids+=($!)
/usr/bin/python3 -m dbusmock --session \
  --template "$repo/tests/platform/dbusmock/gnome_session_manager.py" >/dev/null 2>&1 &
pids+=($!)
owned() {
  dbus-send "--$1" --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$2" 2>/dev/null | grep -q true
}
for _ in $(seq 1 200); do
  owned system org.freedesktop.login1 && owned session org.gnome.SessionManager && break
  sleep 0.05
done

# Holds Firefox's and GNOME Software's inhibitions until it is ended.
hold_two() {
  /usr/bin/python3 - <<'PY' &
import signal, sys, time
import dbus
logind = dbus.SystemBus().get_object("org.freedesktop.login1", "/org/freedesktop/login1")
held = logind.Inhibit("sleep", "Firefox", "Playing video", "block",
                      dbus_interface="org.freedesktop.login1.Manager").take()
session = dbus.SessionBus().get_object("org.gnome.SessionManager", "/org/gnome/SessionManager")
cookie = session.Inhibit("org.gnome.Software", dbus.UInt32(0), "", dbus.UInt32(4),
                         dbus_interface="org.gnome.SessionManager")
def end(*_):
    session.Uninhibit(cookie, dbus_interface="org.gnome.SessionManager")
    sys.exit(0)
signal.signal(signal.SIGTERM, end)
print("held", flush=True)
while True:
    time.sleep(1)
PY
  holder=$!
  sleep 1
}

# One case: the app of build $1, a fresh mailbox; prints its figures under the label $2.
measure() {
  local dir=$1 label=$2
  export NOCTURO_MAILBOX=$root/mailbox-$RANDOM
  local noxa=$dir/Nocturo.app/Contents/Helpers/noxa
  "$dir/Nocturo.app/Contents/MacOS/Nocturo" --headless 2>>"$root/app.log" &
  local app=$!
  for _ in $(seq 1 200); do [ -s "$NOCTURO_MAILBOX/state.json" ] && break; sleep 0.05; done
  "$noxa" on 2h >/dev/null
  echo "== $label"
  "$noxa" status | sed 's/^/   /'
  hyperfine -N --warmup 20 --runs "$runs" --export-json "$root/status.json" \
    /bin/true "$noxa status" >/dev/null
  /usr/bin/python3 - "$root/status.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
true, status = (r["median"] * 1000 for r in results)
print(f"   status   noxa status: median {status:.2f} ms, /bin/true {true:.2f} ms, "
      f"ratio {status / true:.2f}")
PY
  "$noxa" off >/dev/null
  /usr/bin/python3 "$here/app_latency.py" "$runs" | sed 's/^/   request  /'
  kill "$app"
  wait "$app" 2>/dev/null || true
}

measure "$reference" "reference, no other holder"
measure "$build" "this build, no other holder"
hold_two
measure "$reference" "reference, two other holders"
measure "$build" "this build, two other holders"
kill "$holder"
wait "$holder" 2>/dev/null || true
