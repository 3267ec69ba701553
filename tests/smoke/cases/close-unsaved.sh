# Closing the window while a page holds unsaved text: the page is asked
# first (its beforeunload runs) and the engine's leave-page question keeps
# the window open; a page with nothing to lose closes at once (every other
# case ends that way).
smoke_start "$SMOKE_BUILD/vantel-smokehost" VANTEL_SMOKE_START=/__smoke/unsaved.html \
  VANTEL_SMOKE_FILES="$SMOKE_ROOT/tests/smoke/close-files"
smoke_wait_window
sleep 2   # paint before input
xdotool windowfocus --sync "$APP_WINDOW" 2>/dev/null || true
xdotool mousemove --window "$APP_WINDOW" 200 200 click 1
xdotool type --delay 20 'abc'
for i in $(seq 1 50); do
  grep -q 'UNSAVED typed' "$APP_OUT" "$APP_ERR" 2>/dev/null && break
  sleep 0.1
done
grep -q 'UNSAVED typed' "$APP_OUT" "$APP_ERR" || die "typing did not reach the page"
python3 "$SMOKE_ROOT/tests/smoke/xclose.py" "$APP_WINDOW" || die "could not send the close request"
# The question is a window of its own, beside the main one.
question() {
  local i w
  for i in $(seq 1 100); do
    for w in $(xdotool search --onlyvisible --name '^vantel$' 2>/dev/null); do
      [ "$w" != "$APP_WINDOW" ] && { echo "$w"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
ask=$(question) || die "no leave-page question after the close request"
grep -q 'UNSAVED asked' "$APP_OUT" "$APP_ERR" || die "the page was not asked before the question"
sleep 6   # longer than the host waits for a page that does not answer
kill -0 "$APP_PID" 2>/dev/null || die "the window closed over unsaved text"
smoke_screenshot close-unsaved
# "Zostań na stronie" (the default): the window stays.
xdotool windowfocus --sync "$ask" 2>/dev/null || true
xdotool key Return
sleep 1
kill -0 "$APP_PID" 2>/dev/null || die "the window closed although the user chose to stay"
# F5 reloads the page, and over unsaved text it asks the same question.
xdotool windowfocus --sync "$APP_WINDOW" 2>/dev/null || true
asked_before=$(grep -c 'UNSAVED asked' "$APP_OUT" "$APP_ERR" | awk -F: '{s+=$2} END {print s}')
xdotool key F5
ask=$(question) || die "no leave-page question after F5"
asked_after=$(grep -c 'UNSAVED asked' "$APP_OUT" "$APP_ERR" | awk -F: '{s+=$2} END {print s}')
[ "$asked_after" -gt "$asked_before" ] || die "F5 did not ask the page first"
xdotool windowfocus --sync "$ask" 2>/dev/null || true
xdotool key Return
sleep 1
kill -0 "$APP_PID" 2>/dev/null || die "the window closed after F5"
# Asked again, "Opuść stronę": the window closes and the program ends with 0.
python3 "$SMOKE_ROOT/tests/smoke/xclose.py" "$APP_WINDOW" || die "could not send the close request"
ask=$(question) || die "no question after the second close request"
xdotool windowfocus --sync "$ask" 2>/dev/null || true
xdotool key Tab Return
smoke_wait_exit 15
[ "$APP_STATUS" -eq 0 ] || die "exit status $APP_STATUS after leaving, expected 0: $(cat "$APP_ERR")"
