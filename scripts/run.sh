#!/usr/bin/env bash
# Builds the harness and starts it on the simulated instrument. Without a display it runs a
# scripted operator session under a virtual X server instead, and says what each step showed.
#   --trace [FILE]   run it through the trace library: one line per library call, to standard
#                    error or appended to FILE
#   --lib DIR        run it on DIR/libvarnik_t417.so instead of the simulator (needs a display)
# FILE and DIR are taken from the directory it is started in, where the dialog saves its files.
set -euo pipefail
start=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: scripts/run.sh [--trace [FILE]] [--lib DIR]" >&2
  echo "run: $1" >&2
  exit 2
}
trace=0 trace_file="" lib_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --trace)
      trace=1
      if [ $# -gt 1 ] && [[ "$2" != --* ]]; then trace_file=$(realpath -m -- "$2"); shift; fi ;;
    --lib)
      [ $# -gt 1 ] || usage "--lib needs the directory that holds the libvarnik_t417.so to run on"
      lib_dir=$(realpath -m -- "$2")
      [ -f "$lib_dir/libvarnik_t417.so" ] || usage "there is no libvarnik_t417.so in $lib_dir"
      shift ;;
    -h|--help)
      sed -n '2,7s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) usage "unknown option '$1'" ;;
  esac
  shift
done

headless=0
[ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && headless=1
if [ "$headless" = 1 ] && [ -n "$lib_dir" ]; then
  usage "--lib needs a display: the scripted session without one drives the simulated instrument"
fi

cd "$root"
scripts/install-deps.sh
echo "[run] configuring and building (preset: default)"
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target varnik-dll-test varnik_t417 varnik-sim \
  varnik_trace

bin=$PWD/build/default/bin
lib=$PWD/build/default/lib/varnik-dll-test
under_test="${lib_dir:-$lib}/libvarnik_t417.so"
# The loader takes the first libvarnik_t417.so on LD_LIBRARY_PATH, ahead of the one in the
# harness's run path: the tracer (which loads the library under test itself), or the library to
# run on.
if [ "$trace" = 1 ]; then
  export LD_LIBRARY_PATH="$lib/trace${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  export VARNIK_TRACE_LIB="$under_test"
  [ -z "$trace_file" ] || export VARNIK_TRACE_FILE="$trace_file"
  echo "[run] tracing every call to $under_test to ${trace_file:-standard error}"
elif [ -n "$lib_dir" ]; then
  export LD_LIBRARY_PATH="$lib_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
fi

if [ "$headless" = 1 ]; then
  echo "[run] no display found: a scripted session on a virtual one (Xvfb)"
  exec env QT_QPA_PLATFORM=xcb scripts/xvfb.sh scripts/session.sh "$bin/varnik-dll-test" \
    "$bin/varnik-sim"
fi
echo "[run] starting build/default/bin/varnik-dll-test on $under_test, saving in $start"
cd "$start"
exec "$bin/varnik-dll-test"
