#!/usr/bin/env bash
# clang-tidy (.clang-tidy, its findings errors) over every source of the package's own folders
# (HARNESS_OWN_DIRS in CMakeLists.txt) as the build in BUILD_DIR compiles them, JOBS at a time.
# usage: scripts/tidy.sh BUILD_DIR [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="$1"
jobs="${2:-$(nproc)}"
own=$(sed -n '/^set(HARNESS_OWN_DIRS/,/)/p' CMakeLists.txt | sed -e 's/[() ]/\n/g' |
  grep -v -e '^set$' -e '^HARNESS_OWN_DIRS$' -e '^$' | paste -sd '|')
run-clang-tidy -p "$build" -quiet -j "$jobs" "^$PWD/($own)/"
