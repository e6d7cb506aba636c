#!/usr/bin/env bash
# Starts the real launcher on a private X server against the fake network, with a stored
# account so the page restores it, and checks that the window shows the main view: the
# Play button's green is where the layout puts it. Leaves a screenshot in OUT_DIR.
#
#   launcher_main_view.sh LAUNCHER FAKE_NETWORK OUT_DIR
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  exe=$(realpath "$1")
  net=$(realpath "$2")
  out=$(realpath -m "$3")
  mkdir -p "$out"
  exec "$(dirname "$0")/under_x.sh" "$0" --inside "$exe" "$net" "$out"
fi

exe=$2
net=$3
out=$4
scratch=$(mktemp -d)
log="$out/launcher-main-view.log"
shot="$out/launcher-main-view.png"
rm -f "$log" "$shot"
pids=()
cleanup() {
  local status=$? command=$BASH_COMMAND
  # A command that stops the script on its own (set -e) is reported like any failure.
  if [ "$status" -ne 0 ] && [ -z "${failed:-}" ]; then
    echo "FAIL: the test stopped (status $status) at: $command" >&2
    tail -n 60 "$log" >&2 || true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  failed=1
  echo "FAIL: $*" >&2
  echo "--- launcher output" >&2
  tail -n 60 "$log" >&2 || true
  exit 1
}
# The session runner stops the test with SIGTERM once its limit has passed or the display
# has ended, after saying which.
trap 'fail "stopped by the session runner"' TERM

"$net" --port 0 --ready-file "$scratch/ready" --data "$scratch" >/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$scratch/ready" ] && break; sleep 0.1; done
url=$(cat "$scratch/ready" 2>/dev/null) || fail "the fake network did not start"

# A stored account in the plain form older launchers wrote, so no keyring is needed.
mkdir -p "$HOME/.tarnvel_launcher"
cat >"$HOME/.tarnvel_launcher/session.json" <<JSON
{"accessToken":"stored-token","refreshToken":null,"expiresAtUnix":4102444800,"login":"player"}
JSON
cat >"$HOME/.tarnvel_launcher/profile.json" <<JSON
{"id":1,"uuid":"00000000-0000-4000-8000-000000000001","nickname":"player","email":"player@example.test","roleId":1,"roleName":"Player","roleColor":"#a0a0a0","money":250,"donateRoles":[]}
JSON

export LAUNCHER_LOGIN_URL="$url/api/v1/launcher/auth/login"
export LAUNCHER_REGISTER_URL="$url/auth/register"
export LAUNCHER_ME_URL="$url/api/v1/launcher/auth/me"
export LAUNCHER_HWID_URL="$url/api/v1/launcher/hwid"
export GML_SIGNIN_URL="$url/api/v1/integrations/auth/signin"
export NEWS_LIST_URL="$url/api/v1/news"
export ASSEMBLIES_MANIFEST_URL="$url/launcher/assemblies-manifest"
export OPTIONAL_MODS_URL="$url/api/v1/launcher/optional-mods"
export LAUNCHER_API_BASE_URL="$url"

# Xvfb has no GPU: WebKit's composited layers (the animated pages) do not reach the X
# screen there, so the picture is taken without compositing.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
"$exe" >"$log" 2>&1 &
pids+=($!)

journal() {
  node -e 'fetch(process.argv[1]).then((r) => r.text()).then((t) => process.stdout.write(t))' \
    "$url/__control/journal" 2>/dev/null || true
}

# The page asks for the servers and their statuses once it has restored the account.
for _ in $(seq 150); do
  journal | grep -q '/api/v1/minecraft/status' && break
  sleep 0.2
done
journal | grep -q '/api/v1/minecraft/status' || fail "the page never asked for the servers"

# A search that meets a window going away as it looks stops with an X error: asked again.
main_id=
for _ in $(seq 10); do
  main_id=$(xdotool search --name '^Tarnvel Launcher$' 2>/dev/null | head -n 1) && break
  sleep 0.1
done
[ -n "$main_id" ] || fail "no main window"
geometry=$(xwininfo -id "$main_id")
left=$(echo "$geometry" | awk '/Absolute upper-left X/ {print $4}')
top=$(echo "$geometry" | awk '/Absolute upper-left Y/ {print $4}')

# The entry animation and the fonts settle, then the picture.
sleep 2.5
/usr/bin/import -window root "$shot"
[ -s "$shot" ] || fail "no screenshot"

# The Play button sits at the bottom of the side panel, right of the middle: its green
# (#2be06f to #45ebb9) must be there, and nowhere in the sign-in view.
green=0
for point in "860 440" "900 440" "940 440" "860 470" "900 470" "940 470" "880 520" "920 520"; do
  set -- $point
  pixel=$(/usr/bin/convert "$shot" -format "%[fx:int(255*p{$(( left + $1 )),$(( top + $2 ))}.r)] %[fx:int(255*p{$(( left + $1 )),$(( top + $2 ))}.g)] %[fx:int(255*p{$(( left + $1 )),$(( top + $2 ))}.b)]" info:)
  read -r r g b <<<"$pixel"
  if [ "$g" -gt 180 ] && [ "$r" -lt 110 ]; then green=$((green + 1)); fi
done
[ "$green" -ge 2 ] || fail "no Play button in the window (screenshot $shot)"
echo "main view shown in the launcher window; screenshot $shot"
