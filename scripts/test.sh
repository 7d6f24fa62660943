#!/usr/bin/env bash
# Checks the layout of the sources and the shell scripts, builds everything with warnings and
# clang-tidy's findings as errors and runs every test, then builds and runs again under the
# sanitizers, then builds the parsers' fuzz targets and runs each over its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/lint.sh
jobs="$(nproc)"
for preset in ci sanitize fuzz; do
  echo "[test] configuring and building (preset: $preset)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  echo "[test] running the tests (preset: $preset)"
  ctest --preset "$preset" -j"$jobs"
done
echo "[test] all tests passed"
