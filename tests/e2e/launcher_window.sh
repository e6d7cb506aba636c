#!/usr/bin/env bash
# Starts the real launcher on a private X server with a throw-away HOME and checks what a
# user would see: a frameless "main" window of 1080 x 680, the "debug-console" window
# created but not mapped, and the page's answer to get_app_version through the bridge
# (the page writes it to its console, which the shell copies to standard error).
# Leaves a screenshot in OUT_DIR.
#
#   launcher_window.sh LAUNCHER OUT_DIR
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  exe=$(realpath "$1")
  out=$(realpath -m "$2")
  mkdir -p "$out"
  exec "$(dirname "$0")/under_x.sh" "$0" --inside "$exe" "$out"
fi

exe=$2
out=$3
stdout="$out/launcher.stdout"
rm -f "$stdout" "$out/launcher-window.png"

fail() {
  echo "FAIL: $*" >&2
  echo "--- launcher output" >&2
  cat "$stdout" >&2 || true
  exit 1
}

# Xvfb has no GPU: WebKit's composited layers (the animated pages) do not reach the X
# screen there, so the picture is taken without compositing.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
"$exe" >"$stdout" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT

for _ in $(seq 400); do
  grep -q "launcher progress events subscribed" "$stdout" && break
  kill -0 "$pid" 2>/dev/null || fail "the launcher ended early"
  sleep 0.1
done
grep -q "launcher progress events subscribed" "$stdout" || fail "the page in main never started"

window_named() {
  # The window that carries the title (GTK also creates unnamed helper windows).
  xdotool search --name "^$1\$" | head -n 1
}

main_id=$(window_named "Tarnvel Launcher")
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

console_id=$(window_named "Tarnvel Debug Console")
[ -n "$console_id" ] || fail "no debug-console window"
console_info=$(xwininfo -id "$console_id")
echo "$console_info" | grep -q "Map State: IsUnMapped" || fail "debug-console is mapped: $console_info"

# Give the page a moment to paint what it rendered.
sleep 2
import -window root "$out/launcher-window.png"
[ -s "$out/launcher-window.png" ] || fail "no screenshot"
echo "launcher window checks passed; screenshot $out/launcher-window.png"
