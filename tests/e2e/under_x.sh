#!/usr/bin/env bash
# Runs a program on a private X server and D-Bus session with a throw-away HOME, and ends
# every process it started with it (tools/session-runner).
#
# UNDER_X_SECONDS: the program's limit (90 s), which leaves the test's CTest limit room
# for the report; the sanitizer build runs the shell tests ten times slower.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
export TARNVEL_EPHEMERAL_WEB_DATA=1
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
status=0
python3 "$root/tools/session-runner/session_runner.py" --display --bus \
  --seconds "${UNDER_X_SECONDS:-90}" --name "$(basename "$1")" -- "$@" || status=$?
exit $status
