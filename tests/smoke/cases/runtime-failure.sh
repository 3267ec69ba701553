# Start-up without what the window needs ends with one Polish line naming
# what is missing and status 101, never with WebKit's trap (133): no
# display at all, a display that does not answer, and (in a private mount
# namespace, where a helper program of WebKitGTK can be swapped for one that
# is unusable or dies at once) a missing or broken web runtime.
expect_start_failure() {  # PATTERN: what the line must name
  smoke_wait_exit 30
  [ "$APP_STATUS" -eq 101 ] || die "exit status $APP_STATUS, expected 101: $(cat "$APP_ERR")"
  grep -q "^nie udało się uruchomić aplikacji vantel: .*$1" "$APP_ERR" || die "no start-up line naming $1 in: $(cat "$APP_ERR")"
}

smoke_start "$SMOKE_BUILD/vantel" DISPLAY= WAYLAND_DISPLAY=
expect_start_failure 'nie ustawiono ani zmiennej DISPLAY, ani WAYLAND_DISPLAY'
smoke_start "$SMOKE_BUILD/vantel" DISPLAY=:4095 WAYLAND_DISPLAY=
expect_start_failure 'DISPLAY=:4095'

if ! unshare -rm true 2>/dev/null; then
  log "no user namespaces here: the web-runtime half of this case is skipped"
  return 0
fi
runtime=$(pkg-config --variable=libdir webkit2gtk-4.1)/webkit2gtk-4.1
[ -x "$runtime/WebKitWebProcess" ] || die "no WebKitGTK helper programs in $runtime"
# Runs the product with FILE mounted over TARGET, seen only by that process.
cat >"$SMOKE_TMP/swapped.sh" <<'SH'
#!/bin/sh
exec unshare -rm sh -c 'mount --bind "$1" "$2" && exec "$3"' swapped "$SWAP_FILE" "$SWAP_TARGET" "$SWAP_BIN"
SH
chmod +x "$SMOKE_TMP/swapped.sh"
for swap in "/dev/null:$runtime/WebKitWebProcess:WebKitWebProcess" \
            "/bin/false:$runtime/WebKitWebProcess:WebKitGTK nie działa" \
            "/bin/false:$runtime/WebKitNetworkProcess:WebKitGTK nie działa" \
            "/dev/null:$runtime/injected-bundle/libwebkit2gtkinjectedbundle.so:libwebkit2gtkinjectedbundle.so"; do
  IFS=: read -r file target named <<<"$swap"
  smoke_start "$SMOKE_TMP/swapped.sh" SWAP_FILE="$file" SWAP_TARGET="$target" SWAP_BIN="$SMOKE_BUILD/vantel"
  expect_start_failure "$named"
done
