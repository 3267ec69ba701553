# The folder handles in the real window's web engine: the smoke page picks a
# folder (VANTEL_SMOKE_PICK answers the dialog), creates, writes, reads,
# lists and removes files with spaces, "%", "+", Polish letters and emoji in
# their names, walks and reads them again in one batched call each, and
# reports what it saw; the disk must then hold exactly what the page wrote.
PICK=$SMOKE_TMP/wybrany
mkdir -p "$PICK"
smoke_start "$SMOKE_BUILD/vantel-smokehost" VANTEL_SMOKE_START=/__smoke/folder.html \
  VANTEL_SMOKE_FILES="$SMOKE_ROOT/tests/smoke/folder-files" VANTEL_SMOKE_PICK="$PICK"
smoke_wait_db
smoke_wait_window
smoke_wait_stdout 'FOLDER-SMOKE' 60
grep -q 'FOLDER-SMOKE-FAILED' "$APP_OUT" && die "$(grep 'FOLDER-SMOKE-FAILED' "$APP_OUT")"
if grep -h -e 'CONSOLE SECURITY ERROR' -e 'CONSOLE ERROR' -e 'CONSOLE JS ERROR' "$APP_OUT" "$APP_ERR"; then
  die "the folder page reported errors"
fi
line=$(grep -o 'FOLDER-SMOKE {.*}' "$APP_OUT" | head -n1)
python3 - "${line#FOLDER-SMOKE }" "$PICK" <<'PY' || die "the folder on disk does not match what the page did"
import json, os, sys
r, pick = json.loads(sys.argv[1]), sys.argv[2]
def check(ok, what):
    if not ok:
        sys.exit("folder smoke: " + what)
check("AppleWebKit" in r["userAgent"] and "Chrome" not in r["userAgent"], "not the window's engine: " + r["userAgent"])
check(r["root"] == os.path.basename(pick), "picked folder named " + r["root"])
folder = os.path.join(pick, r["folder"])
kept = [n for n in r["names"] if n not in r["removed"]]
check(sorted(os.listdir(folder)) == sorted(kept + ["bajty.bin"]), "on disk: %r" % sorted(os.listdir(folder)))
for name in r["names"]:
    check(r["texts"].get(name) == "treść: " + name, "page read back %r as %r" % (name, r["texts"].get(name)))
for name in kept:
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        check(f.read() == "treść: " + name, "content of " + name)
with open(os.path.join(folder, "bajty.bin"), "rb") as f:
    check(f.read() == bytes(range(256)), "bajty.bin")
check(r["bytesBack"], "bytes read back differ")
by_bytes = sorted(kept + ["bajty.bin"], key=lambda n: n.encode())
check(r["left"] == by_bytes, "listing order %r" % r["left"])
check(r["missing"] == ["NotFoundError", "Nie ma pliku „%s/%s”." % (r["folder"], r["removed"][0])], "removed file: %r" % r["missing"])
check(r["permission"] == "granted", "permission " + r["permission"])
check(not [n for n in os.listdir(folder) if ".vantel-" in n], "temporary files left")
check(r["batchedNames"] == by_bytes, "batched walk %r" % r["batchedNames"])
for name in kept:
    check(r["batchedTexts"].get(name) == "treść: " + name, "batched read of %r: %r" % (name, r["batchedTexts"].get(name)))
check(r["storeSame"], "the chat store answers differently with the batched extension")
PY
smoke_screenshot folder
smoke_close
[ "$APP_STATUS" -eq 0 ] || die "exit status $APP_STATUS after closing the window, expected 0: $(cat "$APP_ERR")"
