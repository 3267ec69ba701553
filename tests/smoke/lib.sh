# Helpers for the window smoke cases: a private X display (Xvfb) with a D-Bus
# session, the app started on a fresh home folder, waiting on its database,
# screenshots, closing the window the way a user does.
#
# A case file (cases/<name>.sh) is sourced by run-smoke.sh after this file
# and calls these functions; it fails by returning non-zero (or `die`).
#
#   smoke_start BINARY [ENV=VALUE…]   start the app; sets APP_PID, APP_HOME,
#                                      XDG_CONFIG_HOME, XDG_DATA_HOME, APP_OUT, APP_ERR
#   smoke_wait_db [SECONDS]            until vantel.db has user_version 2 and app_version 0.2.1
#   smoke_wait_window [SECONDS]        until the "vantel" window is mapped; sets APP_WINDOW
#   smoke_wait_stdout PATTERN [SECONDS] until the app's stdout has a line matching PATTERN
#   smoke_screenshot NAME               $SMOKE_OUT/NAME.png of the whole screen
#   smoke_close                         closes the window, waits; sets APP_STATUS
#   smoke_wait_exit [SECONDS]           waits for the app to end by itself; sets APP_STATUS
#
# The product (build/vantel) reads no command line or environment of its
# own; to open another page, use the smoke host (build/vantel-smokehost),
# the product's window built with test hooks: VANTEL_SMOKE_START=/path opens
# that path of the app origin instead of the start page, VANTEL_SMOKE_FILES=DIR
# serves DIR under /__smoke/, VANTEL_SMOKE_SETTINGS=FILE reads the harness's
# test settings (the fake cloud's CA and connect-to mapping),
# VANTEL_SMOKE_PICK=DIR answers the folder dialog, and the page console goes
# to stdout. The scenarios of tests/scenarios drive the same host through
# WebDriver.

SMOKE_ROOT=${SMOKE_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
SMOKE_BUILD=${SMOKE_BUILD:-$SMOKE_ROOT/build}
SMOKE_OUT=${SMOKE_OUT:-$SMOKE_BUILD/smoke}
APP_ID=${APP_ID:-$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["app_id"])' "$SMOKE_ROOT/settings/product.json")}
mkdir -p "$SMOKE_OUT"

die() { echo "smoke: $*" >&2; exit 1; }
log() { echo "smoke: $*" >&2; }

SMOKE_TMP=$(mktemp -d /tmp/vantel-smoke.XXXXXX)
XVFB_PID=""
DBUS_PID=""
APP_PID=""

smoke_cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
  [ -n "$DBUS_PID" ] && kill "$DBUS_PID" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  rm -rf "$SMOKE_TMP"
}
trap smoke_cleanup EXIT

# Xvfb on a display number it picks itself (-displayfd), so that parallel
# runs never race for one.
smoke_display() {
  local fdfile=$SMOKE_TMP/display i n=""
  Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$fdfile" >"$SMOKE_TMP/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for i in $(seq 1 100); do
    n=$(head -n1 "$fdfile" 2>/dev/null)
    [ -n "$n" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || die "Xvfb did not start: $(cat "$SMOKE_TMP/xvfb.log")"
    sleep 0.1
  done
  [ -n "$n" ] || die "Xvfb gave no display"
  export DISPLAY=":$n"
  # A session bus, for the accessibility bus and the portals GTK asks for.
  eval "$(dbus-launch --sh-syntax)"
  DBUS_PID=$DBUS_SESSION_BUS_PID
  export DBUS_SESSION_BUS_ADDRESS
}

smoke_start() {
  local bin=$1
  shift
  [ -x "$bin" ] || die "$bin not built"
  APP_HOME=$(mktemp -d "$SMOKE_TMP/home.XXXXXX")
  export XDG_CONFIG_HOME=${XDG_CONFIG_HOME_OVERRIDE:-$APP_HOME/.config}
  export XDG_DATA_HOME=$APP_HOME/.local/share
  export XDG_CACHE_HOME=$APP_HOME/.cache
  APP_OUT=$SMOKE_TMP/app.out
  APP_ERR=$SMOKE_TMP/app.err
  env HOME="$APP_HOME" "$@" "$bin" >"$APP_OUT" 2>"$APP_ERR" &
  APP_PID=$!
  APP_STATUS=""
}

smoke_wait_db() {
  local limit=${1:-30} db="$XDG_CONFIG_HOME/$APP_ID/vantel.db" i
  for i in $(seq 1 $((limit * 10))); do
    if [ -f "$db" ] && python3 - "$db" <<'PY' 2>/dev/null; then
import sqlite3, sys
c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
uv = c.execute("PRAGMA user_version").fetchone()[0]
row = c.execute("SELECT value FROM settings WHERE key = 'app_version'").fetchone()
sys.exit(0 if uv == 2 and row and row[0] == "0.2.1" else 1)
PY
      return 0
    fi
    kill -0 "$APP_PID" 2>/dev/null || die "the app ended before its database was ready: $(cat "$APP_ERR")"
    sleep 0.1
  done
  die "no migrated $db after ${limit}s"
}

smoke_wait_window() {
  local limit=${1:-30} i
  for i in $(seq 1 $((limit * 10))); do
    APP_WINDOW=$(xdotool search --onlyvisible --name '^vantel$' 2>/dev/null | head -n1)
    [ -n "$APP_WINDOW" ] && return 0
    kill -0 "$APP_PID" 2>/dev/null || die "the app ended before its window showed: $(cat "$APP_ERR")"
    sleep 0.1
  done
  die "no vantel window after ${limit}s"
}

smoke_wait_stdout() {
  local pattern=$1 limit=${2:-30} i
  for i in $(seq 1 $((limit * 10))); do
    grep -q -- "$pattern" "$APP_OUT" 2>/dev/null && return 0
    kill -0 "$APP_PID" 2>/dev/null || die "the app ended before printing $pattern: $(cat "$APP_ERR")"
    sleep 0.1
  done
  die "no line matching $pattern after ${limit}s"
}

smoke_screenshot() {
  import -window root "$SMOKE_OUT/$1.png" || die "screenshot failed"
  log "screenshot $SMOKE_OUT/$1.png"
}

smoke_wait_exit() {
  local limit=${1:-30} i
  for i in $(seq 1 $((limit * 10))); do
    if ! kill -0 "$APP_PID" 2>/dev/null; then
      wait "$APP_PID"
      APP_STATUS=$?
      APP_PID=""
      return 0
    fi
    sleep 0.1
  done
  die "the app did not end within ${limit}s"
}

# There is no window manager under Xvfb, so the close request a window
# manager would send for the close button is sent by xclose.py.
smoke_close() {
  [ -n "$APP_WINDOW" ] || smoke_wait_window
  python3 "$(dirname "${BASH_SOURCE[0]}")/xclose.py" "$APP_WINDOW" || die "could not close the window"
  smoke_wait_exit 15
}
