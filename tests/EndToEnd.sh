#!/usr/bin/env bash
# The real harness on the simulated instrument: toolkit options on its command line change
# nothing of its dialog, and an operator's session driven through the accessibility tree writes
# the files byte for byte as they must be.
# Usage: EndToEnd.sh path/to/varnik-dll-test path/to/varnik-scenario   (run under scripts/desktop.sh)
set -euo pipefail
exe=$(realpath "$1")
runner=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/xdrive.sh
source "$here/../scripts/xdrive.sh"

# The program has no command line: options that would retitle, restyle or mirror the dialog
# change nothing, and Esc still ends it.
sheet=$(mktemp)
echo 'QPushButton, QCheckBox { max-width: 1px; max-height: 1px; }' >"$sheet"
harness_args=(-qwindowtitle Steered -stylesheet "$sheet" -reverse)
# shellcheck disable=SC2119  # its arguments are extra environment, none here
start_harness
rm -f "$sheet"
end_with_escape

run_scenario "$here/scenarios/operator-session.scn"
cd "$folder"
# The last capture is one channel's: its header, CR LF on every line.
[ "$(head -c 17 capture.txt | od -An -c | tr -s ' ')" = "$(printf 'Time(us)\tCH1(V)\r\n' | od -An -c | tr -s ' ')" ] ||
  fail "wrong header: $(head -1 capture.txt)"
[ "$(tr -cd '\r' <capture.txt | wc -c)" -eq 2049 ] || fail "not every line ends in CR LF"
[ "$(head -c 8 capture.dso | tr -d '\0')" = "T417DSO" ] || fail "capture.dso missing or wrong"
[ "$(head -c 8 capture.dsz | tr -d '\0')" = "T417DSZ" ] || fail "capture.dsz missing or wrong"
[ "$(od -An -tu4 -j16 -N4 capture.dso | tr -d ' ')" = 2 ] || fail "capture.dso is not of two channels"
cd / && rm -rf "$folder"
echo "1 passed, 0 failed"
