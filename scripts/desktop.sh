#!/usr/bin/env bash
# Runs a command on a desktop of its own: a virtual X server (scripts/xvfb.sh) and a D-Bus session
# whose accessibility bus the scenario runner reads. Whatever the session's own processes would
# write of settings and caches goes to a scratch folder, removed at the end; the command's status
# is this script's, and the session's processes end with it.
# Usage: desktop.sh COMMAND [ARG...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: desktop.sh COMMAND [ARG...]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/varnik-desktop-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export GSETTINGS_BACKEND=memory XDG_CONFIG_HOME="$scratch" XDG_CACHE_HOME="$scratch" \
  XDG_DATA_HOME="$scratch" XDG_STATE_HOME="$scratch" QT_QPA_PLATFORM=xcb
status=0
dbus-run-session -- "$here/xvfb.sh" "$@" || status=$?
exit "$status"
