#!/usr/bin/env bash
# The page's web process killed with SIGKILL in the desktop window, ROUNDS
# times (20 unless given), each at a random moment after the last one came
# up, so some die while their page is still loading: each crash is logged
# and the page loaded again, and after the last one the page works as on
# its first load. Prints the tally.
#
# usage: web_process_kill.sh PLAYER DEVSERVICES ASSETS WORK CMAKE [ROUNDS]
set -euo pipefail
player=$1 devservices=$2 assets=$3 work=$4 cmake=$5 rounds=${6:-20}
here=$(dirname "$0")
rm -rf "$work"
mkdir -p "$work"
source "$here/../integration/player_env.sh"
source "$here/test_page.sh"
# No second origin here: its address answers nothing.
serve_test_page "$devservices" "$assets" "$work" "$cmake" "http://127.0.0.1:9"
pid=""
trap 'stop_player; stop_devservices' EXIT

"$player" --log-level debug --data-dir "$work/data" --assets-dir "$work/assets" \
  --settings "$work/settings.json" </dev/null 2>"$work/player.log" 7>&- &
pid=$!
check_page "$(page_result 1)"

# The player's web process, once there is one other than $1 and it has
# started its threads. Its first act is to send the window its pid: one that
# dies before that makes WebKitGTK abort the whole player ("readPIDFromPeer:
# Unexpected short read from PID socket"), and on a busy machine the loading
# of its libraries alone can outlast the random wait below.
web_process() {
  local _ found
  for _ in $(seq 800); do
    found=$(pgrep -P "$pid" -f WebKitWebProcess | grep -vx "${1:-0}" | head -n 1 || true)
    if [[ -n $found ]] && (($(ls "/proc/$found/task" 2>/dev/null | wc -l) > 1)); then
      echo "$found"
      return
    fi
    sleep 0.025
  done
  fail "no web process came up after $1"
}

killed=0 mid_load=0 web=""
for round in $(seq "$rounds"); do
  web=$(web_process "$web")
  loads=$(grep -c 'msg received not json:e2e:' "$work/player.log" || true)
  sleep "0.$((RANDOM % 1000))"
  before_kill=$(grep -c 'msg received not json:e2e:' "$work/player.log" || true)
  kill -KILL "$web" || fail "round $round: the web process $web was gone before its kill"
  killed=$((killed + 1))
  # A page that had not posted its results yet died while loading.
  ((before_kill > loads)) || mid_load=$((mid_load + 1))
  for _ in $(seq 400); do
    [[ $(grep -c '遇到页面的crash了.' "$work/player.log") -ge $killed ]] && break
    sleep 0.025
  done
  [[ $(grep -c '遇到页面的crash了.' "$work/player.log") -ge $killed ]] ||
    fail "round $round: the crash was not reported"
done
# After the last crash the page comes back and works.
check_page "$(page_result $((before_kill + 1)))"
kill -0 "$pid" || fail "the player is gone"
echo "web process killed $killed times ($mid_load while its page loaded): each crash reported" \
  "and the page loaded again; the page works after the last, player alive, lost 0"
