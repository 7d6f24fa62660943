#!/usr/bin/env bash
# Checks the layout of the sources and the shell scripts; builds everything once, under the
# address and undefined-behaviour sanitizers with warnings and clang-tidy's findings as errors, and
# runs every test there; then builds the parsers' fuzz targets and runs each over its corpus. Each
# phase says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

phase() {
  local name="$1" start=$SECONDS
  shift
  "$@"
  echo "[test] $name took $((SECONDS - start)) s"
}

phase "installing the packages" scripts/install-deps.sh
phase "lint" scripts/lint.sh
jobs="$(nproc)"
for preset in ci fuzz; do
  echo "[test] configuring and building (preset: $preset)"
  phase "configuring $preset" cmake --preset "$preset" >/dev/null
  phase "building $preset" cmake --build --preset "$preset" -j"$jobs"
  echo "[test] running the tests (preset: $preset)"
  phase "testing $preset" ctest --preset "$preset" -j"$jobs"
done
echo "[test] all tests passed in $SECONDS s"
