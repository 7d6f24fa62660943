#!/usr/bin/env bash
# The recorder watching a session that another client of the accessibility tree drives, as an
# operator would: the scenario it writes is the expected one, and replaying it passes.
# Usage: Record.sh VARNIK_SCENARIO DRIVE_DIALOG DRIVEN.scn EXPECTED.scn
set -euo pipefail
scenario=$1 drive=$2 driven=$3 expected=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'kill "$recorder" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
recorder=""
# The simulator's settings are the recording's first step.
VARNIK_SIM="detect=2" "$scenario" record recorded.scn >record.out 2>record.err &
recorder=$!
pid=""
for _ in $(seq 300); do
  pid=$(sed -n 's/^recording the harness (pid \([0-9]*\)).*/\1/p' record.out)
  [ -n "$pid" ] && break
  kill -0 "$recorder" 2>/dev/null || fail "the recorder ended: $(cat record.out record.err)"
  sleep 0.1
done
[ -n "$pid" ] || fail "the recorder named no harness: $(cat record.out record.err)"
"$drive" "$pid" "$driven" || fail "driving the dialog"
status=0
wait "$recorder" || status=$?
recorder=""
[ "$status" -eq 0 ] || fail "the recorder's status $status: $(cat record.out record.err)"
grep -qx "recorded recorded.scn" record.out || fail "$(cat record.out)"
diff -u "$expected" recorded.scn || fail "the recorded scenario is not the expected one"

# Replayed, it passes on the same library.
status=0
"$scenario" recorded.scn >replay.out 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the replay: status $status: $(cat replay.out)"
grep -q "passed, 18 steps passed, 0 failed" replay.out || fail "the replay: $(cat replay.out)"

# Stopped by a signal, it writes what it has, and says so.
"$scenario" record stopped.scn >record.out 2>record.err &
recorder=$!
for _ in $(seq 300); do grep -q "^recording the harness" record.out && break; sleep 0.1; done
kill -INT "$recorder"
status=0
wait "$recorder" || status=$?
recorder=""
[ "$status" -eq 130 ] || fail "stopped: status $status: $(cat record.out record.err)"
[ "$(tail -n 1 stopped.scn)" = "# The recording was stopped by Interrupt before the dialog ended." ] ||
  fail "stopped: $(cat stopped.scn)"
echo "3 passed, 0 failed"
