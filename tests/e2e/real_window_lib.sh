# Sourced by the real-window tests (real_window_play.sh, real_window_scale.sh): the private
# display, D-Bus session and keyring they run in, and the helpers that drive the launcher
# window and look at it like a person. A test begins with
#
#   . "$here/real_window_lib.sh"
#   real_window_enter SECONDS "$0" "$@"
#
# which runs the script again inside the session (for at most SECONDS, which leaves the
# test's CTest limit room for the report) and returns there with exe, fake_network,
# game_jar, agent_jar, out and scratch set. The helpers read log, stdout, main_id and
# launcher_pid, which the test sets.

# Where a person clicks, in the window's own pixels (the page is 1080 x 680): the sign-in
# view's login field, the main view's Play button and the title bar's close button.
LOGIN_FIELD_X=785 LOGIN_FIELD_Y=347
PLAY_X=824 PLAY_Y=452
CLOSE_X=1051 CLOSE_Y=29

real_window_enter() {
  local seconds=$1 script=$2
  shift 2
  if [ "${1:-}" = "--inside" ]; then
    exe=$2 fake_network=$3 game_jar=$4 agent_jar=$5 out=$6 scratch=$7
    # The session runner stops the test (its limit passed, or the display ended) with
    # SIGTERM, after saying why: the launcher's output still tells how far it got.
    trap 'fail "stopped by the session runner"' TERM
    return 0
  fi
  [ $# -eq 5 ] || { echo "usage: $script LAUNCHER FAKE_NETWORK GAME_JAR AGENT_JAR OUT_DIR" >&2; exit 2; }
  local args=() a status=0 root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  for a in "$1" "$2" "$3" "$4"; do args+=("$(realpath "$a")"); done
  out=$(realpath -m "$5")
  mkdir -p "$out"
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnvel-real-window-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/home"
  mkdir -m 700 "$scratch/runtime"
  printf '%s' "real-window-test" >"$scratch/keyring-password"
  export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
  export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
  export XDG_CACHE_HOME="$scratch/home/.cache" TARNVEL_EPHEMERAL_WEB_DATA=1
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  local name
  name=$(basename "$script" .sh)
  python3 "$root/tools/session-runner/session_runner.py" --display \
    --keyring-password-file "$scratch/keyring-password" --seconds "$seconds" \
    --shot "$out/${name//_/-}-limit.png" --name "$name" -- \
    "$script" --inside "${args[@]}" "$out" "$scratch" || status=$?
  exit $status
}

fail() {
  trap - TERM
  failed=1
  echo "FAIL: $*" >&2
  shot "failure"
  report_tails
  exit 1
}
# The test's EXIT trap calls this first: a command that stops the script on its own (set -e)
# is reported like any failure, not left to end it without a word.
stopped_by_error() {
  local status=$1 command=$2
  [ "$status" -ne 0 ] && [ -z "${failed:-}" ] || return 0
  failed=1
  echo "FAIL: the test stopped (status $status) at: $command" >&2
  shot "failure"
  report_tails
}
report_tails() {
  echo "--- launcher output (tail)" >&2
  tail -n 60 "${stdout:-/dev/null}" >&2 || true
  echo "--- launcher.log (tail)" >&2
  tail -n 60 "${log:-/dev/null}" >&2 || true
}
shot() {
  if import -window root "$out/real-window-$1.png" 2>/dev/null; then
    echo "screenshot $out/real-window-$1.png"
  else
    echo "no screenshot $1: the display does not answer"
  fi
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
. "$(dirname "${BASH_SOURCE[0]}")/window_id.sh"
window_shown() { xdotool search --name "$1" >/dev/null 2>&1; }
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
