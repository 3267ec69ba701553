#!/usr/bin/env bash
# Runs window smoke cases under a private Xvfb display:
#   tests/smoke/run-smoke.sh CASE…     (cases are tests/smoke/cases/CASE.sh)
# Environment: SMOKE_BUILD (build folder, default build/), SMOKE_OUT
# (screenshots, default $SMOKE_BUILD/smoke). See lib.sh for the helpers.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
[ $# -gt 0 ] || die "usage: run-smoke.sh CASE…"
smoke_display
for case in "$@"; do
  [ -f "$here/cases/$case.sh" ] || die "no case $case"
  log "case $case"
  (
    set -e
    trap '[ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null; true' EXIT
    . "$here/cases/$case.sh"
  ) || die "case $case failed"
  log "case $case passed"
done
