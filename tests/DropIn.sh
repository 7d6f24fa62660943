#!/usr/bin/env bash
# The same executable runs on another libvarnik_t417.so found through LD_LIBRARY_PATH: Connect on
# a library that finds no instrument shows "Varnik not found!", and the calls land in that library.
# Usage: DropIn.sh path/to/varnik-dll-test dir/with/other/library   (run under xvfb-run)
set -euo pipefail
exe=$(realpath "$1")
alt=$(realpath "$2")
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Read whole first: grep -q leaving early would end ldd with SIGPIPE, a failure under pipefail.
loaded=$(LD_LIBRARY_PATH="$alt" ldd "$exe")
grep -q "libvarnik_t417.so => $alt/libvarnik_t417.so" <<<"$loaded" ||
  fail "the loader does not pick the library in $alt"

LD_LIBRARY_PATH="$alt" "$exe" & pid=$!
wid=""
for _ in $(seq 100); do
  wid=$(xdotool search --onlyvisible --name '^VARNIK DLL Test$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || fail "the dialog did not appear"
sleep 0.3
eval "$(xdotool getwindowgeometry --shell "$wid")"
bx=$(( (WIDTH * 4 + 128) / 257 ))
by=$(( (HEIGHT * 8 + 100) / 200 ))
# Connect sits at 7,7 with size 50 x 14 dialog units.
xdotool mousemove --window "$wid" $(( 32 * bx / 4 )) $(( 14 * by / 8 )) click 1
box=""
for _ in $(seq 50); do
  box=$(xdotool search --onlyvisible --name '^varnik-dll-test$' 2>/dev/null | head -1 || true)
  [ -n "$box" ] && break
  sleep 0.1
done
[ -n "$box" ] || fail "no \"Varnik not found!\" box"
xdotool key Return
sleep 0.3
xdotool key Escape
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "Esc did not end the program"
wait "$pid" || true
[ "$(cat alt-instrument.log)" = "$(printf 'USB_RegisterDevice\nUSB_Open\nUSB_IsOpen')" ] ||
  fail "unexpected calls in the other library: $(tr '\n' ' ' <alt-instrument.log)"
echo "1 passed, 0 failed"
