#!/usr/bin/env bash
# Builds the harness and starts it on the simulated instrument.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
echo "[run] configuring and building (preset: default)"
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target varnik-dll-test varnik_t417

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "[run] no display found: start it under a virtual one with  xvfb-run -a scripts/run.sh" >&2
  exit 1
fi
echo "[run] starting build/default/bin/varnik-dll-test on the simulated instrument"
exec build/default/bin/varnik-dll-test
