#!/usr/bin/env bash
# One play in the real launcher window, driven like a person with xdotool against the
# demo network: sign in, see the servers, press Play, see the progress card, the test
# game starts (its lines reach launcher.log), "main" hides while it runs and comes back
# when it ends, then the close button ends the launcher cleanly. A screenshot of each
# step lands in OUT_DIR as real-window-*.png.
#
#   real_window_play.sh LAUNCHER FAKE_NETWORK GAME_JAR AGENT_JAR OUT_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

. "$here/real_window_lib.sh"
real_window_enter 255 "$0" "$@"

log="$HOME/.tarnvel_launcher/launcher.log"
stdout="$out/real-window-launcher.stdout"
find "$out" -maxdepth 1 -name 'real-window-*.png' ! -name 'real-window-scale-*' -delete
rm -f "$stdout"

. "$root/tools/demo-data/demo_network.sh"
launcher_pid=
finish() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  demo_network_stop
}
trap 'stopped_by_error $? "$BASH_COMMAND"; finish' EXIT

java=$(demo_java)
demo_network_start "$fake_network" "$scratch/network" "$game_jar" "$agent_jar" "$HOME" "$java" ||
  fail "the demo network did not start"
# The debug switch on: Play shows the debug console, which must paint during the install.
sed -i 's/"debugConsoleEnabled": false/"debugConsoleEnabled": true/' "$HOME/.tarnvel_launcher/settings.json"
# The game stays up long enough to see the window hidden, then ends by itself.
export TARNVEL_TEST_GAME_STAY_MS=4000 TARNVEL_TEST_GAME_EXIT=0

"$exe" >"$stdout" 2>&1 &
launcher_pid=$!

wait_for 300 window_shown "^Tarnvel Launcher\$" || fail "no main window"
main_id=$(window_id "^Tarnvel Launcher\$")
[ -n "$main_id" ] || fail "no main window"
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
wait_for 100 window_shown "Debug Console\$" || fail "no debug console"
console_id=$(window_id "Debug Console\$")
[ -n "$console_id" ] || fail "no debug console"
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
