#!/usr/bin/env bash
# The trace library refuses to start the harness when it has no whole library under test: one
# line naming the path and the loader's (or system's) error, status 127, and the harness's own
# start never reached (no display is set, so a harness that started would say so instead).
# Usage: TraceRefusal.sh path/to/varnik-dll-test path/to/trace/dir path/to/simulator/library
#        dir/with/16-function/library
set -euo pipefail
exe=$(realpath "$1")
tracer=$(realpath "$2")
simulator=$(realpath "$3")
alt16=$(realpath "$4")/libvarnik_t417.so
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 4096 /dev/zero | tr "\\0" x >"$work/libvarnik_t417.so"  # long enough to be read as a header

# library under test | trace file | what the one line must hold
cases=(
  "||VARNIK_TRACE_LIB is not set"
  "$work/missing/libvarnik_t417.so||cannot load the library under test $work/missing/libvarnik_t417.so: $work/missing/libvarnik_t417.so: cannot open shared object file: No such file or directory"
  "$work/libvarnik_t417.so||cannot load the library under test $work/libvarnik_t417.so: $work/libvarnik_t417.so: invalid ELF header"
  "$alt16||the library under test $alt16 lacks UTIL_GetFreeMemory: $alt16: undefined symbol: UTIL_GetFreeMemory"
  "$tracer/libvarnik_t417.so||$tracer/libvarnik_t417.so is the trace library itself"
  "libvarnik_t417.so||libvarnik_t417.so is the trace library itself"
  "$simulator|$work/no-such-dir/trace.log|cannot open the trace file $work/no-such-dir/trace.log: No such file or directory"
)
passed=0
for c in "${cases[@]}"; do
  IFS='|' read -r lib file want <<<"$c"
  status=0
  (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb LD_LIBRARY_PATH="$tracer" VARNIK_TRACE_LIB="$lib" \
    VARNIK_TRACE_FILE="$file" VARNIK_SIM="control=off" timeout 10 "$exe" >out.txt 2>err.txt) ||
    status=$?
  [ "$status" -eq 127 ] || fail "status $status, not 127, for '$want': $(cat "$work/err.txt")"
  [ "$(wc -l <"$work/err.txt")" -eq 1 ] || fail "not one line for '$want': $(cat "$work/err.txt")"
  grep -qF "libvarnik_t417.so (trace): $want" "$work/err.txt" ||
    fail "the line does not say '$want': $(cat "$work/err.txt")"
  [ ! -s "$work/out.txt" ] || fail "the harness wrote: $(cat "$work/out.txt")"
  passed=$((passed + 1))
done

# The same harness and tracer on the whole simulator get as far as the harness's own start.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb LD_LIBRARY_PATH="$tracer" VARNIK_TRACE_LIB="$simulator" \
  VARNIK_SIM="control=off" timeout 10 "$exe" >"$work/out.txt" 2>"$work/err.txt" || status=$?
grep -q "no display found" "$work/err.txt" || fail "the traced harness did not start: $(cat "$work/err.txt")"
grep -qx "# trace of $simulator in process [0-9]*" "$work/err.txt" || fail "no trace header: $(cat "$work/err.txt")"
echo "$((passed + 1)) passed, 0 failed"
