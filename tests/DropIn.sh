#!/usr/bin/env bash
# The same executable runs on another libvarnik_t417.so found through LD_LIBRARY_PATH: Connect on
# a library that finds no instrument shows "Varnik not found!", and the calls land in that library.
# A library lacking one of the 17 functions stops the program before its dialog opens, and an
# executable copied away from its library finds none: there is no fallback.
# Usage: DropIn.sh path/to/varnik-dll-test dir/with/other/library dir/with/16-function/library
#        path/to/varnik-scenario   (run under scripts/desktop.sh)
set -euo pipefail
exe=$(realpath "$1")
alt=$(realpath "$2")
alt16=$(realpath "$3")
runner=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/xdrive.sh
source "$here/../scripts/xdrive.sh"

runpath=$(readelf -d "$exe")
# shellcheck disable=SC2016  # the run path's own $ORIGIN, not the shell's
grep -q 'RUNPATH.*\[\$ORIGIN/../lib/varnik-dll-test\]$' <<<"$runpath" ||
  fail "the run path is not \$ORIGIN/../lib/varnik-dll-test alone: $(grep -i path <<<"$runpath")"
copy=$(mktemp -d)
cp "$exe" "$copy/"
loaded=$(ldd "$copy/$(basename "$exe")" || true)
rm -rf "$copy"
grep -q "libvarnik_t417.so => not found" <<<"$loaded" ||
  fail "a copied executable still finds a library: $(grep varnik <<<"$loaded")"

# Read whole first: grep -q leaving early would end ldd with SIGPIPE, a failure under pipefail.
loaded=$(LD_LIBRARY_PATH="$alt" ldd "$exe")
grep -q "libvarnik_t417.so => $alt/libvarnik_t417.so" <<<"$loaded" ||
  fail "the loader does not pick the library in $alt"

# Sixteen functions: the loader refuses before anything runs, naming the missing one.
work16=$(mktemp -d)
status=0
(cd "$work16" && LD_LIBRARY_PATH="$alt16" timeout 10 "$exe" >out.txt 2>err.txt) || status=$?
message=$(cat "$work16/err.txt")
ran=$([ -e "$work16/alt-instrument.log" ] && echo yes || echo no)
rm -rf "$work16"
if [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; then
  fail "a 16-function library ran (status $status)"
fi
grep -q "undefined symbol: UTIL_GetFreeMemory" <<<"$message" ||
  fail "the loader's message does not name the missing function: $message"
[ "$ran" = no ] || fail "the program called into a 16-function library"

run_scenario --lib "$alt" "$here/scenarios/not-found.scn"
[ "$(cat "$folder/alt-instrument.log")" = "$(printf 'USB_RegisterDevice\nUSB_Open\nUSB_IsOpen')" ] ||
  fail "unexpected calls in the other library: $(tr '\n' ' ' <"$folder/alt-instrument.log")"
rm -rf "$folder"
echo "1 passed, 0 failed"
