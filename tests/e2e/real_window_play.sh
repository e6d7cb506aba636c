#!/usr/bin/env bash
# One play in the real launcher window, driven like a person with xdotool against the
# demo network: sign in, see the servers, press Play, see the progress card, the test
# game starts (its lines reach launcher.log), "main" hides while it runs and comes back
# when it ends, then the close button ends the launcher cleanly. A screenshot of each
# step lands in OUT_DIR as real-window-*.png.
#
#   real_window_play.sh LAUNCHER FAKE_NETWORK GAME_JAR AGENT_JAR OUT_DIR
set -euo pipefail

# Where a person clicks, in the window's own pixels (the page is 1080 x 680): the sign-in
# view's login field, the main view's Play button and the title bar's close button.
LOGIN_FIELD_X=785 LOGIN_FIELD_Y=347
PLAY_X=824 PLAY_Y=452
CLOSE_X=1051 CLOSE_Y=29

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" != "--inside" ]; then
  [ $# -eq 5 ] || { echo "usage: $0 LAUNCHER FAKE_NETWORK GAME_JAR AGENT_JAR OUT_DIR" >&2; exit 2; }
  args=()
  for a in "$1" "$2" "$3" "$4"; do args+=("$(realpath "$a")"); done
  out=$(realpath -m "$5")
  mkdir -p "$out"
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnvel-real-window-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/home"
  mkdir -m 700 "$scratch/runtime"
  export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
  export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
  export XDG_CACHE_HOME="$scratch/home/.cache" TARNVEL_EPHEMERAL_WEB_DATA=1
  # No display until the keyring is unlocked: a locked one would open a prompt.
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  status=0
  timeout --kill-after=10 270 dbus-run-session -- sh -c '
    printf "%s" "real-window-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$@"' sh \
    "$0" --inside "${args[@]}" "$out" "$scratch" || status=$?
  exit $status
fi

exe=$2 fake_network=$3 game_jar=$4 agent_jar=$5 out=$6 scratch=$7
log="$HOME/.tarnvel_launcher/launcher.log"
stdout="$out/real-window-launcher.stdout"
rm -f "$out"/real-window-*.png "$stdout"

. "$root/tools/demo-data/demo_network.sh"
launcher_pid=
finish() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  demo_network_stop
}
trap finish EXIT

fail() {
  echo "FAIL: $*" >&2
  shot "failure"
  echo "--- launcher output (tail)" >&2
  tail -n 60 "$stdout" >&2 || true
  echo "--- launcher.log (tail)" >&2
  tail -n 60 "$log" >&2 || true
  exit 1
}
shot() {
  import -window root "$out/real-window-$1.png" 2>/dev/null || true
  echo "screenshot $out/real-window-$1.png"
}
# How many pixels of two screenshots differ by more than a little.
differing_pixels() {
  compare -metric AE -fuzz 8% "$1" "$2" null: 2>&1 || true
}
# The web view paints some time after the page changed (seconds on a loaded machine), and
# views fade in: waits (up to 30 s) until the window shows something, differs from the
# window screenshot BASELINE when one is given, and three screenshots half a second apart agree
# but for small blinking parts (a caret, the pulsing online dots); then keeps that.
shot_settled() {
  local name=$1 baseline=${2:-}
  local previous="$scratch/shot-previous.png" current="$scratch/shot-current.png" same=0
  rm -f "$previous"
  sleep 1
  for _ in $(seq 60); do
    import -window "$main_id" "$current" 2>/dev/null || true
    local spread
    spread=$(convert "$current" -format "%[fx:standard_deviation]" info: 2>/dev/null || echo 0)
    if awk "BEGIN { exit !($spread > 0.02) }" &&
      { [ -z "$baseline" ] || [ "$(differing_pixels "$baseline" "$current")" -ge 2000 ]; } &&
      [ -f "$previous" ] && [ "$(differing_pixels "$previous" "$current")" -lt 2000 ]; then
      same=$((same + 1))
      [ "$same" -ge 2 ] && break
    else
      same=0
    fi
    cp "$current" "$previous"
    sleep 0.5
  done
  cp "$current" "$scratch/window-$name.png"
  shot "$name"
}
# For a view that keeps moving (the progress card): the first screenshot that differs from
# BASELINE, waiting up to 20 s.
shot_changed() {
  local current="$scratch/shot-current.png"
  for _ in $(seq 40); do
    import -window "$main_id" "$current" 2>/dev/null || true
    # Not yet repainted (black) after a window above it went away does not count.
    [ "$(differing_pixels "$2" "$current")" -ge 2000 ] &&
      awk "BEGIN { exit !($(convert "$current" -format "%[fx:standard_deviation]" info:) > 0.02) }" &&
      break
    sleep 0.5
  done
  cp "$current" "$scratch/window-$1.png"
  shot "$1"
}

# Waits up to $1 tenths of a second for the command to succeed.
wait_for() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    if [ -n "$launcher_pid" ] && ! kill -0 "$launcher_pid" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 1
}
in_log() { grep -qF -- "$1" "$log" 2>/dev/null; }
# The page's console lines reach the launcher's standard error ("[launcher.ui] view ...").
page_says() { grep -qF -- "[launcher.ui] $1" "$stdout" 2>/dev/null; }
# Waits up to $1 seconds until the fake network's journal holds $4 (default 1) requests
# "$2 $3".
journal_wait() {
  python3 - "$DEMO_BASE_URL" "$@" <<'EOF'
import json, sys, time, urllib.request
base, seconds, method, path = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
count = int(sys.argv[5]) if len(sys.argv) > 5 else 1
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
deadline = time.monotonic() + seconds
while True:
    journal = json.load(opener.open(base + "/__control/journal", timeout=5))
    if sum(1 for r in journal if r["method"] == method and r["path"] == path) >= count:
        sys.exit(0)
    if time.monotonic() > deadline:
        sys.exit(1)
    time.sleep(0.1)
EOF
}
# The share of a picture's pixels that are near white.
light_share() {
  convert "$1" -colorspace Gray -threshold 88% -format "%[fx:mean]" info: 2>/dev/null || echo 1
}
# Pixels that differ between two pictures where the progress card and the notice show.
toast_area_change() {
  local area=620x200+230+18
  compare -metric AE -fuzz 8% "$1[$area]" "$2[$area]" null: 2>&1 || true
}
map_state() { xwininfo -id "$main_id" | sed -n 's/.*Map State: //p'; }
mapped() { [ "$(map_state)" = "IsViewable" ]; }
unmapped() { [ "$(map_state)" = "IsUnMapped" ]; }
# Clicks at a point of the main window, in the page's own pixels (1080 x 680).
click() {
  xdotool mousemove --window "$main_id" "$1" "$2" click 1
  sleep 0.3
}
type_text() {
  xdotool type --delay 40 -- "$1"
}

java=$(demo_java)
demo_network_start "$fake_network" "$scratch/network" "$game_jar" "$agent_jar" "$HOME" "$java" ||
  fail "the demo network did not start"
# The debug switch on: Play shows the debug console, which must paint during the install.
sed -i 's/"debugConsoleEnabled": false/"debugConsoleEnabled": true/' "$HOME/.tarnvel_launcher/settings.json"
# The game stays up long enough to see the window hidden, then ends by itself.
export TARNVEL_TEST_GAME_STAY_MS=4000 TARNVEL_TEST_GAME_EXIT=0

"$exe" >"$stdout" 2>&1 &
launcher_pid=$!

wait_for 300 sh -c 'xdotool search --name "^Tarnvel Launcher\$" >/dev/null' || fail "no main window"
main_id=$(xdotool search --name "^Tarnvel Launcher\$" | head -n 1)
wait_for 100 mapped || fail "main is not shown"
# --- 0. the first frame a player sees is dark: no white area before the page paints
import -window "$main_id" "$out/real-window-0-first-frame.png" 2>/dev/null || fail "no first frame"
white=$(light_share "$out/real-window-0-first-frame.png")
awk "BEGIN { exit !($white < 0.02) }" || fail "the first frame is $white white"

# --- 1. the sign-in view: the boot asked for the feeds and found no account
journal_wait 30 GET /launcher/assemblies-manifest || fail "the page never booted"
wait_for 200 page_says "view sign-in" || fail "the page shows no sign-in view"
shot_settled 1-sign-in

# --- 2. sign in: the login field, Tab to the password, Enter submits the form
click "$LOGIN_FIELD_X" "$LOGIN_FIELD_Y"
type_text "demo"
xdotool key Tab
type_text "tarnvel-demo"
xdotool key Return
journal_wait 20 POST /api/v1/launcher/auth/login || fail "the sign-in was not sent"
journal_wait 20 GET /launcher/assemblies-manifest 2 || fail "no server list after sign-in"
journal_wait 5 GET /api/v1/minecraft/status || fail "no live player counts asked for"
wait_for 200 page_says "view main" || fail "the page did not go on to the main view"
# The server cards' pictures arrive after the view: wait for them so the picture shows them.
for server in survival creative skyblock; do
  journal_wait 20 GET "/files/images/servers/$server.png" || fail "no picture asked for $server"
done
shot_settled 2-servers "$scratch/window-1-sign-in.png"

# --- 3. Play: the install runs and the progress card shows it. The game jar trickles in
# (a byte every 5 ms, some 15 s), so the install lasts long enough to be seen.
python3 - "$DEMO_BASE_URL" <<'EOF'
import json, sys, urllib.request
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
fault = {"path": "/files/assemblies/survival/versions/fabric-1.20.1/client.jar",
         "kind": "trickle", "intervalMs": 5}
opener.open(urllib.request.Request(sys.argv[1] + "/__control/fault", method="POST",
                                   data=json.dumps(fault).encode()), timeout=5).close()
EOF
click "$PLAY_X" "$PLAY_Y"
wait_for 200 in_log "install_assembly" || fail "Play did not start the install"
journal_wait 10 GET /files/assemblies/survival/versions/fabric-1.20.1/client.jar ||
  fail "the install never asked for the game jar"
# The debug console paints the install's lines while it runs (its text area is not one
# flat colour), then is closed as a window manager would, out of the way of main.
wait_for 100 sh -c 'xdotool search --name "Debug Console\$" >/dev/null' || fail "no debug console"
console_id=$(xdotool search --name "Debug Console\$" | head -n 1)
console_lines() {
  import -window "$console_id" "$scratch/console.png" 2>/dev/null &&
    awk "BEGIN { exit !($(convert "$scratch/console.png" -crop 700x240+30+190 \
      -format "%[fx:standard_deviation]" info: 2>/dev/null || echo 0) > 0.03) }"
}
wait_for 150 console_lines || fail "the debug console stays blank during the install"
cp "$scratch/console.png" "$out/real-window-debug-console-install.png"
! in_log "install_assembly ok" || fail "the debug console painted only after the install"
python3 "$here/close_x_window.py" "$console_id"
shot_changed 3-progress "$scratch/window-2-servers.png"

# --- 4. the game runs: its lines reach launcher.log and "main" is hidden
wait_for 600 in_log "[minecraft.stdout]" || fail "the game printed nothing to launcher.log"
journal_wait 0 POST /api/v1/integrations/auth/signin || fail "no GML sign-in before the launch"
wait_for 100 unmapped || fail "main stayed visible while the game runs ($(map_state))"
shot 4-game-running

# --- 5. the game ends by itself and "main" comes back
wait_for 300 in_log "minecraft process finished" || fail "the game did not end"
wait_for 100 mapped || fail "main did not come back after the game ($(map_state))"
# Right away, before it had time to catch up: the started card has had its time. Each
# frame of the first moments shows either the page's plain ground (the view is covered
# until the page has drawn afresh) or the page at rest, never the card of the past.
for i in 1 2 3 4 5 6; do
  import -window "$main_id" "$scratch/back-$i.png" 2>/dev/null || true
  sleep 0.25
done
shot_settled 5-back
plain_ground() {
  awk "BEGIN { exit !($(convert "$1[620x200+230+18]" -format "%[fx:standard_deviation < 0.01 && mean < 0.06]" info: 2>/dev/null || echo 0) == 1) }"
}
# The picture kept is the first in which the page shows.
cp "$scratch/back-6.png" "$out/real-window-6-back-current.png"
for i in 6 5 4 3 2 1; do
  plain_ground "$scratch/back-$i.png" || cp "$scratch/back-$i.png" "$out/real-window-6-back-current.png"
done
for i in 1 2 3 4 5 6; do
  plain_ground "$scratch/back-$i.png" && continue
  stale=$(toast_area_change "$scratch/back-$i.png" "$scratch/window-5-back.png")
  [ "$stale" -lt 2000 ] || {
    cp "$scratch/back-$i.png" "$out/real-window-6-back-stale.png"
    fail "the window came back showing a stale card (frame $i: $stale pixels differ from at rest)"
  }
done

# --- 6. the title bar's close button ends the launcher
click "$CLOSE_X" "$CLOSE_Y"
status=0
for _ in $(seq 100); do
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$launcher_pid" 2>/dev/null; then fail "the launcher is still running after close"; fi
wait "$launcher_pid" || status=$?
launcher_pid=
[ "$status" -eq 0 ] || fail "the launcher ended with status $status"
if grep -qiE "segmentation fault|aborted|terminate called|AddressSanitizer" "$stdout"; then
  fail "the launcher did not end cleanly"
fi
echo "real-window play passed; screenshots in $out"
