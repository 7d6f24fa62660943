#!/usr/bin/env bash
# The trace library refuses to start the harness when it has no whole library under test: one
# line naming the path and the loader's (or system's) error, status 127, and the harness's own
# start never reached (no display is set, so a harness that started would say so instead).
# Usage: TraceRefusal.sh path/to/varnik-dll-test path/to/trace/dir path/to/simulator/library
#        dir/with/16-function/library library/calling/itself/at/load library/with/thread/at/load
set -euo pipefail
exe=$(realpath "$1")
tracer=$(realpath "$2")
simulator=$(realpath "$3")
alt16=$(realpath "$4")/libvarnik_t417.so
self=$(realpath "$5")
threaded=$(realpath "$6")
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 4096 /dev/zero | tr "\\0" x >"$work/libvarnik_t417.so"  # long enough to be read as a header
mkfifo "$work/unread.fifo"

# library under test | trace file | what the one line must hold
cases=(
  "||VARNIK_TRACE_LIB is not set"
  "$work/missing/libvarnik_t417.so||cannot load the library under test $work/missing/libvarnik_t417.so: $work/missing/libvarnik_t417.so: cannot open shared object file: No such file or directory"
  "$work/libvarnik_t417.so||cannot load the library under test $work/libvarnik_t417.so: $work/libvarnik_t417.so: invalid ELF header"
  "$alt16||the library under test $alt16 lacks UTIL_GetFreeMemory: $alt16: undefined symbol: UTIL_GetFreeMemory"
  "$tracer/libvarnik_t417.so||$tracer/libvarnik_t417.so is the trace library itself"
  "libvarnik_t417.so||libvarnik_t417.so is the trace library itself"
  "$simulator|$work/no-such-dir/trace.log|cannot open the trace file $work/no-such-dir/trace.log: No such file or directory"
  "$simulator|$work/unread.fifo|cannot open the trace file $work/unread.fifo: a FIFO that no one reads"
  "$self||the library under test $self called USB_IsOpen while it was being loaded"
  "$threaded||the library under test $threaded called USB_Detect while it was being loaded"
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

# The same harness and tracer on the whole simulator get as far as the harness's own start, with
# the trace on standard error, on /dev/stderr, to /dev/null and into a pipe that is read.
for file in "" /dev/stderr /dev/null "$work/read.fifo"; do
  status=0
  reader=""
  rm -f "$work/err.txt"  # appended to, as the trace on /dev/stderr is
  if [ "$file" = "$work/read.fifo" ]; then
    mkfifo "$file"
    cat "$file" >"$work/piped.txt" &
    reader=$!
  fi
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb LD_LIBRARY_PATH="$tracer" VARNIK_TRACE_LIB="$simulator" \
    VARNIK_TRACE_FILE="$file" VARNIK_SIM="control=off" timeout 10 "$exe" >"$work/out.txt" 2>>"$work/err.txt" ||
    status=$?
  grep -q "no display found" "$work/err.txt" || fail "the traced harness did not start ($file): $(cat "$work/err.txt")"
  case "$file" in
    "" | /dev/stderr) trace="$work/err.txt" ;;
    /dev/null) trace="" ;;
    *) wait "$reader"; trace="$work/piped.txt" ;;
  esac
  if [ -n "$trace" ]; then
    grep -qx "# trace of $simulator in process [0-9]*" "$trace" || fail "no trace header ($file): $(cat "$trace")"
  fi
  passed=$((passed + 1))
done
echo "$passed passed, 0 failed"
