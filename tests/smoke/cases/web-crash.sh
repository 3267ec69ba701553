# The page's web process is killed: the window loads the page again by
# itself and says what happened, instead of leaving a frozen view.
smoke_start "$SMOKE_BUILD/vantel-smokehost" VANTEL_SMOKE_START=/__smoke/crash.html \
  VANTEL_SMOKE_FILES="$SMOKE_ROOT/tests/smoke/crash-files"
smoke_wait_window
# The page console reaches either stream of the app.
page_said() {
  local i
  for i in $(seq 1 $(($2 * 10))); do
    grep -q -- "$1" "$APP_OUT" "$APP_ERR" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
page_said 'CRASH loaded 1' 20 || die "the page did not load: $(cat "$APP_ERR")"
web=""
for i in $(seq 1 50); do
  web=$(pgrep -P "$APP_PID" -f WebKitWebProcess | head -n1)
  [ -n "$web" ] && break
  sleep 0.1
done
[ -n "$web" ] || die "no web process under the window"
kill -KILL "$web"
page_said 'CRASH loaded 2' 20 || die "the page was not loaded again after its process died: $(cat "$APP_ERR")"
page_said 'CRASH notice Strona aplikacji nieoczekiwanie przestała działać' 10 || die "no notice after the reload"
smoke_screenshot web-crash
grep -q 'web process ended (crash)' "$APP_ERR" || die "the crash was not logged: $(cat "$APP_ERR")"
smoke_close
[ "$APP_STATUS" -eq 0 ] || die "exit status $APP_STATUS after closing, expected 0"
