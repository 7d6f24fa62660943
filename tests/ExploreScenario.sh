#!/usr/bin/env bash
# The scenario the explorer writes for a failure it found fails in the real dialog too, at the step
# where the property failed, for each kind of property: a crash in USB_Close after a failed read
# and a byte written past the buffer on the third read after a channel switch (calls: the watched
# harness ends in the call); half of each capture never written (capture: the watch ends the
# harness as it exits); an open USB_IsOpen never owns to (connected: the dialog's own USB_IsOpen
# as it ends); a removal missed because the handle changed after the third read (removal: still
# connected after the unplug); a detection never ready again after a removal (arrival: not
# connected again after the plug); a fourth save that leaves an empty file (saves: a file not more
# than 0 bytes); a umask set in the open (hygiene: the watched harness ends in the Connect).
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

# failed NAME PATTERN...: the scenario's run failed at a step matching the first pattern, and
# its output holds each of the others.
failed() {
  local name=$1 step=$2
  shift 2
  grep -Eq "FAIL line +[0-9]+  $step\$" dialog.out || fail "the $name scenario: $(cat "$name.scn" dialog.out)"
  for each in "$@"; do
    grep -Eq "$each" dialog.out || fail "the $name scenario: $(cat "$name.scn" dialog.out)"
  done
}

found 150 crash.scn seq_close_after_failed_read
replay crash.scn seq_close_after_failed_read
# A harness built with the address sanitizer reports the fault and aborts.
failed crash "(click (Disconnect|OK)|expect exit 0)" "the harness was ended by (Segmentation fault|Aborted)"

found 200 past.scn seq_past_after_switch
replay past.scn seq_past_after_switch
failed past "click Read USB" \
  "the harness was ended by .*: USB_Read touched byte 2048 of its 2048-byte buffer, past its end"

found 150 capture.scn half_read
replay capture.scn half_read
failed capture "(click OK|expect exit 0)" "the harness ended with status 70: USB_Read did not write the whole \
capture: byte 1024 kept the buffer's fill at every one of 6 reads that answered nonzero"

found 20 connected.scn closed_while_open
replay connected.scn closed_while_open
failed connected "expect call USB_IsOpen\(\) = 1" "^ +USB_IsOpen\(\) = 0$"

found 20 hygiene.scn umask_in_open
replay hygiene.scn umask_in_open
failed hygiene "click Connect" \
  "the harness ended with status 70: USB_Open changed what the program owns: umask [0-7]+ -> 077"

found 100 saves.scn seq_empty_fourth_save
replay saves.scn seq_empty_fourth_save
failed saves "expect file capture\.ds[oz] bytes >0" "capture\.ds[oz] has 0 bytes"

export BROKEN_PLUG_FILE="$work/unplugged"
bench=(--unplug-command "touch '$BROKEN_PLUG_FILE'" --plug-command "rm -f '$BROKEN_PLUG_FILE'")
found 250 removal.scn seq_handle_after_third_read "${bench[@]}"
rm -f "$BROKEN_PLUG_FILE"
replay removal.scn seq_handle_after_third_read "${bench[@]}"
failed removal "wait disabled Disconnect 5s"

# The removal's scenario ended pulled out.
rm -f "$BROKEN_PLUG_FILE"
found 30 arrival.scn seq_never_ready_after_removal "${bench[@]}"
rm -f "$BROKEN_PLUG_FILE"
replay arrival.scn seq_never_ready_after_removal "${bench[@]}"
failed arrival "wait enabled Disconnect 16s"

# Each find was reproduced on the dialog's own timer before it was reported.
for each in *.scn; do
  grep -q "^# reproduced with the dialog's own timer: yes$" "$each" || fail "$each: $(cat "$each")"
done
echo "8 passed, 0 failed"
