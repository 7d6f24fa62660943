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

# An extra click the session did not make fails the step it was made in, named with the line the
# replay expected; a scenario that allows calls off the record passes, and the function then
# answers as the simulator.
sed -i 's/^click OK$/click Get Free Mem\nexpect box "5.0 Bytes free!"\nclose box\nclick OK/' "$replay"
off="varnik-sim replay: off the record: UTIL_GetFreeMemory() is a call beyond the ones the trace $recorded/calls.log recorded of UTIL_GetFreeMemory; UTIL_GetFreeMemory answers as the simulator from now on"
status=0
said=$("$runner" "$replay" 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "a replay off its record passed (status $status): $said"
grep -q "^  FAIL line  *[0-9]*  click Get Free Mem$" <<<"$said" || fail "not the click that failed: $said"
grep -qF "the replay went off its record:" <<<"$said" || fail "no reason given: $said"
grep -qF "$off" <<<"$said" || fail "the extra call was not named: $said"
rm -rf "$(sed -n 's/^  its files are in //p' <<<"$said" | tail -1)"

sed -i '1i allow off-record' "$replay"
run_scenario "$replay"
grep -qF "off the record (allowed):" <<<"$said" || fail "the allowed call was not reported: $said"
grep -qxF "$off" "$folder/.session/harness.log" || fail "the extra call was not named: $(cat "$folder/.session/harness.log")"
rm -rf "$folder" "$recorded"
