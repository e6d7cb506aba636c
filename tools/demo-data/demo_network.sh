# Sourced by scripts/run --demo and the real-window test: starts the standalone fake
# network on 127.0.0.1 with a freshly generated demo data set and exports the variables
# that point the launcher at it.
#
#   demo_network_start FAKE_NETWORK DATA_DIR GAME_JAR AGENT_JAR HOME JAVA
#       sets DEMO_NETWORK_PID and DEMO_BASE_URL, exports the launcher's configuration
#       (DATA_DIR/launcher.env) and writes HOME's demo settings unless it has some
#       (DEMO_EXTRA_FILES=N adds N small files to the first server's assembly)
#   demo_network_stop
#       stops the network (idempotent)

# The main class of the launch tests' test game (tests/fixtures/java/game), whose jar names
# none in its manifest.
DEMO_GAME_MAIN_CLASS=${DEMO_GAME_MAIN_CLASS:-TestGame}

demo_network_start() {
  local fake_network=$1 data=$2 game_jar=$3 agent_jar=$4 home=$5 java=$6
  local here
  here=$(dirname "${BASH_SOURCE[0]}")
  for f in "$fake_network" "$game_jar" "$agent_jar"; do
    if [ ! -e "$f" ]; then
      echo "demo: $f is missing (it is built with the tests: cmake --build --preset dev)" >&2
      return 1
    fi
  done
  mkdir -p "$data"
  rm -f "$data/ready"
  "$fake_network" --port 0 --ready-file "$data/ready" --data "$data" >"$data/network.log" 2>&1 &
  DEMO_NETWORK_PID=$!
  local _
  for _ in $(seq 100); do
    [ -s "$data/ready" ] && break
    if ! kill -0 "$DEMO_NETWORK_PID" 2>/dev/null; then
      echo "demo: the fake network did not start:" >&2
      cat "$data/network.log" >&2
      return 1
    fi
    sleep 0.1
  done
  DEMO_BASE_URL=$(head -n 1 "$data/ready")
  [ -n "$DEMO_BASE_URL" ] || { echo "demo: the fake network gave no address" >&2; return 1; }
  python3 "$here/make_demo_data.py" --out "$data" --base-url "$DEMO_BASE_URL" \
    --game-jar "$game_jar" --game-main-class "$DEMO_GAME_MAIN_CLASS" --agent-jar "$agent_jar" \
    --home "$home" --java "$java" --load ${DEMO_EXTRA_FILES:+--extra-files "$DEMO_EXTRA_FILES"} ||
    return 1
  set -a
  # shellcheck disable=SC1091
  . "$data/launcher.env"
  set +a
}

demo_network_stop() {
  if [ -n "${DEMO_NETWORK_PID:-}" ]; then
    kill "$DEMO_NETWORK_PID" 2>/dev/null || true
    wait "$DEMO_NETWORK_PID" 2>/dev/null || true
    DEMO_NETWORK_PID=
  fi
}

# The machine's OpenJDK 17 (openjdk-17-jdk-headless), else whatever java is on PATH.
demo_java() {
  local candidate
  for candidate in /usr/lib/jvm/java-17-openjdk-*/bin/java; do
    [ -x "$candidate" ] && { echo "$candidate"; return 0; }
  done
  command -v java
}
