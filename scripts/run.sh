#!/usr/bin/env bash
# Builds the harness and starts it on the simulated instrument. Without a display it runs a
# scripted operator session under a virtual X server instead, and says what each step showed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
echo "[run] configuring and building (preset: default)"
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target varnik-dll-test varnik_t417 varnik-sim

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "[run] no display found: a scripted session on a virtual one (Xvfb)"
  exec env QT_QPA_PLATFORM=xcb xvfb-run -a scripts/session.sh build/default/bin/varnik-dll-test \
    build/default/bin/varnik-sim
fi
echo "[run] starting build/default/bin/varnik-dll-test on the simulated instrument"
exec build/default/bin/varnik-dll-test
