#!/usr/bin/env bash
# Runs a command on a virtual X server of its own. The server picks a free display number itself
# and says so only once it takes connections, so runs side by side never race for a number or
# connect too early; it does not reset when its last client leaves (a client arriving during a
# reset can be turned away); its cookie is in a private file. The server is stopped, and waited
# for, when the command ends; the command's status is this script's.
# Usage: xvfb.sh COMMAND [ARG...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: xvfb.sh COMMAND [ARG...]" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/varnik-xvfb-XXXXXX")
export XAUTHORITY="$dir/Xauthority"
export VARNIK_XVFB_LOG="$dir/Xvfb.log"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server takes every cookie in its file whatever display it names; clients look theirs up by
# number, which is added once the server has chosen it.
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"

server_pid=""
# shellcheck disable=SC2317  # called by the EXIT trap
stop() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

coproc server { exec Xvfb -displayfd 1 -noreset -nolisten tcp -screen 0 1280x1024x24 \
  -auth "$XAUTHORITY" 2>"$VARNIK_XVFB_LOG"; }
# shellcheck disable=SC2154  # coproc sets it
server_pid=$server_PID
number=""
if ! read -r -t 30 number <&"${server[0]}" || [[ ! "$number" =~ ^[0-9]+$ ]]; then
  echo "xvfb.sh: the virtual X server did not start:" >&2
  cat "$VARNIK_XVFB_LOG" >&2
  exit 1
fi
xauth -q -f "$XAUTHORITY" add ":$number" . "$cookie"
export DISPLAY=":$number"

status=0
"$@" || status=$?
exit "$status"
