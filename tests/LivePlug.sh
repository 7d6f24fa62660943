#!/usr/bin/env bash
# The real harness on the simulator, plugged and unplugged live through varnik-sim with Auto
# Connect ticked: an unplug while open returns the dialog to disconnected, a plug starts a
# detection wait that opens the instrument again.
# Usage: LivePlug.sh path/to/varnik-dll-test path/to/varnik-sim   (run under scripts/xvfb.sh)
set -euo pipefail
exe=$(realpath "$1")
tool=$(realpath "$2")
# shellcheck source=scripts/xdrive.sh
source "$(dirname "$0")/../scripts/xdrive.sh"
# shellcheck disable=SC2119  # its arguments are extra environment, none here
start_harness

click_units 189 39 61 10 box  # Auto Connect
click_units 7 7 50 14         # Connect
wait_status "open: yes"
[ "$(sim unplug)" = "unplugged" ] || fail "unplug was not taken"
wait_status "open: no"        # the removal reached the dialog, which closed the device
click_units 7 7 50 14         # Connect is enabled again, and finds nothing
close_box "Connect after the unplug"
[ "$(sim plug)" = "plugged" ] || fail "plug was not taken"
wait_status "open: yes"       # the arrival started a detection wait whose poll opened it
click_units 7 28 50 14        # Read USB
wait_status "reads: 1"
end_with_escape
echo "1 passed, 0 failed"
