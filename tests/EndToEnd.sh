#!/usr/bin/env bash
# Runs the real harness on the simulated instrument under a virtual display and uses it as an
# operator would, with real mouse clicks and keys; then checks the files it wrote.
# Usage: EndToEnd.sh path/to/varnik-dll-test   (run under scripts/xvfb.sh)
set -euo pipefail
exe=$(realpath "$1")
# shellcheck source=scripts/xdrive.sh
source "$(dirname "$0")/../scripts/xdrive.sh"
# The program has no command line: toolkit options that would retitle, restyle or mirror the
# dialog change nothing, so the session below finds and clicks it where the template puts it.
sheet=$(mktemp)
echo 'QPushButton, QCheckBox { max-width: 1px; max-height: 1px; }' >"$sheet"
harness_args=(-qwindowtitle Steered -stylesheet "$sheet" -reverse)
# shellcheck disable=SC2119  # its arguments are extra environment, none here
start_harness
rm -f "$sheet"

# Template positions (x y cx cy in dialog units) of the controls the operator uses.
declare -A at=(
  [connect]="7 7 50 14" [disconnect]="63 7 50 14" [read]="7 28 50 14" [info]="62 28 50 14"
  [freemem]="7 123 50 14" [dso]="7 49 50 14" [dsz]="63 49 50 14" [txt]="7 69 50 14"
  [ch2]="189 56 61 10"
)
click() {
  # shellcheck disable=SC2086
  click_units ${at[$1]} "$([ "$1" = ch2 ] && echo box)"
}

click connect
click read
click txt
click dso
click dsz
wait_lines capture.txt 1025
wait_file capture.dso
wait_file capture.dsz
[ "$(head -c 24 capture.txt | od -An -c | tr -s ' ')" = "$(printf 'Time(us)\tCH1(V)\tCH2(V)\r\n' | od -An -c | tr -s ' ')" ] ||
  fail "wrong header"
[ "$(tr -cd '\r' <capture.txt | wc -c)" -eq 1025 ] || fail "not every line ends in CR LF"
[ "$(head -c 8 capture.dso | tr -d '\0')" = "T417DSO" ] || fail "capture.dso missing or wrong"
[ "$(head -c 8 capture.dsz | tr -d '\0')" = "T417DSZ" ] || fail "capture.dsz missing or wrong"

click freemem
close_box "Get Free Mem"
click info
close_box "Device Info."

# One channel: the switch withdraws the capture; a new read and save give 2049 lines.
click ch2
click txt
[ "$(lines capture.txt)" -eq 1025 ] || fail "Save .TXT still worked after the channel switch"
click read
click txt
wait_lines capture.txt 2049

click disconnect
end_with_escape
echo "1 passed, 0 failed"
