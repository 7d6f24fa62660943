#!/usr/bin/env bash
# The same executable runs on another libvarnik_t417.so found through LD_LIBRARY_PATH: Connect on
# a library that finds no instrument shows "Varnik not found!", and the calls land in that library.
# Usage: DropIn.sh path/to/varnik-dll-test dir/with/other/library   (run under xvfb-run)
set -euo pipefail
exe=$(realpath "$1")
alt=$(realpath "$2")
source "$(dirname "$0")/XDrive.sh"

# Read whole first: grep -q leaving early would end ldd with SIGPIPE, a failure under pipefail.
loaded=$(LD_LIBRARY_PATH="$alt" ldd "$exe")
grep -q "libvarnik_t417.so => $alt/libvarnik_t417.so" <<<"$loaded" ||
  fail "the loader does not pick the library in $alt"

start_harness LD_LIBRARY_PATH="$alt"
click_units 7 7 50 14  # Connect
close_box "Connect"
end_with_escape
[ "$(cat alt-instrument.log)" = "$(printf 'USB_RegisterDevice\nUSB_Open\nUSB_IsOpen')" ] ||
  fail "unexpected calls in the other library: $(tr '\n' ' ' <alt-instrument.log)"
echo "1 passed, 0 failed"
