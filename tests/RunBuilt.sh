#!/usr/bin/env bash
# scripts/run.sh --built runs on what is built, with neither the package check nor a build; with
# nothing built it says what to do instead. Without a display its default session keeps pictures
# of the dialog at each box and at the end, in the folder it names.
# Usage: RunBuilt.sh SOURCE_DIR BUILD_DIR SCENARIO
set -euo pipefail
root=$1 build=$2 scenario=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$root/scripts/run.sh" --built "$build" --scenario "$scenario" \
  >out.txt 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "status $status: $(cat out.txt)"
grep -qF "[run] on what is built in $build" out.txt || fail "not on the build: $(cat out.txt)"
if grep -q "configuring and building" out.txt; then fail "it built: $(cat out.txt)"; fi
status=0
env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$work" "$root/scripts/run.sh" --built "$build" \
  >out.txt 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the session: status $status: $(cat out.txt)"
folder=$(sed -n 's/^  its files are in //p' out.txt)
if [ -z "$folder" ] || [ ! -d "$folder" ]; then fail "the session's folder is not named: $(cat out.txt)"; fi
for picture in device-info device-info-box free-memory-box end; do
  [ "$(head -c 4 "$folder/$picture.png" | od -An -c | tr -d ' ')" = '211PNG' ] ||
    fail "no picture $picture.png in $folder: $(ls "$folder")"
done
status=0
"$root/scripts/run.sh" --built "$work/nothing" >out.txt 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "nothing built: status $status: $(cat out.txt)"
grep -qF "nothing built in $work/nothing" out.txt || fail "nothing built: $(cat out.txt)"
echo "3 passed, 0 failed"
