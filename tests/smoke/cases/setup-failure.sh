# The data folder cannot be created (its parent is a regular file): the
# window says so in a Polish dialog instead of vanishing, and once it is
# closed the process ends with 101 and the same reason on standard error.
blocker=$SMOKE_TMP/not-a-folder
echo x >"$blocker"
XDG_CONFIG_HOME_OVERRIDE=$blocker smoke_start "$SMOKE_BUILD/vantel"
smoke_wait_window
# The dialog is a window of its own, beside the main one.
dialog=""
for i in $(seq 1 300); do
  for w in $(xdotool search --onlyvisible --name '^vantel$' 2>/dev/null); do
    [ "$w" != "$APP_WINDOW" ] && dialog=$w
  done
  [ -n "$dialog" ] && break
  kill -0 "$APP_PID" 2>/dev/null || die "the app ended without a dialog: $(cat "$APP_ERR")"
  sleep 0.1
done
[ -n "$dialog" ] || die "no dialog about the data folder"
smoke_screenshot setup-failure
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool key Return
smoke_wait_exit 30
[ "$APP_STATUS" -eq 101 ] || die "exit status $APP_STATUS, expected 101"
grep -q '^Failed to setup app: Nie można zapisywać w folderze danych aplikacji' "$APP_ERR" || die "no 'Failed to setup app: ' line in: $(cat "$APP_ERR")"
