#!/usr/bin/env bash
# The real launcher window under Xvfb against the demo network with a real-size assembly
# (4,000 extra small files), in one launcher process: Play cold, Play warm, then Play warm
# again with the debug switch turned on in the settings; then the same warm install
# through the test bridge host. Prints, per Play, click -> install_assembly answer,
# answer -> launch_minecraft call (the page's gap), click -> game started and the CPU
# seconds of the launcher and its web processes. The warm and debug figures are medians
# over WARM_PLAYS + 1 and WARM_PLAYS Plays (3 unless set). The page counts, over every
# Play, the times the card went back to an older record and the Plays after which a card
# stayed on screen 3 s after the window came back; the bench times the back end's last
# install record to the page taking it. The launcher's resident memory after the first
# warm Play and after the last, and the heap in use after each Play, show whether
# repeated Plays add up.
#
#   window_bench.sh BUILD_DIR [EXTRA_FILES]
#
# LAUNCHER=path plays another launcher build; WINDOW_BENCH_PY=path another driver in the
# same set-up (one that imports window_bench.py to look closer at a Play).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

if [ "${1:-}" != "--inside" ]; then
  build=$(realpath "${1:?usage: $0 BUILD_DIR [EXTRA_FILES]}")
  extra=${2:-4000}
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnvel-window-bench-XXXXXX")
  [ -n "${WINDOW_BENCH_KEEP:-}" ] || trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/home"
  mkdir -m 700 "$scratch/runtime"
  export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
  export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
  export XDG_CACHE_HOME="$scratch/home/.cache" TARNVEL_EPHEMERAL_WEB_DATA=1
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  printf '%s' "window-bench" >"$scratch/keyring-password"
  # A display, bus and keyring of its own, all ended with the bench (tools/session-runner).
  status=0
  python3 "$root/tools/session-runner/session_runner.py" --display \
    --keyring-password-file "$scratch/keyring-password" --seconds 1500 --name window_bench \
    ${WINDOW_BENCH_FAILURE_SHOT:+--shot "$WINDOW_BENCH_FAILURE_SHOT"} -- \
    "$0" --inside "$build" "$extra" "$scratch" || status=$?
  exit $status
fi

build=$2 extra=$3 scratch=$4
. "$root/tools/demo-data/demo_network.sh"
trap demo_network_stop EXIT
java=$(demo_java)
export DEMO_EXTRA_FILES=$extra
demo_network_start "$build/tools/fake-network/fake-network" "$scratch/network" \
  "$build/tests/fixtures/java/test-game.jar" "$build/tests/fixtures/java/test-agent.jar" \
  "$HOME" "$java" >/dev/null
export TARNVEL_TEST_GAME_STAY_MS=1500 TARNVEL_TEST_GAME_EXIT=0
# The page counts what the card showed (web/src/app/benchProbe.ts).
export TARNVEL_BENCH_PROBE=1
python3 "${WINDOW_BENCH_PY:-$here/window_bench.py}" --launcher "${LAUNCHER:-$build/tarnvel-launcher}" \
  --bridge-host "$build/tarnvel-bridge-host" --scratch "$scratch" \
  --warm-plays "${WARM_PLAYS:-3}"
