# Sourced by the bench/app scripts: re-runs the calling script on private buses (the machine's own
# buses are never touched), starts a logind mock and `Nocturo --headless` in temporary folders,
# and sets NOXA (the helper), APP_PID and BENCH_ROOT for the caller. Cleans up on exit.
#
#   build=$1; source "$(dirname "$0")/app.sh"
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ -z "${NOCTURO_BENCH_BUSES:-}" ]; then
  exec env NOCTURO_BENCH_BUSES=1 "$repo/tests/platform/with-buses" "$0" "$@"
fi

app=$build/Nocturo.app/Contents/MacOS/Nocturo
NOXA=$build/Nocturo.app/Contents/Helpers/noxa
[ -x "$app" ] && [ -x "$NOXA" ] || { echo "build $build first" >&2; exit 1; }

BENCH_ROOT=$(mktemp -d /tmp/nocturo-bench.XXXXXX)
export HOME=$BENCH_ROOT XDG_CONFIG_HOME=$BENCH_ROOT/.config NOCTURO_MAILBOX=$BENCH_ROOT/mailbox
# ICU has the locale even where the C library does not; bash's warning about that is dropped.
{ export TZ=America/New_York LANG=en_US.UTF-8; unset LC_ALL LC_TIME TERM_PROGRAM; } 2>/dev/null

/usr/bin/python3 -m dbusmock --template logind >/dev/null 2>&1 &
mock_pid=$!
"$app" --headless 2>"$BENCH_ROOT/app.log" &
APP_PID=$!
trap 'kill "$APP_PID" "$mock_pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$BENCH_ROOT"' EXIT

for _ in $(seq 1 200); do
  owned=$(dbus-send --system --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.login1 2>/dev/null || true)
  case $owned in *true*) [ -s "$NOCTURO_MAILBOX/state.json" ] && break ;; esac
  sleep 0.05
done
[ -s "$NOCTURO_MAILBOX/state.json" ] || { echo "the app did not start" >&2; exit 1; }
