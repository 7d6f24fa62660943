#!/usr/bin/env bash
# Builds the harness and starts it on the simulated instrument. Without a display it runs the
# operator's session of scenarios/session.scn on a virtual one instead, and says what each step
# showed.
#   --trace [FILE]      run it through the trace library: one line per library call, to standard
#                       error or appended to FILE (with --scenario: each scenario's calls.log)
#   --trace-buffers [FILE]  the same, with every capture buffer written whole (for a replay)
#   --lib DIR           run it on DIR/libvarnik_t417.so instead of the simulator
#   --scenario FILE...  run these scenario files (scenario/README.md), with a display or without
#   --junit FILE        with scenarios: also a JUnit XML report
#   --record FILE       record the operator's session as a scenario into FILE (varnik-scenario
#                       record), in the desktop's session, or on a virtual display without one
#   --unplug-command CMD, --plug-command CMD
#                       with scenarios: the bench's commands for the unplug and plug steps
#   --built [DIR]       run on what is built already (DIR, else build/default): no package check,
#                       no build, so a tester at the bench is not sent into apt-get
# FILE and DIR are taken from the directory it is started in, where the dialog saves its files.
set -euo pipefail
start=$PWD
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: scripts/run.sh [--trace [FILE] | --trace-buffers [FILE]] [--lib DIR]" \
    "[--scenario FILE... | --record FILE] [--junit FILE] [--unplug-command CMD] [--plug-command CMD]" \
    "[--built [DIR]]" >&2
  echo "run: $1" >&2
  exit 2
}
trace=0 trace_file="" lib_dir="" junit="" scenarios=() built=0 build_dir="$root/build/default"
bench=() record=""
while [ $# -gt 0 ]; do
  case "$1" in
    --trace|--trace-buffers)
      trace=1
      [ "$1" = --trace ] || export VARNIK_TRACE_BUFFERS=1
      if [ $# -gt 1 ] && [[ "$2" != --* ]] && [ ${#scenarios[@]} -eq 0 ]; then
        trace_file=$(realpath -m -- "$2"); shift
      fi ;;
    --lib)
      [ $# -gt 1 ] || usage "--lib needs the directory that holds the libvarnik_t417.so to run on"
      lib_dir=$(realpath -m -- "$2")
      [ -f "$lib_dir/libvarnik_t417.so" ] || usage "there is no libvarnik_t417.so in $lib_dir"
      shift ;;
    --scenario)
      if [ $# -lt 2 ] || [[ "$2" == --* ]]; then usage "--scenario needs one or more scenario files"; fi
      while [ $# -gt 1 ] && [[ "$2" != --* ]]; do
        scenarios+=("$(realpath -m -- "$2")"); shift
      done ;;
    --junit)
      [ $# -gt 1 ] || usage "--junit needs a file"
      junit=$(realpath -m -- "$2"); shift ;;
    --record)
      if [ $# -lt 2 ] || [[ "$2" == --* ]]; then usage "--record needs the file to write the scenario to"; fi
      record=$(realpath -m -- "$2"); shift ;;
    --unplug-command|--plug-command)
      if [ $# -lt 2 ] || [ -z "$2" ]; then usage "$1 needs a command"; fi
      bench+=("$1" "$2"); shift ;;
    -h|--help)
      sed -n '2,17s/^# \{0,1\}//p' "$0"; exit 0 ;;
    --built)
      built=1
      if [ $# -gt 1 ] && [[ "$2" != --* ]] && [ ${#scenarios[@]} -eq 0 ]; then
        build_dir=$(realpath -m -- "$2"); shift
      fi ;;
    *) usage "unknown option '$1'" ;;
  esac
  shift
done

headless=0
[ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && headless=1
if [ -n "$record" ]; then
  [ ${#scenarios[@]} -eq 0 ] || usage "--record records a session; --scenario runs them: one of the two"
  if [ "$trace" = 1 ] || [ -n "$junit" ] || [ ${#bench[@]} -gt 0 ]; then
    usage "--record takes --lib and --built, no other option"
  fi
fi
# Without a display the operator's session runs as a scenario.
if [ "$headless" = 1 ] && [ ${#scenarios[@]} -eq 0 ] && [ -z "$record" ]; then scenarios=("$root/scenarios/session.scn"); fi
if [ ${#scenarios[@]} -gt 0 ] && [ -n "$trace_file" ]; then
  usage "with scenarios, each scenario's calls go to calls.log in its folder: --trace takes no FILE"
fi
[ -z "$junit" ] || [ ${#scenarios[@]} -gt 0 ] || usage "--junit is for scenarios"
[ ${#bench[@]} -eq 0 ] || [ ${#scenarios[@]} -gt 0 ] || usage "${bench[0]} is for scenarios"

cd "$root"
if [ "$built" = 1 ]; then
  for built_file in bin/varnik-dll-test bin/varnik-scenario lib/varnik-dll-test/libvarnik_t417.so; do
    [ -e "$build_dir/$built_file" ] ||
      usage "nothing built in $build_dir ($built_file is missing): run scripts/run.sh once without --built"
  done
  echo "[run] on what is built in $build_dir"
else
  scripts/install-deps.sh
  echo "[run] configuring and building (preset: default)"
  cmake --preset default >/dev/null
  cmake --build --preset default -j"$(nproc)" --target varnik-dll-test varnik_t417 varnik-sim \
    varnik_trace varnik-scenario
fi

bin=$build_dir/bin
lib=$build_dir/lib/varnik-dll-test
under_test="${lib_dir:-$lib}/libvarnik_t417.so"

if [ -n "$record" ]; then
  cd "$start"
  runner=("$bin/varnik-scenario" record "$record" ${lib_dir:+--lib "$lib_dir"})
  if [ "$headless" = 1 ]; then
    echo "[run] no display found: recording on a virtual one (Xvfb), whose dialog a client of the" \
      "accessibility tree (or xdotool) drives"
    exec "$root/scripts/desktop.sh" "${runner[@]}"
  elif [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    exec dbus-run-session -- "${runner[@]}"
  fi
  exec "${runner[@]}"
fi

if [ ${#scenarios[@]} -gt 0 ]; then
  args=(--keep)
  [ -z "$lib_dir" ] || args+=(--lib "$lib_dir")
  [ "$trace" = 0 ] || args+=(--trace)
  [ -z "$junit" ] || args+=(--junit "$junit")
  args+=("${bench[@]}")
  cd "$start"
  runner=("$bin/varnik-scenario" "${args[@]}" "${scenarios[@]}")
  if [ "$headless" = 1 ]; then
    echo "[run] no display found: the scenarios on a virtual one (Xvfb), with a D-Bus session of their own;"
    echo "[run] each scenario's folder (its files, pictures of the dialog) is kept, and named at its end"
    exec "$root/scripts/desktop.sh" "${runner[@]}"
  elif [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    exec dbus-run-session -- "${runner[@]}"
  fi
  exec "${runner[@]}"
fi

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
echo "[run] starting $bin/varnik-dll-test on $under_test, saving in $start"
cd "$start"
exec "$bin/varnik-dll-test"
