#!/usr/bin/env bash
# An operator session on the simulator run through the trace library: after each step the trace
# holds exactly the calls that step makes, with their arguments and results, in order, all from the
# dialog's thread, and the removal the simulator posts still reaches the dialog.
# Usage: TracedSession.sh path/to/varnik-dll-test path/to/varnik-sim path/to/trace/dir
#        path/to/simulator/libvarnik_t417.so   (run under scripts/xvfb.sh)
set -euo pipefail
exe=$(realpath "$1")
tool=$(realpath "$2")
tracer=$(realpath "$3")
simulator=$(realpath "$4")
# shellcheck source=scripts/xdrive.sh
source "$(dirname "$0")/../scripts/xdrive.sh"

log=$(mktemp "${TMPDIR:-/tmp}/varnik-trace-XXXXXX")
expected=$(mktemp "${TMPDIR:-/tmp}/varnik-trace-expected-XXXXXX")
echo "# trace of $simulator" >"$expected"

expect() { printf '%s\n' "$@" >>"$expected"; }
# The sample times of a capture: index * 1e6 / (converter rate / active channels), as printed.
expect_times() {
  awk -v n="$1" -v rate="$2" 'BEGIN { for (i = 0; i < n; i++)
    printf "UTIL_GetSampleTime(index=%d) = %.17g\n", i, i * 1e6 / rate }' >>"$expected"
}
# Waits until the trace holds as many lines as expected so far: each step's calls are made in the
# harness's own time, and the next step must not overtake them.
settle() { wait_lines "$log" "$(lines "$expected")"; }
expect_save() { expect "USB_HW_Frequency() = 100000000" "USB_Active_AnalogChannels() = $1" \
  "FILE_SaveScope(buffer=BUFFER $2, length=2048, activeChannels=$1, frequency=100000000, fileName=\"$3\") = 1"; }
# Read USB, Save .TXT and Save .DSO of one capture, named in the expected trace by $1, with $2
# active channels: the text asks for the time of each of its $3 lines, at $4 samples a second.
read_and_save() {
  click_units 7 28 50 14  # Read USB
  expect "USB_IsOpen() = 1" "USB_Read(buffer=BUFFER $1, length=2048) = 1"
  settle
  click_units 7 69 50 14  # Save .TXT
  expect "USB_Active_AnalogChannels() = $2"
  expect_times "$3" "$4"
  settle
  click_units 7 49 50 14  # Save .DSO
  expect_save "$2" "$1" capture.dso
  settle
}
# The summary a capture file's own bytes give: its header's CRC-32 and its first eight samples.
summary_of() {
  local crc first
  crc=$(od -An -tx4 -j28 -N4 "$1" | tr -d ' ')
  first=$(od -An -tx1 -j32 -N8 "$1" | sed 's/^ //')
  echo "{length=2048 crc32=0x$crc first=$first}"
}

start_harness LD_LIBRARY_PATH="$tracer" VARNIK_TRACE_LIB="$simulator" VARNIK_TRACE_FILE="$log" \
  VARNIK_SIM="freemem=123456789 seed=7"

click_units 7 7 50 14  # Connect
expect "USB_RegisterDevice() = 0" "USB_Open(window=WINDOW, reserved=0) = 1" \
  "USB_HW_AnalogChannels() = 2" "USB_IsHighSpeed() = 1"
settle
read_and_save CAPTURE1 2 1024 50e6  # two channels: 1024 pairs
capture1=$(summary_of capture.dso)
click_units 63 49 50 14  # Save .DSZ
expect_save 2 CAPTURE1 capture.dsz
settle
click_units 62 28 50 14  # Device Info.
expect "USB_IsOpen() = 1" "USB_HW_DigitalChannels() = 0" "USB_HW_AnalogChannels() = 2" \
  "USB_HW_Frequency() = 100000000" 'USB_ModelName() = "T417 (simulated)"'
settle
close_box "Device Info."
click_units 7 123 50 14  # Get Free Mem
expect "UTIL_GetFreeMemory() = 123456789"
settle
close_box "Get Free Mem"
click_units 189 56 61 10 box  # CH2 Enable unticked: one channel
expect "USB_ADChannel2_Enable(enable=0) = 1"
settle
read_and_save CAPTURE2 1 2048 100e6  # one channel: 2048 samples
capture2=$(summary_of capture.dso)
click_units 189 39 61 10 box  # Auto Connect
# The removal the simulator posts to the dialog's window, then the device-node change it
# broadcasts, which with Auto Connect ticked looks for the instrument again.
[ "$(sim unplug)" = "unplugged" ] || fail "the unplug was not taken"
expect "USB_IsOpen() = 1" "USB_GetHandle() = 0x7417" "USB_Close() = 1" \
  "USB_IsOpen() = 0" "USB_RegisterDevice() = 0"
settle
[ "$(sim plug)" = "plugged" ] || fail "the plug was not taken"
expect "USB_IsOpen() = 0" "USB_RegisterDevice() = 1" "USB_Detect(reserved=0) = 1" \
  "USB_Open(window=WINDOW, reserved=0) = 1" "USB_HW_AnalogChannels() = 2" "USB_IsHighSpeed() = 1"
settle
click_units 63 7 50 14  # Disconnect
expect "USB_IsOpen() = 1" "USB_Close() = 1"
settle
click_units 200 7 50 14  # OK: the dialog's destruction closes nothing that is not open
expect "USB_IsOpen() = 0"
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then fail "OK did not end the program"; fi
wait "$pid" || true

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
echo "1 passed, 0 failed ($(lines "$log") trace lines)"
rm -f "$log" "$log.calls" "$expected"
