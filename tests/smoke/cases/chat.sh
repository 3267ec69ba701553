# The chat page in the real window, signed in (a helper page stores an
# identity token and opens /czat/): its modules load and run under the pages'
# policy without a policy or script error, and a screenshot is kept. This
# machine has no way to the platform, so the page ends on its connection
# screen.
smoke_start "$SMOKE_BUILD/vantel-smokehost" VANTEL_SMOKE_START=/__smoke/chat.html VANTEL_SMOKE_FILES="$SMOKE_ROOT/tests/smoke/chat-files"
smoke_wait_db
smoke_wait_window
for i in $(seq 1 100); do
  grep -q 'czat: signed in' "$APP_OUT" "$APP_ERR" 2>/dev/null && break
  sleep 0.1
done
grep -q 'czat: signed in' "$APP_OUT" "$APP_ERR" || die "the helper page did not run"
sleep 6   # the account request and its quiet retries, then paint
if grep -h -e 'CONSOLE SECURITY ERROR' -e 'CONSOLE ERROR' -e 'CONSOLE JS ERROR' "$APP_OUT" "$APP_ERR"; then
  die "the chat page reported errors"
fi
smoke_screenshot chat
smoke_close
[ "$APP_STATUS" -eq 0 ] || die "exit status $APP_STATUS after closing the window, expected 0: $(cat "$APP_ERR")"
