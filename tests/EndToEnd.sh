#!/usr/bin/env bash
# Runs the real harness on the simulated instrument under a virtual display and uses it as an
# operator would, with real mouse clicks and keys; then checks the files it wrote.
# Usage: EndToEnd.sh path/to/varnik-dll-test   (run under xvfb-run)
set -euo pipefail
exe=$(realpath "$1")
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$exe" & pid=$!
wid=""
for _ in $(seq 100); do
  wid=$(xdotool search --name '^VARNIK DLL Test$' 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || fail "the dialog did not appear"
sleep 0.3
eval "$(xdotool getwindowgeometry --shell "$wid")"
# Base units from the client size (257 x 200 dialog units), so any font works.
bx=$(( (WIDTH * 4 + 128) / 257 ))
by=$(( (HEIGHT * 8 + 100) / 200 ))

# Template positions (x y cx cy in dialog units) of the controls the operator uses.
declare -A at=(
  [connect]="7 7 50 14" [disconnect]="63 7 50 14" [read]="7 28 50 14" [info]="62 28 50 14"
  [freemem]="7 123 50 14" [dso]="7 49 50 14" [dsz]="63 49 50 14" [txt]="7 69 50 14"
  [ch2]="189 56 61 10"
)
click() {
  read -r x y cx cy <<<"${at[$1]}"
  local px=$(( (x * 4 + cx * 2) * bx / 16 )) py=$(( (y * 8 + cy * 4) * by / 64 ))
  [ "$1" = ch2 ] && px=$(( x * bx / 4 + 6 ))  # on the box itself
  xdotool mousemove --window "$wid" "$px" "$py" click 1
  sleep 0.3
}
# A message box appears owned by the dialog; Enter closes it.
close_box() {
  local box=""
  for _ in $(seq 50); do
    box=$(xdotool search --onlyvisible --name '^varnik-dll-test$' 2>/dev/null | head -1 || true)
    [ -n "$box" ] && break
    sleep 0.1
  done
  [ -n "$box" ] || fail "no message box after $1"
  sleep 0.3
  xdotool windowfocus "$box" 2>/dev/null || true
  xdotool key Return
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name '^varnik-dll-test$' >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "the box after $1 did not close on Enter"
}
lines() { [ -f "$1" ] && tr -cd '\n' <"$1" | wc -c || echo 0; }
# Waits for a file to hold N lines: the program handles the clicks in its own time.
wait_lines() {
  for _ in $(seq 100); do
    [ "$(lines "$1")" -eq "$2" ] && return 0
    sleep 0.1
  done
  fail "$1 has $(lines "$1") lines, not $2"
}
wait_file() {
  for _ in $(seq 100); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  fail "no $1"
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
xdotool windowfocus "$wid" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then fail "Esc did not end the program"; fi
wait "$pid" || true
echo "1 passed, 0 failed"
