#!/usr/bin/env bash
# Runs a command on a desktop of its own: a virtual X server (scripts/xvfb.sh) and a D-Bus session
# whose accessibility bus the scenario runner reads. Whatever the session's own processes would
# write of settings and caches goes to a scratch folder, removed at the end; the command's status
# is this script's, and the session's processes end with it, also when this script is ended by
# SIGINT, SIGTERM or SIGHUP (as a CI job's cancel ends it).
# Usage: desktop.sh COMMAND [ARG...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: desktop.sh COMMAND [ARG...]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/varnik-desktop-XXXXXX")
# A runtime folder of the session's own, so that no program makes one and leaves it behind, and
# desktops run at once share none of their sockets (the accessibility bus's among them); directly
# in /tmp, whatever TMPDIR is, as the simulator's control socket lives there and a socket's name
# is short.
runtime=$(mktemp -d /tmp/varnik-runtime-XXXXXX)
export XDG_RUNTIME_DIR="$runtime"
export GSETTINGS_BACKEND=memory XDG_CONFIG_HOME="$scratch" XDG_CACHE_HOME="$scratch" \
  XDG_DATA_HOME="$scratch" XDG_STATE_HOME="$scratch" QT_QPA_PLATFORM=xcb

session=""
# shellcheck disable=SC2317  # called by the traps
end_session() {
  if [ -n "$session" ] && kill -0 -- "-$session" 2>/dev/null; then
    kill -TERM -- "-$session" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 -- "-$session" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$session" 2>/dev/null || true
    for _ in $(seq 20); do
      kill -0 -- "-$session" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -rf "$scratch" ${runtime:+"$runtime"}
}
trap end_session EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The session in a process group of its own (job control puts a background job in one), so that
# everything it starts, the bus's services included, ends with it.
set -m
dbus-run-session -- "$here/xvfb.sh" "$@" &
session=$!
set +m
status=0
wait "$session" || status=$?
exit "$status"
