#!/usr/bin/env bash
# An operator session on the simulator run through the trace library: after each step the trace
# holds exactly the calls that step makes, with their arguments and results, in order, all from the
# dialog's thread, and the removal the simulator posts still reaches the dialog.
# Usage: TracedSession.sh path/to/varnik-scenario path/to/simulator/libvarnik_t417.so
#        (run under scripts/desktop.sh)
set -euo pipefail
runner=$(realpath "$1")
simulator=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/xdrive.sh
source "$here/../scripts/xdrive.sh"

expected=$(mktemp "${TMPDIR:-/tmp}/varnik-trace-expected-XXXXXX")
echo "# trace of $simulator" >"$expected"

expect() { printf '%s\n' "$@" >>"$expected"; }
# The sample times of a capture: index * 1e6 / (converter rate / active channels), as printed.
expect_times() {
  awk -v n="$1" -v rate="$2" 'BEGIN { for (i = 0; i < n; i++)
    printf "UTIL_GetSampleTime(index=%d) = %.17g\n", i, i * 1e6 / rate }' >>"$expected"
}
expect_save() { expect "USB_HW_Frequency() = 100000000" "USB_Active_AnalogChannels() = $1" \
  "FILE_SaveScope(buffer=BUFFER $2, length=2048, activeChannels=$1, frequency=100000000, fileName=\"$3\") = 1"; }
# Read USB, Save .TXT and Save .DSO of one capture, named in the expected trace by $1, with $2
# active channels: the text asks for the time of each of its $3 lines, at $4 samples a second.
expect_read_and_save() {
  expect "USB_IsOpen() = 1" "USB_Read(buffer=BUFFER $1, length=2048) = 1"
  expect "USB_Active_AnalogChannels() = $2"
  expect_times "$3" "$4"
  expect_save "$2" "$1" capture.dso
}
# The summary a capture file's own bytes give: its header's CRC-32 and its first eight samples.
summary_of() {
  local crc first
  crc=$(od -An -tx4 -j28 -N4 "$1" | tr -d ' ')
  first=$(od -An -tx1 -j32 -N8 "$1" | sed 's/^ //')
  echo "{length=2048 crc32=0x$crc first=$first}"
}

# The calls of scenarios/traced-session.scn, step by step; the runner waits for each step's
# event, so no step overtakes the calls of the one before.
# Connect
expect "USB_RegisterDevice() = 0" "USB_Open(window=WINDOW, reserved=0) = 1" \
  "USB_HW_AnalogChannels() = 2" "USB_IsHighSpeed() = 1"
expect_read_and_save CAPTURE1 2 1024 50e6  # two channels: 1024 pairs
expect_save 2 CAPTURE1 capture.dsz  # Save .DSZ
# Device Info.
expect "USB_IsOpen() = 1" "USB_HW_DigitalChannels() = 0" "USB_HW_AnalogChannels() = 2" \
  "USB_HW_Frequency() = 100000000" 'USB_ModelName() = "T417 (simulated)"'
expect "UTIL_GetFreeMemory() = 123456789"  # Get Free Mem
expect "USB_ADChannel2_Enable(enable=0) = 1"  # CH2 Enable unticked: one channel
expect_read_and_save CAPTURE2 1 2048 100e6  # one channel: 2048 samples
# The removal the simulator posts to the dialog's window, then the device-node change it
# broadcasts, which with Auto Connect ticked looks for the instrument again.
expect "USB_IsOpen() = 1" "USB_GetHandle() = 0x7417" "USB_Close() = 1" \
  "USB_IsOpen() = 0" "USB_RegisterDevice() = 0"
# The plug: a detection wait whose poll opens the instrument.
expect "USB_IsOpen() = 0" "USB_RegisterDevice() = 1" "USB_Detect(reserved=0) = 1" \
  "USB_Open(window=WINDOW, reserved=0) = 1" "USB_HW_AnalogChannels() = 2" "USB_IsHighSpeed() = 1"
expect "USB_IsOpen() = 1" "USB_Close() = 1"  # Disconnect
expect "USB_IsOpen() = 0"  # OK: the dialog's destruction closes nothing that is not open

run_scenario "$here/scenarios/traced-session.scn"
log=$folder/calls.log
# The device changes the simulator posted, from its own thread, in the order it posted them:
# the removal to the dialog's window and a broadcast at the unplug, a broadcast at the plug.
posts=$(grep -E '^[0-9.]+ tid=[0-9]+ DevNotify' "$log" | sed -E 's/^[0-9.]+ tid=[0-9]+ //;
        s/window=0x[0-9a-f]+/window=WINDOW/')
[ "$posts" = 'DevNotifyPost(window=WINDOW, event=DBT_DEVICEREMOVECOMPLETE, record={size=56 devicetype=DBT_DEVTYP_HANDLE handle=0x7417}) posting
DevNotifyBroadcast(event=DBT_DEVNODES_CHANGED, record=NULL) posting
DevNotifyBroadcast(event=DBT_DEVNODES_CHANGED, record=NULL) posting' ] ||
  fail "the posts of the simulator: $posts"
sed -i -E '/^[0-9.]+ tid=[0-9]+ DevNotify/d' "$log"
pid=$(sed -n '1s/^# trace of .* in process \([0-9]*\)$/\1/p' "$log")
[ -n "$pid" ] || fail "header: $(head -1 "$log")"
# The first capture's summary, as the trace gives it at its read; the second's from its file.
capture1=$(grep -m1 ' USB_Read(' "$log" | sed -E 's/.*buffer=0x[0-9a-f]+ (\{[^}]*\}).*/\1/')
capture2=$(summary_of "$folder/capture.dso")
sed -i "s/CAPTURE1/$capture1/; s/CAPTURE2/$capture2/" "$expected"
# Every call line: a monotonic time stamp that never goes back, the dialog's thread (the process's
# main thread), and a duration.
# (Plain awk: no interval expressions.)
awk -v tid="$pid" '
  NR == 1 { next }
  $1 !~ /^[0-9]+\.[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$/ || $2 != "tid=" tid || $0 !~ / \([0-9]+\.[0-9][0-9][0-9] us\)$/ {
    print "line " NR " is not a call line of the dialog thread: " $0; bad = 1; exit 1 }
  { if ($1 + 0 < last) { print "line " NR " goes back in time"; bad = 1; exit 1 } last = $1 + 0 }
' "$log" || fail "malformed trace"
# The calls themselves, with what varies from run to run (the window's and the buffer's address)
# named instead.
sed -E '1s/ in process [0-9]+$//; 2,$s/^[0-9.]+ tid=[0-9]+ //; s/ \([0-9]+\.[0-9][0-9][0-9] us\)$//;
        s/window=0x[0-9a-f]+/window=WINDOW/; s/buffer=0x[0-9a-f]+/buffer=BUFFER/' "$log" >"$log.calls"
diff -u "$expected" "$log.calls" >&2 || fail "the trace differs from the calls the session made"
head -1 "$log" | grep -qx "# trace of $simulator in process $pid" || fail "header: $(head -1 "$log")"
echo "1 passed, 0 failed ($(wc -l <"$log") trace lines)"
rm -rf "$folder" "$expected"
