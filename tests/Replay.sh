#!/usr/bin/env bash
# Record at the bench, replay at the desk: a session traced with buffers on the simulator with
# other than the default signals, then the same clicks on a simulator of other settings replaying
# that trace give a byte-identical capture.txt, the same boxes and the same calls; a replay that
# goes off the recorded path (an extra click) is named with the line it expected.
# Usage: Replay.sh path/to/varnik-scenario path/to/varnik-trace   (run under scripts/desktop.sh)
set -euo pipefail
runner=$(realpath "$1")
tool=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/xdrive.sh
source "$here/../scripts/xdrive.sh"

VARNIK_TRACE_BUFFERS=1 run_scenario --trace "$here/scenarios/replay-record.scn"
recorded=$folder
grep -q "^# trace of .* with buffers$" "$recorded/calls.log" || fail "no buffers: $(head -1 "$recorded/calls.log")"

# The same clicks on a simulator that would answer otherwise: no unplug of its own, as the
# removal comes from the trace.
# The scenario kept beside the trace names it without a folder.
replay=$recorded/replay.scn
sed -e "s|^sim ch1=.*|sim replay=calls.log ch1=sine seed=1 model=Other freemem=5|" \
    -e '/^sim model=/d' -e '/^sim unplug$/d' "$here/scenarios/replay-record.scn" >"$replay"
run_scenario --trace "$replay"
replayed=$folder
cmp "$recorded/capture.txt" "$replayed/capture.txt" || fail "capture.txt differs after the replay"
cmp "$recorded/capture.dso" "$replayed/capture.dso" || fail "capture.dso differs after the replay"
"$tool" diff "$recorded/calls.log" "$replayed/calls.log" >"$replayed/diff.txt" ||
  fail "the replayed calls differ: $(cat "$replayed/diff.txt")"
grep -q "^varnik-sim replay: answering from $recorded/calls.log" "$replayed/.session/harness.log" ||
  fail "the replay did not say what it answers from: $(cat "$replayed/.session/harness.log")"
rm -rf "$replayed"

# An extra click the session did not make: named with the line the replay expected, and the
# function then answers as the simulator.
sed -i 's/^click OK$/click Get Free Mem\nexpect box "5.0 Bytes free!"\nclose box\nclick OK/' "$replay"
run_scenario "$replay"
grep -q "^varnik-sim replay: UTIL_GetFreeMemory() is a call beyond the ones the trace $recorded/calls.log recorded of UTIL_GetFreeMemory; UTIL_GetFreeMemory answers as the simulator from now on$" \
  "$folder/.session/harness.log" || fail "the extra call was not named: $(cat "$folder/.session/harness.log")"
rm -rf "$folder" "$recorded"
echo "1 passed, 0 failed"
