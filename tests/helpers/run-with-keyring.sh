#!/bin/sh
# Runs a test program against a private gnome-keyring: its own D-Bus session, keyring
# files and HOME in a temporary folder, no display (a locked keyring would otherwise
# open a password prompt and wait for ever). Every process it starts (the bus, the keyring,
# a browser the program leaves behind) ends with it (tools/session-runner).
#
# KEYRING_RUN_SECONDS: the program's limit, when the caller's own limit needs room for the
# report.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnvel-keyring-XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -m 700 "$tmp/runtime" "$tmp/data" "$tmp/home"
printf '%s' "keyring-test-unlock" >"$tmp/keyring-password"
export XDG_RUNTIME_DIR="$tmp/runtime" XDG_DATA_HOME="$tmp/data" HOME="$tmp/home"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
status=0
python3 "$root/tools/session-runner/session_runner.py" \
  --keyring-password-file "$tmp/keyring-password" --seconds "${KEYRING_RUN_SECONDS:-0}" \
  -- "$@" || status=$?
exit $status
