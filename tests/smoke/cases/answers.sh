# The chat's answers in the real window: formulas typeset in the bundled
# fonts, code coloured, hostile TeX inert and a long answer the same streamed
# and reopened (tests/smoke/answers-files/answers.js says what it checks),
# under the pages' policy without a policy or script error; a screenshot is
# kept.
smoke_start "$SMOKE_BUILD/vantel-smokehost" VANTEL_SMOKE_START=/__smoke/answers.html VANTEL_SMOKE_FILES="$SMOKE_ROOT/tests/smoke/answers-files"
smoke_wait_window
for i in $(seq 1 600); do
  grep -q 'ANSWERS' "$APP_OUT" 2>/dev/null && break
  kill -0 "$APP_PID" 2>/dev/null || die "the smoke host ended: $(cat "$APP_ERR")"
  sleep 0.1
done
grep -q 'ANSWERS OK' "$APP_OUT" || die "$(grep -h 'ANSWERS' "$APP_OUT" || echo 'no result from the page')"
if grep -h -e 'CONSOLE SECURITY ERROR' -e 'CONSOLE ERROR' -e 'CONSOLE JS ERROR' "$APP_OUT" "$APP_ERR"; then
  die "the page reported errors"
fi
smoke_screenshot answers
smoke_close
[ "$APP_STATUS" -eq 0 ] || die "exit status $APP_STATUS after closing the window, expected 0: $(cat "$APP_ERR")"
