# The data folder cannot be created (its parent is a regular file): the
# setup step fails, the process ends with 101 and says why.
blocker=$SMOKE_TMP/not-a-folder
echo x >"$blocker"
XDG_CONFIG_HOME_OVERRIDE=$blocker smoke_start "$SMOKE_BUILD/vantel"
smoke_wait_exit 30
[ "$APP_STATUS" -eq 101 ] || die "exit status $APP_STATUS, expected 101"
grep -q '^Failed to setup app: ' "$APP_ERR" || die "no 'Failed to setup app: ' line in: $(cat "$APP_ERR")"
