#!/usr/bin/env bash
# The checks that need no build: every C and C++ source as clang-format lays it out, every shell
# script clean under shellcheck (following what it sources). Run by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
echo "[lint] clang-format: ${#sources[@]} sources"
clang-format --dry-run -Werror "${sources[@]}"

mapfile -t scripts < <(git ls-files '*.sh')
echo "[lint] shellcheck: ${#scripts[@]} scripts"
shellcheck -x "${scripts[@]}"
echo "[lint] clean"
