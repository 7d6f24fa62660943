# shellcheck shell=bash disable=SC2154  # exe and runner are set by the script that sources this
# Sourced by the end-to-end tests: fail with what the display said, run scenarios with
# varnik-scenario (expects `runner`, its path), and start the harness bare where a test needs its
# window itself (expects `exe`). Every wait is for an event, within a bound.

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

# Runs scenario files (and the runner's options before them) with their folders kept; fails with
# the runner's output unless every step passed. Sets `folder` to the last scenario's folder and
# `said` to the runner's output.
run_scenario() {
  local status=0
  said=$("$runner" --keep "$@" 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "the scenario failed (status $status):
$said"
  folder=$(sed -n 's/^  its files are in //p' <<<"$said" | tail -1)
  [ -d "$folder" ] || fail "no folder in the runner's output: $said"
}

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

# Starts the program (with the environment given as arguments and the command-line words in the
# array harness_args, if set) in a fresh directory, and waits for its dialog: sets pid and wid.
harness_args=()
start_harness() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/varnik-session-XXXXXX")
  trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
  cd "$work" || fail "cannot enter $work"
  env "$@" "$exe" "${harness_args[@]}" & pid=$!
  wid=$(wait_visible '^VARNIK DLL Test$') || fail "the dialog did not appear"
}

# Esc on the dialog must end the program.
end_with_escape() {
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  xdotool key Escape
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then fail "Esc did not end the program"; fi
  wait "$pid" || true
}
