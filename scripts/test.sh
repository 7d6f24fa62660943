#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test, then again under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs="$(nproc)"
for preset in ci sanitize; do
  echo "[test] configuring and building (preset: $preset)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  echo "[test] running the tests (preset: $preset)"
  ctest --preset "$preset" -j"$jobs"
done
echo "[test] all tests passed"
