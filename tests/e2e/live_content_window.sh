#!/usr/bin/env bash
# Live content in the desktop window under a virtual display: a page from a
# dev server on this machine talks to the bridge, also after it has loaded
# itself again; a page from a build directory is loaded once more after a
# burst of edits.
#
# usage: live_content_window.sh PLAYER DEVSERVICES ASSETS WORK
set -euo pipefail
source "$(dirname "$0")/../integration/player_env.sh"
source "$(dirname "$0")/../integration/dev_server.sh"
player_env "$@"
pid=""
trap 'stop_player; stop_devservices; stop_dev_server' EXIT

fail() {
  echo "FAIL: $*" >&2
  grep -v -i progress "$work/player.log" | tail -n 30 >&2
  exit 1
}

# await_count TEXT N: the player's log has at least N lines with TEXT.
await_count() {
  local _
  for _ in $(seq 400); do
    (($(grep -cF -- "$1" "$work/player.log" || true) >= $2)) && return
    sleep 0.05
  done
  fail "fewer than $2 lines with: $1"
}

# window DATA ARGS...: the player in a window on DATA, as $pid, with a log of its own.
window() {
  local data=$1
  shift
  : >"$work/player.log"
  "$player" --log-level debug --data-dir "$data" --assets-dir "$work/assets" \
    --settings "$work/settings.json" "$@" </dev/null 2>>"$work/player.log" 7>&- &
  pid=$!
}

# Each page load posts the user agent through the bridge.
posted='CallFromJS[ua='

mkdir -p "$work/served"
# Loads itself once more, as a page does after a sign-in or a hot update.
echo '<script>if(!sessionStorage.once){sessionStorage.once=1;location.reload()}</script>' \
  >"$work/served/index.html"
start_dev_server "$work/served"

window "$work/live" --content-url "http://127.0.0.1:$web_port/"
await_count "$posted" 2
await_count 'start-up finished' 1
quit_player
[[ $(grep -cE '"GET / HTTP/1.1" (200|304)' "$work/web.log") -ge 2 ]] || fail "the page did not load itself again"

mkdir -p "$work/site/js"
echo '<p>one</p>' >"$work/site/index.html"
window "$work/dir" --content-dir "$work/site"
await_count "$posted" 1
await_count 'start-up finished' 1
for i in 1 2 3 4 5; do
  echo "<p>$i</p>" >"$work/site/index.html"
  echo "let a = $i" >"$work/site/js/app.js"
  sleep 0.05 # a build writing its output over a few frames
done
await_count "$posted" 2
sleep 2
(($(grep -cF -- "$posted" "$work/player.log") == 2)) || fail "more than one load after the edits"
quit_player
echo "live content in the window: ok"
