#!/usr/bin/env bash
# Starts the real launcher on a private X server, its network played by the fake network,
# and checks what a user would see. With a fresh HOME: a frameless "main" window of
# 1080 x 680 showing the sign-in view (the page writes the view it shows to its console,
# which the shell copies to standard output) and the "debug-console" window created but
# not mapped. With a remembered account and the debug switch on: pressing Play opens the
# debug console as a second real window. Leaves screenshots in OUT_DIR.
#
#   launcher_window.sh LAUNCHER OUT_DIR FAKE_NETWORK
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  exe=$(realpath "$1")
  out=$(realpath -m "$2")
  network=$(realpath "$3")
  mkdir -p "$out"
  exec "$(dirname "$0")/under_x.sh" "$0" --inside "$exe" "$out" "$network"
fi

exe=$2
out=$3
network=$4
stdout="$out/launcher.stdout"
rm -f "$stdout" "$out"/launcher-window.png "$out"/main-view-window.png "$out"/debug-console-window.png
pid=""
network_pid=""

fail() {
  failed=1
  echo "FAIL: $*" >&2
  echo "--- launcher output" >&2
  cat "$stdout" >&2 || true
  exit 1
}
# The session runner stops the test with SIGTERM once its limit has passed or the display
# has ended, after saying which.
trap 'fail "stopped by the session runner"' TERM

# Xvfb has no GPU: WebKit's composited layers (the animated pages) do not reach the X
# screen there, so the pictures are taken without compositing.
export WEBKIT_DISABLE_COMPOSITING_MODE=1

stop_launcher() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  pid=""
}
# A command that stops the script on its own (set -e) is reported like any failure.
trap 'status=$?
if [ "$status" -ne 0 ] && [ -z "${failed:-}" ]; then
  echo "FAIL: the test stopped (status $status) at: $BASH_COMMAND" >&2
  cat "$stdout" >&2 || true
fi
stop_launcher; if [ -n "$network_pid" ]; then kill "$network_pid" 2>/dev/null || true; fi' EXIT

# The fake network, with the launcher's content endpoints pointed at it.
ready="$HOME/network.ready"
"$network" --port 0 --ready-file "$ready" >/dev/null 2>&1 &
network_pid=$!
for _ in $(seq 100); do
  [ -s "$ready" ] && break
  sleep 0.1
done
[ -s "$ready" ] || fail "the fake network did not start"
base=$(cat "$ready")
export NEWS_LIST_URL="$base/api/v1/news"
export ASSEMBLIES_MANIFEST_URL="$base/launcher/assemblies-manifest"
export OPTIONAL_MODS_URL="$base/api/v1/launcher/optional-mods"
export GML_SIGNIN_URL="$base/api/v1/integrations/auth/signin"
export LAUNCHER_API_BASE_URL="$base"

start_launcher() {
  : >"$stdout"
  "$exe" >"$stdout" 2>&1 &
  pid=$!
}

wait_for_line() {
  for _ in $(seq 400); do
    grep -qF -- "$1" "$stdout" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the launcher ended early"
    sleep 0.1
  done
  fail "never saw: $1"
}

. "$(dirname "$0")/window_id.sh"

start_launcher
wait_for_line "[launcher.ui] view sign-in"

main_id=$(window_id "^Tarnvel Launcher\$")
[ -n "$main_id" ] || fail "no main window"
main_info=$(xwininfo -id "$main_id")
echo "$main_info" | grep -q "Width: 1080" || fail "main width: $main_info"
echo "$main_info" | grep -q "Height: 680" || fail "main height: $main_info"
echo "$main_info" | grep -q "Map State: IsViewable" || fail "main not shown: $main_info"
# Frameless: the Motif hints ask for no decorations (flags bit 2 set, decorations 0).
hints=$(xprop -id "$main_id" _MOTIF_WM_HINTS)
echo "$hints" | grep -Eq "= 0x2, 0x0, 0x0" || fail "main has decorations: $hints"
# Not resizable: the size hints pin the minimum and maximum to the window's size.
size_hints=$(xprop -id "$main_id" WM_NORMAL_HINTS)
echo "$size_hints" | grep -q "program specified minimum size: 1080 by 680" || fail "resizable: $size_hints"
echo "$size_hints" | grep -q "program specified maximum size: 1080 by 680" || fail "resizable: $size_hints"

console_id=$(window_id "^Tarnvel Debug Console\$")
[ -n "$console_id" ] || fail "no debug-console window"
console_info=$(xwininfo -id "$console_id")
echo "$console_info" | grep -q "Map State: IsUnMapped" || fail "debug-console is mapped: $console_info"

# Give the page a moment to paint what it rendered.
sleep 2
import -window root "$out/launcher-window.png"
[ -s "$out/launcher-window.png" ] || fail "no screenshot"
stop_launcher

# A remembered account (account files that hold their tokens in the clear are read as
# they are) and the debug switch on.
export HOME="$HOME/remembered"
app_dir="$HOME/.tarnvel_launcher"
mkdir -p "$app_dir"
printf '%s\n' '{"accessToken": "e2e-access", "refreshToken": null, "expiresAtUnix": 4102444800, "login": "player"}' \
  >"$app_dir/session.json"
printf '%s\n' '{"id": 1, "uuid": "00000000-0000-4000-8000-000000000001", "nickname": "player"}' \
  >"$app_dir/profile.json"
printf '{"language": "ru", "gameDirectory": "%s/game", "debugConsoleEnabled": true}\n' "$HOME" \
  >"$app_dir/settings.json"

start_launcher
wait_for_line "[launcher.ui] view main"
sleep 2

# The Play button is the largest connected area of its green gradient (#2be06f to
# #45ebb9); the selected card's outline and the online dots are thin or small. Marked in a
# colour the page never uses, so white text cannot join it. Click its middle.
import -window root "$out/main-view-window.png"
box=$(convert "$out/main-view-window.png" -fuzz 10% -fill "#ff00ff" -opaque "#38e594" \
  -fill black +opaque "#ff00ff" -define connected-components:verbose=true -connected-components 8 null: |
  awk '/srgb\(255,0,255\)/ { split($2, g, /[x+]/); if ($4 > best) { best = $4; box = g[1] " " g[2] " " g[3] " " g[4] } }
       END { print box }') || fail "cannot look for the Play button"
read -r w h x y <<<"$box"
# The button spans the side panel (at least 270 px) and is 52 px high.
[ "${w:-0}" -gt 250 ] && [ "${h:-0}" -gt 40 ] && [ "${h:-0}" -lt 70 ] || fail "no Play button on screen ($box)"
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1

wait_for_line "[launcher.store] launchSelectedProfile start"
console_id=$(window_id "^Tarnvel Debug Console\$")
[ -n "$console_id" ] || fail "no debug-console window"
for _ in $(seq 100); do
  xwininfo -id "$console_id" | grep -q "Map State: IsViewable" && break
  sleep 0.1
done
console_info=$(xwininfo -id "$console_id")
echo "$console_info" | grep -q "Map State: IsViewable" || fail "Play did not show the debug console: $console_info"
echo "$console_info" | grep -q "Width: 760" || fail "debug-console width: $console_info"
echo "$console_info" | grep -q "Height: 460" || fail "debug-console height: $console_info"
sleep 2
import -window root "$out/debug-console-window.png"
[ -s "$out/debug-console-window.png" ] || fail "no screenshot"
echo "launcher window checks passed; screenshots in $out"
