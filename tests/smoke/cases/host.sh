# The command channel and the window's rules in the real window (smoke host):
# JSON and raw bytes, refusals, channel order, events, Workers and storage
# on the app origin, sends to an earlier page load fail, no way out of the origin,
# modified clicks on app links open nothing, a cancelled confirm returns false, zoom keys remembered, fixed title and size.
smoke_start "$SMOKE_BUILD/vantel-smokehost" VANTEL_SMOKE_START=/__smoke/host.html \
  VANTEL_SMOKE_FILES="$SMOKE_ROOT/tests/smoke/host-files"
smoke_wait_window
smoke_wait_stdout 'HOST-CHECK' 60
grep -q 'HOST-CHECK-FAILED' "$APP_OUT" && die "$(grep 'HOST-CHECK-FAILED' "$APP_OUT")"
python3 - "$(grep -o 'HOST-CHECK {.*}' "$APP_OUT" | head -n1 | cut -c12-)" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
want = {
    "echo": {"t": "zażółć", "bytes": [1, 255], "map": {"k": 1}},
    "bytesBack": True, "emptyResult": True, "blob": [4, 5, 6], "counted": 10, "header": "a b%/cą+d",
    "withoutKey": [403, True],
    "orderSend": True, "orderReverse": True, "orderThreads": True,
    "events": [{"n": 1}], "earlierGone": True, "selfReached": True, "worker": 42, "localStorage": "yes", "indexedDB": "ok", "newWindow": True,
}
bad = {k: (r.get(k), v) for k, v in want.items() if r.get(k) != v}
if r["unknown"][:2] != ["rejected", "string"]:
    bad["unknown"] = r["unknown"]
if bad:
    sys.exit("host checks failed (got, wanted): " + json.dumps(bad, ensure_ascii=False))
PY
smoke_wait_stdout 'STILL ' 10
grep -q '^STILL /__smoke/host.html$' "$APP_OUT" || die "the page left the app origin: $(grep STILL "$APP_OUT")"
grep -q 'handler fault on purpose' "$APP_ERR" "$APP_OUT" || die "a throwing channel handler was not reported on the console"

# Title and inner size as configured (no window manager: the window is its content).
[ "$(xdotool getwindowname "$APP_WINDOW")" = vantel ] || die "window title is $(xdotool getwindowname "$APP_WINDOW")"
xdotool getwindowgeometry "$APP_WINDOW" | grep -q 'Geometry: 1280x860' || die "window geometry: $(xdotool getwindowgeometry "$APP_WINDOW")"

# Ctrl with + / − zooms the page by steps, Ctrl+0 goes back, and the level
# is remembered in the profile for the next start.
width() { grep '^WIDTH ' "$APP_OUT" | tail -n1 | cut -d' ' -f2; }
before=$(width)
xdotool windowfocus --sync "$APP_WINDOW" 2>/dev/null || true
xdotool mousemove --window "$APP_WINDOW" 400 300
xdotool key ctrl+plus ctrl+equal
sleep 1
zoomed=$(width)
[ -n "$before" ] && [ -n "$zoomed" ] && [ "$zoomed" -lt "$before" ] || die "Ctrl+plus did not zoom in: inner width $before, then $zoomed"
[ "$(cat "$XDG_DATA_HOME/$APP_ID/zoom-level" 2>/dev/null)" = 1.25 ] || die "zoom level not remembered: $(cat "$XDG_DATA_HOME/$APP_ID/zoom-level" 2>&1)"
xdotool key ctrl+minus ctrl+KP_Subtract ctrl+minus
sleep 1
[ "$(width)" -gt "$before" ] || die "Ctrl+minus did not zoom out: inner width $before, then $(width)"
xdotool key ctrl+0
sleep 1
[ "$(width)" = "$before" ] || die "Ctrl+0 did not restore the zoom: inner width $before, then $(width)"
[ "$(cat "$XDG_DATA_HOME/$APP_ID/zoom-level")" = 1 ] || die "the restored level was not remembered"

# A link of the app clicked with Ctrl or Shift opens nothing; clicked plainly, it is followed.
search() { grep '^WIDTH ' "$APP_OUT" | tail -n1 | cut -d' ' -f4; }
xdotool mousemove --window "$APP_WINDOW" 100 130
xdotool keydown ctrl click 1 keyup ctrl
xdotool keydown shift click 1 keyup shift
sleep 1.5
[ "$(search)" = "?second" ] || die "a modified click on an app link navigated: $(search)"
smoke_screenshot host
xdotool click 1
smoke_wait_stdout 'CONFIRM-SHOWN' 10 || die "a plain click on an app link was not followed"
sleep 1.5
smoke_screenshot confirm
grep -q '^CONFIRM ' "$APP_OUT" && die "confirm returned before the user answered: $(grep '^CONFIRM ' "$APP_OUT")"
xdotool key Escape
smoke_wait_stdout '^CONFIRM ' 10
grep -q '^CONFIRM false$' "$APP_OUT" || die "a cancelled confirm gave $(grep '^CONFIRM ' "$APP_OUT")"
smoke_close
[ "$APP_STATUS" -eq 0 ] || die "exit status $APP_STATUS after closing the window, expected 0"
