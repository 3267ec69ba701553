# First start on a fresh home: the window shows the account page, the
# database is created and migrated, closing the window ends with status 0.
smoke_start "$SMOKE_BUILD/vantel"
smoke_wait_db
smoke_wait_window
sleep 2   # let the page paint
smoke_screenshot account
smoke_close
[ "$APP_STATUS" -eq 0 ] || die "exit status $APP_STATUS after closing the window, expected 0: $(cat "$APP_ERR")"
