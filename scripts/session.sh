#!/usr/bin/env bash
# A scripted operator session on the simulated instrument, for a machine without a display: the
# harness runs under a virtual X server and each step prints what the dialog showed. The capture
# files, a picture of each message box and one of the dialog are left in the directory named at
# the end. Exits 0 only if every step did what the dialog's rules say.
# Usage: session.sh path/to/varnik-dll-test path/to/varnik-sim   (run under scripts/xvfb.sh)
set -euo pipefail
exe=$(realpath "$1")
tool=$(realpath "$2")
keep_work=1
# shellcheck source=scripts/xdrive.sh
source "$(dirname "$0")/xdrive.sh"

step=0
say() {
  step=$((step + 1))
  printf '%2d. %-13s %s\n' "$step" "$1" "$2"
}
no_box() {
  sleep 0.5
  if xdotool search --onlyvisible --name '^varnik-dll-test$' >/dev/null 2>&1; then
    fail "$1 showed a message box where the dialog shows none"
  fi
}
inspect_line() {
  wait_file "$1"
  local report
  report=$("$tool" inspect "$1") || fail "$1 does not decode"
  grep -E '^(file|active channels):' <<<"$report" | tr '\n' ' '
}

# shellcheck disable=SC2119  # its arguments are extra environment, none here
start_harness
echo "harness $exe (pid $pid) on the simulated instrument, in $work"

click_units 7 7 50 14
wait_status "open: yes"
no_box "Connect"
say "Connect" "connected at once, no message"

click_units 7 28 50 14
wait_status "reads: 1"
no_box "Read USB"
say "Read USB" "one capture of 2048 bytes taken, no message"

click_units 7 69 50 14
wait_lines capture.txt 1025
say "Save .TXT" "capture.txt: 1025 lines (header and 1024 pairs), CR LF, no message"
click_units 7 49 50 14
# Assigned first: a failure inside the substitution then ends the session, as set -e means.
decoded=$(inspect_line capture.dso)
say "Save .DSO" "$decoded"
click_units 63 49 50 14
decoded=$(inspect_line capture.dsz)
say "Save .DSZ" "$decoded"

click_units 62 28 50 14
close_box "Device Info." device-info.png
say "Device Info." "a message box with the model, frequency and channels (device-info.png)"
click_units 7 123 50 14
close_box "Get Free Mem" free-memory.png
say "Get Free Mem" "a message box with the free memory (free-memory.png)"

click_units 189 39 61 10 box
say "Auto Connect" "ticked: device changes now start a detection wait"
[ "$(sim unplug)" = "unplugged" ] || fail "the unplug was not taken"
wait_status "open: no"
say "unplug" "the removal reached the dialog: device closed, controls disconnected"
[ "$(sim plug)" = "plugged" ] || fail "the plug was not taken"
wait_status "open: yes"
no_box "the plug"
say "plug" "the arrival started a detection wait; its poll found the device and opened it"

click_units 63 7 50 14
wait_status "open: no"
shoot "$wid" dialog.png
say "Disconnect" "device closed, controls disconnected (dialog.png)"

click_units 200 7 50 14
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then fail "OK did not end the program"; fi
wait "$pid" || true
say "OK" "the dialog ended and the program with it"

echo
echo "every step did what the dialog's rules say; files and pictures are in $work:"
find "$work" -mindepth 1 -maxdepth 1 -printf '  %f\n' | sort
