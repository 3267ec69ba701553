# The search tool's regular expressions in the real window's engine, which
# gives up on heavy backtracking by itself and then answers "no match": such
# a search must end with the time-limit error, never "Brak trafień.", while
# ordinary searches answer as usual.
# The search runs through the chat's own store over the page tests'
# in-memory folder, served beside the page.
mkdir "$SMOKE_TMP/regex-files"
cp "$SMOKE_ROOT"/tests/smoke/regex-files/* "$SMOKE_ROOT/tests/js/support/memory-folder.js" "$SMOKE_TMP/regex-files/"
smoke_start "$SMOKE_BUILD/vantel-smokehost" VANTEL_SMOKE_START=/__smoke/regex.html \
  VANTEL_SMOKE_FILES="$SMOKE_TMP/regex-files"
smoke_wait_db
smoke_wait_window
smoke_wait_stdout 'REGEX-SMOKE' 60
grep -q 'REGEX-SMOKE-FAILED' "$APP_OUT" && die "$(grep 'REGEX-SMOKE-FAILED' "$APP_OUT")"
if grep -h -e 'CONSOLE SECURITY ERROR' -e 'CONSOLE ERROR' -e 'CONSOLE JS ERROR' "$APP_OUT" "$APP_ERR"; then
  die "the search page reported errors"
fi
line=$(grep -o 'REGEX-SMOKE {.*}' "$APP_OUT" | head -n1)
log "${line#REGEX-SMOKE }"
python3 - "${line#REGEX-SMOKE }" <<'PY' || die "the search answered wrongly in the window"
import json, sys
r = json.loads(sys.argv[1])
def check(ok, what):
    if not ok:
        sys.exit("regex smoke: " + what)
check("AppleWebKit" in r["userAgent"] and "Chrome" not in r["userAgent"], "not the window's engine: " + r["userAgent"])
check(r["runaway"]["output"] == "Błąd: wyrażenie regularne działa za długo (limit 2 s)." and r["runaway"]["isError"], "runaway search: %r" % r["runaway"])
check(r["plain"]["output"] == "kontekst/ja.md:2: Zawód: tester" and not r["plain"]["isError"], "plain search: %r" % r["plain"])
check(r["none"]["output"] == "Brak trafień." and not r["none"]["isError"], "search without hits: %r" % r["none"])
PY
smoke_close
[ "$APP_STATUS" -eq 0 ] || die "exit status $APP_STATUS after closing the window, expected 0: $(cat "$APP_ERR")"
