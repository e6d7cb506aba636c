#!/usr/bin/env bash
# The real window at real scale: the demo's first server grown by 20,000 small files and a
# game that stays up 300 ms, so the window comes back while the install's records may
# still be on their way to the page. Played cold, then warm, like a person with xdotool:
# 3 s after the window came back the toast area shows what it showed at rest before the
# Play (no progress card, no notice), and the page, counting what its card showed
# (TARNVEL_BENCH_PROBE), never went back to an older record nor showed a card again once
# the Play had ended. Screenshots land in OUT_DIR as real-window-scale-*.png.
#
#   real_window_scale.sh LAUNCHER FAKE_NETWORK GAME_JAR AGENT_JAR OUT_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

. "$here/real_window_lib.sh"
real_window_enter 350 "$0" "$@"

log="$HOME/.tarnvel_launcher/launcher.log"
stdout="$out/real-window-scale-launcher.stdout"
rm -f "$out"/real-window-scale-*.png "$stdout"

. "$root/tools/demo-data/demo_network.sh"
launcher_pid=
finish() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  demo_network_stop
}
trap 'stopped_by_error $? "$BASH_COMMAND"; finish' EXIT

# How many lines of launcher.log (or, with a third argument, of the launcher's output) hold
# the text.
count_of() {
  local n
  n=$(grep -cF -- "$1" "${2:-$log}" 2>/dev/null || true)
  echo "${n:-0}"
}
more_than() { [ "$(count_of "$1" "${3:-$log}")" -gt "$2" ]; }

java=$(demo_java)
export DEMO_EXTRA_FILES=20000
demo_network_start "$fake_network" "$scratch/network" "$game_jar" "$agent_jar" "$HOME" "$java" ||
  fail "the demo network did not start"
export TARNVEL_TEST_GAME_STAY_MS=300 TARNVEL_TEST_GAME_EXIT=0 TARNVEL_BENCH_PROBE=1
# The debug switch on: the page also mirrors its lines into the debug console, the heavier
# load under which it used to fall furthest behind.
sed -i 's/"debugConsoleEnabled": false/"debugConsoleEnabled": true/' "$HOME/.tarnvel_launcher/settings.json"

"$exe" >"$stdout" 2>&1 &
launcher_pid=$!

wait_for 300 window_shown "^Tarnvel Launcher\$" || fail "no main window"
main_id=$(window_id "^Tarnvel Launcher\$")
[ -n "$main_id" ] || fail "no main window"
wait_for 100 mapped || fail "main is not shown"

# --- sign in, then the main view at rest: the picture the toast area must come back to
wait_for 300 page_says "view sign-in" || fail "the page shows no sign-in view"
sleep 1.5
click "$LOGIN_FIELD_X" "$LOGIN_FIELD_Y"
type_text "demo"
xdotool key Tab
type_text "tarnvel-demo"
xdotool key Return
wait_for 300 page_says "view main" || fail "the page did not go on to the main view"
for server in survival creative skyblock; do
  journal_wait 20 GET "/files/images/servers/$server.png" || fail "no picture asked for $server"
done
# The sign-in notice has gone (2.5 s) before the picture at rest is taken.
sleep 3
shot_settled scale-1-at-rest
rest="$scratch/window-scale-1-at-rest.png"

# Plays once and checks the window after it came back.
play() {
  local name=$1 step=$2
  local installs started finished reports
  installs=$(count_of "install_assembly start")
  started=$(count_of "[launcher.command] launch_minecraft ok")
  finished=$(count_of "minecraft process finished")
  reports=$(count_of "[launcher.bench] totals" "$stdout")
  click "$PLAY_X" "$PLAY_Y"
  wait_for 100 more_than "install_assembly start" "$installs" ||
    fail "$name: Play did not start the install"
  # Play shows the debug console; it stays, moved clear of the toast area.
  wait_for 100 window_shown "Debug Console\$" || fail "$name: no debug console"
  xdotool windowmove "$(window_id "Debug Console\$")" 0 340
  if [ "$name" = cold ]; then
    # The card during the install, drawn at this scale.
    shot_changed "scale-$step-$name-progress" "$rest"
  fi
  wait_for 1800 more_than "[launcher.command] launch_minecraft ok" "$started" ||
    fail "$name: the game did not start"
  wait_for 300 more_than "minecraft process finished" "$finished" || fail "$name: the game did not end"
  wait_for 100 mapped || fail "$name: main did not come back after the game ($(map_state))"
  sleep 3
  local i change
  for i in 1 2 3 4 5 6; do
    import -window "$main_id" "$scratch/$name-back-$i.png" 2>/dev/null || true
    sleep 0.4
  done
  cp "$scratch/$name-back-6.png" "$out/real-window-scale-$((step + 1))-$name-back.png"
  for i in 1 2 3 4 5 6; do
    change=$(toast_area_change "$scratch/$name-back-$i.png" "$rest")
    [ "$change" -lt 2000 ] || {
      cp "$scratch/$name-back-$i.png" "$out/real-window-scale-$((step + 1))-$name-back-stale.png"
      fail "$name: 3 s after the window came back it shows a card ($change pixels differ from at rest)"
    }
  done
  # No record reached the card once the Play had ended: the page writes "progress event"
  # for each record it takes.
  local late
  late=$(awk '/\[launcher.store\] launchMinecraft resolved/ { n = 0; ended = 1; next }
              ended && /\[launcher.ui\] progress event/ { n++ }
              END { print n + 0 }' "$stdout")
  [ "$late" -eq 0 ] || fail "$name: the page took $late records of the Play after it had ended"
  # The page's own count, 3 s after the window came back.
  wait_for 100 more_than "[launcher.bench] totals" "$reports" "$stdout" ||
    fail "$name: the page reported no counts after the window came back"
}

play cold 2
play warm 4

totals=$(grep -F "[launcher.bench] totals" "$stdout" | tail -n 1)
echo "page: ${totals#*\[launcher.bench\] }"
case "$totals" in
  *"backwards=0 stale=0"*) ;;
  *) fail "the card showed the past: ${totals#*\[launcher.bench\] }" ;;
esac

# --- the debug console closed as a window manager would, then the title bar's close button
# ends the launcher
python3 "$here/close_x_window.py" "$(window_id "Debug Console\$")"
sleep 0.5
click "$CLOSE_X" "$CLOSE_Y"
for _ in $(seq 100); do
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$launcher_pid" 2>/dev/null; then fail "the launcher is still running after close"; fi
status=0
wait "$launcher_pid" || status=$?
launcher_pid=
[ "$status" -eq 0 ] || fail "the launcher ended with status $status"
echo "real-window play at scale passed; screenshots in $out"
