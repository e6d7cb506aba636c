#!/bin/sh
# Runs a test program against a private gnome-keyring: its own D-Bus session, keyring
# files and HOME in a temporary folder, no display (a locked keyring would otherwise
# open a password prompt and wait for ever).
set -eu
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarnvel-keyring-XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -m 700 "$tmp/runtime" "$tmp/data" "$tmp/home"
export XDG_RUNTIME_DIR="$tmp/runtime" XDG_DATA_HOME="$tmp/data" HOME="$tmp/home"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
status=0
dbus-run-session -- sh -c '
  printf "%s" "keyring-test-unlock" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "$@" || status=$?
exit $status
