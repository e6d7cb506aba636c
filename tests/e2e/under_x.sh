#!/usr/bin/env bash
# Runs a program on a private X server and D-Bus session with a throw-away HOME.
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
export TARNVEL_EPHEMERAL_WEB_DATA=1
unset DISPLAY WAYLAND_DISPLAY
# UNDER_X_SECONDS: the sanitizer build runs the shell tests ten times slower.
exec timeout --kill-after=10 "${UNDER_X_SECONDS:-100}" dbus-run-session -- \
  xvfb-run -a -s "-screen 0 1280x800x24" "$@"
