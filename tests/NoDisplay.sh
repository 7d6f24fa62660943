#!/usr/bin/env bash
# Without a display the program ends with status 1 and one line saying so: no abort, no crash
# (either would end it with 128 + the signal's number, which the status check refuses).
# Usage: NoDisplay.sh path/to/varnik-dll-test
set -euo pipefail
exe=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

check() {  # what, then the environment to run in
  local what=$1 status=0
  shift
  # The simulator's socket is kept out of it, so that only the program's own line is there.
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM VARNIK_SIM=control=off "$@" \
    timeout 20 "$exe" >out.txt 2>err.txt ||
    status=$?
  [ "$status" -eq 1 ] || fail "$what: status $status, stderr: $(cat err.txt)"
  [ "$(wc -l <err.txt)" -eq 1 ] || fail "$what: not one line: $(cat err.txt)"
  grep -q "^varnik-dll-test: no display found" err.txt || fail "$what: $(cat err.txt)"
  [ ! -s out.txt ] || fail "$what: wrote to standard output"
  return 0
}
check "no DISPLAY"
check "a display nobody serves" DISPLAY=:97
echo "1 passed, 0 failed"
