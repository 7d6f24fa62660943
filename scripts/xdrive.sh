# shellcheck shell=bash disable=SC2154  # exe (and tool) are set by the script that sources this
# Sourced by the end-to-end tests and the headless run: drive the harness's window under X as an
# operator would. Expects `exe` (the program) and starts it in a fresh working directory, removed
# at the end unless `keep_work` is set.

# A failure also says whether the virtual display still answers, with its server's log if not,
# so that a display lost under the test is told apart from a fault of the program.
fail() {
  echo "FAIL: $*" >&2
  if [ -n "${DISPLAY:-}" ] && ! xdotool getdisplaygeometry >/dev/null 2>&1; then
    echo "(the display $DISPLAY does not answer)" >&2
    [ -z "${VARNIK_XVFB_LOG:-}" ] || cat "$VARNIK_XVFB_LOG" >&2
  fi
  exit 1
}
harness_args=()

# Prints the first visible window whose name matches, waiting up to 10 s; fails if none shows.
wait_visible() {
  local found
  for _ in $(seq 100); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.1
  done
  return 1
}

# Starts the program (with the environment given as arguments, e.g. LD_LIBRARY_PATH=..., and the
# command-line words in the array harness_args, if set) in a fresh directory, waits for its
# dialog, and sets pid, wid and the dialog's base units bx, by.
start_harness() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/varnik-session-XXXXXX")
  if [ -n "${keep_work:-}" ]; then
    trap 'kill "$pid" 2>/dev/null || true' EXIT
  else
    trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
  fi
  cd "$work" || fail "cannot enter $work"
  env "$@" "$exe" "${harness_args[@]}" & pid=$!
  wid=$(wait_visible '^VARNIK DLL Test$') || fail "the dialog did not appear"
  sleep 0.3
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  # Base units from the client size (257 x 200 dialog units), so any font works.
  bx=$(( (WIDTH * 4 + 128) / 257 ))
  by=$(( (HEIGHT * 8 + 100) / 200 ))
}

# Clicks inside the dialog at the centre of a rectangle given in dialog units (x y cx cy); a
# fifth argument "box" clicks the left end instead, where a check box's box is.
click_units() {
  local px=$(( ($1 * 4 + $3 * 2) * bx / 16 )) py=$(( ($2 * 8 + $4 * 4) * by / 64 ))
  [ "${5:-}" = box ] && px=$(( $1 * bx / 4 + 6 ))
  xdotool mousemove --window "$wid" "$px" "$py" click 1
  sleep 0.3
}

# varnik-sim for the harness started here; expects `tool` (its path).
sim() { "$tool" --pid "$pid" "$@"; }

# Waits for a line of `varnik-sim status`; the harness acts on the messages in its own time.
wait_status() {
  local status=""
  for _ in $(seq 100); do
    status=$(sim status || true)
    grep -qx "$1" <<<"$status" && return 0
    sleep 0.1
  done
  fail "the instrument never showed '$1': $status"
}

# The lines of a file so far (0 while it does not exist).
lines() { [ -f "$1" ] && tr -cd '\n' <"$1" | wc -c || echo 0; }
# Waits for a file to hold N lines: the program handles the clicks in its own time.
wait_lines() {
  for _ in $(seq 100); do
    [ "$(lines "$1")" -eq "$2" ] && return 0
    sleep 0.1
  done
  fail "$1 has $(lines "$1") lines, not $2"
}

# Waits for a file to be there and not empty.
wait_file() {
  for _ in $(seq 100); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  fail "no $1"
}

# A picture of one window, as PNG.
shoot() {
  xwd -silent -id "$1" | xwdtopnm 2>/dev/null | pnmtopng >"$2" 2>/dev/null
}

# Waits for the message box the dialog owns, closes it with Enter and waits until it is gone;
# with a second argument, takes a picture of it first into that file.
close_box() {
  local box
  box=$(wait_visible '^varnik-dll-test$') || fail "no message box after $1"
  sleep 0.3
  [ -z "${2:-}" ] || shoot "$box" "$2"
  xdotool windowfocus "$box" 2>/dev/null || true
  xdotool key Return
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name '^varnik-dll-test$' >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "the box after $1 did not close on Enter"
}

# Esc on the dialog must end the program.
end_with_escape() {
  xdotool windowfocus "$wid" 2>/dev/null || true
  xdotool key Escape
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then fail "Esc did not end the program"; fi
  wait "$pid" || true
}
