# A new user reaches the chat from the start page by clicking, as in the real
# window: the start page shows its way to the chat, a left click on it opens
# /czat/, and the chat page shows (without a connection to the platform it
# ends on its sign-in screen). A screenshot is kept.
smoke_start "$SMOKE_BUILD/vantel-smokehost"
smoke_wait_db
smoke_wait_window
# The engine writes console lines to stderr.
wait_page() {
  local i
  for i in $(seq 1 $(($2 * 10))); do
    grep -q "SMOKE-PAGE $1" "$APP_OUT" "$APP_ERR" 2>/dev/null && return 0
    sleep 0.1
  done
  die "page $1 not loaded after $2s"
}
wait_page /konto/index.html 30
sleep 3   # paint, and the offline banner that moves the page down
# The latest position of the start page's own button to the chat, else of
# its navigation link.
line=$(grep -ho 'SMOKE-PAGE /konto/index.html .*' "$APP_OUT" "$APP_ERR" | tail -n1)
read -r x y < <(python3 - "${line#SMOKE-PAGE /konto/index.html }" <<'PY'
import json, sys
links = json.loads(sys.argv[1])
assert links, "the start page has no link to the chat"
best = [l for l in links if l[2]] or links
print(best[0][0], best[0][1])
PY
) || die "no link to the chat on the start page: $line"
smoke_screenshot chat-reach-start
xdotool windowfocus --sync "$APP_WINDOW" 2>/dev/null || true
xdotool mousemove --window "$APP_WINDOW" "$x" "$y" click 1
wait_page /czat/ 20
sleep 2   # let the page paint
smoke_screenshot chat-reach
if grep -h -e 'CONSOLE SECURITY ERROR' -e 'CONSOLE JS ERROR' "$APP_OUT" "$APP_ERR"; then
  die "the pages reported errors"
fi
smoke_close
[ "$APP_STATUS" -eq 0 ] || die "exit status $APP_STATUS after closing the window, expected 0: $(cat "$APP_ERR")"
