#!/usr/bin/env bash
# The checks that need no build: every C and C++ source as clang-format lays it out, every shell
# script clean under shellcheck (following what it sources), and every folder of the package's own
# code under clang-tidy's header filter. Run by scripts/test.sh. With --format it lays the same
# sources out in place instead (the build's `format` target).
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = "--format" ]; then
  clang-format -i "${sources[@]}"
  exit 0
fi
echo "[lint] clang-format: ${#sources[@]} sources"
clang-format --dry-run -Werror "${sources[@]}"

mapfile -t scripts < <(git ls-files '*.sh')
echo "[lint] shellcheck: ${#scripts[@]} scripts"
shellcheck -x "${scripts[@]}"

# A folder of the package's own code (one the top-level CMakeLists.txt builds) whose headers
# clang-tidy would not look at.
filter=$(sed -n "s/^HeaderFilterRegex: '\(.*\)'$/\1/p" .clang-tidy)
own=$(sed -n '/^set(HARNESS_OWN_DIRS/,/)/p' CMakeLists.txt | sed -e 's/[() ]/\n/g' |
  grep -v -e '^set$' -e '^HARNESS_OWN_DIRS$' -e '^$' -e '/')
for dir in $own; do
  if ! grep -Eq "$filter" <<<"/x/$dir/y.h"; then
    echo "[lint] .clang-tidy's HeaderFilterRegex leaves out $dir/" >&2
    exit 1
  fi
done
echo "[lint] clean"
