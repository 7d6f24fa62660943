#!/usr/bin/env bash
# Checks the layout of the sources and the shell scripts; builds everything once, optimised under
# the address and undefined-behaviour sanitizers with warnings as errors, and runs every test
# there; beside the tests (which mostly wait on virtual displays and timers) and below them in
# priority, clang-tidy over the package's own sources and the build of the parsers' fuzz targets,
# which then run over their corpora. Each phase says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

phase() {
  local name="$1" start=$SECONDS
  shift
  "$@"
  echo "[test] $name took $((SECONDS - start)) s"
}

# A phase beside the tests: its output in LOG, shown when it fails.
beside() {
  local name="$1" log="$2"
  shift 2
  if ! (phase "$name" nice -n 19 "$@") >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "[test] $name failed (the whole output: $log)"
    return 1
  fi
  tail -n 1 "$log"
}

phase "installing the packages" scripts/install-deps.sh
phase "lint" scripts/lint.sh
jobs="$(nproc)"
phase "configuring ci" cmake --preset ci >/dev/null
phase "configuring fuzz" cmake --preset fuzz >/dev/null
# clang-tidy needs only the configured tree (the compile commands), so it starts at once and takes
# what the build leaves of the processors; the fuzz build starts after the main one.
mkdir -p build/logs
beside "clang-tidy" build/logs/clang-tidy.log scripts/tidy.sh build/ci "$jobs" &
tidy=$!
trap 'kill "$tidy" 2>/dev/null || true' EXIT
phase "building ci" cmake --build --preset ci -j"$jobs"
beside "building fuzz" build/logs/fuzz-build.log cmake --build --preset fuzz -j"$jobs" &
fuzz=$!
trap 'kill "$tidy" "$fuzz" 2>/dev/null || true' EXIT

echo "[test] running the tests (preset: ci)"
phase "testing ci" ctest --preset ci -j"$jobs"
wait "$tidy"
wait "$fuzz"
trap - EXIT
echo "[test] running the tests (preset: fuzz)"
phase "testing fuzz" ctest --preset fuzz -j"$jobs"
echo "[test] all tests passed in $SECONDS s"
