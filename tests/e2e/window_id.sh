# Sourced by the window tests: the first window whose title matches the pattern $1, or
# nothing. xdotool stops with an X error when a window it listed is gone before it looks at
# it (GTK makes and drops helper windows while the launcher starts): such a search is asked
# again rather than ending a script that runs under `set -e`.
window_id() {
  local ids _
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    if ids=$(xdotool search --name "$1" 2>/dev/null); then
      echo "${ids%%$'\n'*}"
      return 0
    fi
    sleep 0.1
  done
}
