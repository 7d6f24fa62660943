#!/usr/bin/env bash
# The scenario --against writes for a build that parts from a release's library passes in the real
# dialog on the release and fails on the build, at the step that holds the release's side: a
# model text cut after a re-plug (the Device Info. box) and CH2 stuck from the second off/on cycle
# (the library's USB_Active_AnalogChannels answer). The divergences are shrunk on both builds.
# Usage: AgainstScenario.sh VARNIK_CHECK VARNIK_SCENARIO BROKEN_DIR
set -euo pipefail
check=$1 runner=$2 broken=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export BROKEN_PLUG_FILE="$work/unplugged"
bench=(--unplug-command "touch '$BROKEN_PLUG_FILE'" --plug-command "rm -f '$BROKEN_PLUG_FILE'")

# parts LIBRARY STEP: held to the release's library, it parts, and the divergence's scenario,
# shrunk on both builds, passes on the release and fails on LIBRARY at a step matching STEP.
parts() {
  local library=$1 step=$2 status=0
  rm -f "$BROKEN_PLUG_FILE" against-1.scn
  "$check" --against "$broken/keeps_contract" --seeds 1 --sessions 25 "${bench[@]}" \
    "$broken/$library" >against.out 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$library: status $status: $(cat against.out)"
  grep -q "^  shrunk to [0-9]* steps in [0-9]* runs on both builds" against.out ||
    fail "$library: not shrunk: $(cat against.out)"
  cp against-1.scn "$library.scn"
  status=0
  rm -f "$BROKEN_PLUG_FILE"
  "$runner" --lib "$broken/keeps_contract" "${bench[@]}" "$library.scn" >release.out 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$library.scn on the release: status $status: $(cat "$library.scn" release.out)"
  status=0
  rm -f "$BROKEN_PLUG_FILE"
  "$runner" --lib "$broken/$library" "${bench[@]}" "$library.scn" >build.out 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$library.scn on the build: status $status: $(cat "$library.scn" build.out)"
  grep -Eq "FAIL line +[0-9]+  $step\$" build.out || fail "$library.scn: $(cat "$library.scn" build.out)"
}

parts model_after_replug 'expect box "varnik-dll-test" "Model: Broken T417.*'
parts ch2_stuck_from_second_cycle 'expect call USB_Active_AnalogChannels\(\) = 1'
echo "2 passed, 0 failed"
