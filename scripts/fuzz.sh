#!/usr/bin/env bash
# Fuzzes each parser for a set time (seconds each, default 60): builds the fuzz preset, then runs
# every target on a scratch copy of its seed corpus, so the tree's corpus stays small. An input
# that breaks a target is kept in build/fuzz/findings/TARGET/; once mended, copy it into
# fuzz/regressions/TARGET/, which the test command runs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"
status=0
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  work=build/fuzz/work/$name findings=build/fuzz/findings/$name
  rm -rf "$work" && mkdir -p "$work" "$findings"
  cp "$corpus"/* fuzz/regressions/"$name"/* "$work"/
  echo "[fuzz] $name for ${seconds}s"
  if ! "build/fuzz/bin/fuzz_$name" -max_total_time="$seconds" -artifact_prefix="$findings/" \
      -print_final_stats=1 "$work" 2>build/fuzz/"$name".log; then
    echo "[fuzz] $name: an input broke it, kept in $findings (log: build/fuzz/$name.log)"
    status=1
  fi
  grep -E "stat::number_of_executed_units|cov:" build/fuzz/"$name".log | tail -2 || true
done
exit $status
