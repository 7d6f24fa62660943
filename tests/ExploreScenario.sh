#!/usr/bin/env bash
# The scenario the explorer writes for a failure it found fails in the real dialog too: a crash in
# USB_Close after a failed read ends the harness at the step that makes it; a removal missed
# because the handle changed after the third read leaves the dialog connected after the unplug; a
# fourth save that leaves an empty file shows as a file that is not more than 0 bytes.
# Usage: ExploreScenario.sh VARNIK_CHECK VARNIK_SCENARIO BROKEN_DIR
set -euo pipefail
check=$1 runner=$2 broken=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
seed=$((RANDOM * 32768 + RANDOM))
echo "seed $seed"

# found SESSIONS SCENARIO LIBRARY [BENCH...]: the explorer finds a failure and writes its scenario.
found() {
  local sessions=$1 scenario=$2 library=$3 status=0
  shift 3
  "$check" --explore --seed "$seed" --sessions "$sessions" "$@" --failure-scenario "$scenario" \
    "$broken/$library" >explore.out 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "explore $library: status $status: $(cat explore.out)"
}
# replay SCENARIO LIBRARY [BENCH...]: the scenario fails in the real dialog (dialog.out).
replay() {
  local scenario=$1 library=$2 status=0
  shift 2
  "$runner" --lib "$broken/$library" "$@" "$scenario" >dialog.out 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$scenario: status $status: $(cat "$scenario" dialog.out)"
}

found 150 crash.scn seq_close_after_failed_read
replay crash.scn seq_close_after_failed_read
# A harness built with the address sanitizer reports the fault and aborts.
grep -Eq "the harness was ended by (Segmentation fault|Aborted)" dialog.out ||
  fail "the crash's scenario: $(cat crash.scn dialog.out)"

export BROKEN_PLUG_FILE="$work/unplugged"
bench=(--unplug-command "touch '$BROKEN_PLUG_FILE'" --plug-command "rm -f '$BROKEN_PLUG_FILE'")
found 250 removal.scn seq_handle_after_third_read "${bench[@]}"
rm -f "$BROKEN_PLUG_FILE"
replay removal.scn seq_handle_after_third_read "${bench[@]}"
grep -q "FAIL line .*  wait disabled Disconnect 5s" dialog.out ||
  fail "the removal's scenario: $(cat removal.scn dialog.out)"

# A fourth save that answers 1 and leaves its file empty: the scenario's last expectation is that
# the file is not empty, which an empty one fails. (The removal's scenario ended pulled out.)
rm -f "$BROKEN_PLUG_FILE"
unset BROKEN_PLUG_FILE
found 100 saves.scn seq_empty_fourth_save
replay saves.scn seq_empty_fourth_save
if ! grep -Eq "FAIL line .*  expect file capture\.ds[oz] bytes >0" dialog.out ||
  ! grep -Eq "capture\.ds[oz] has 0 bytes" dialog.out; then
  fail "the saves' scenario: $(cat saves.scn dialog.out)"
fi
echo "3 passed, 0 failed"
