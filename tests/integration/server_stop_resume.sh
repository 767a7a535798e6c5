#!/usr/bin/env bash
# The local web server stopped under a running player, as a phone stops a
# backgrounded app's, ROUNDS times (20 unless given), each at a random
# moment after the last reload: the next resume finds no answer within its
# second, starts the server again on a new address and loads the page there
# (no NativeResume on that path), and the page then works: its address
# answers and a bridge call is answered. Prints the tally.
#
# usage: server_stop_resume.sh PLAYER DEVSERVICES ASSETS WORK [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/player_env.sh"
player_env "$@"
rounds=${5:-20}

coproc PLAYER {
  exec "$player" --headless --data-dir "$work/data" --assets-dir "$work/assets" \
    --settings "$work/settings.json" --platform LinuxPlayer 2>>"$work/player.log" 7>&-
}
pid=$PLAYER_PID
send() { echo "$1" >&"${PLAYER[1]}"; }
probe="window.merolin.call('ua=' + navigator.userAgent)"

# The ":load" line of the page's next load, and its address.
next_load() {
  local line
  IFS= read -r -t 20 line <&"${PLAYER[0]}" || fail "no page load"
  [[ $line == ':load http://127.0.0.1:'* ]] || fail "got: $line; expected a page load"
  address=${line#:load }
  expect_line "$probe"
}

next_load
for _ in $(seq 600); do
  grep -q 'start-up finished' "$work/player.log" && break
  sleep 0.05
done
restarted=0 answered=0
for round in $(seq "$rounds"); do
  before=$address
  sleep "0.$((RANDOM % 400))"
  send ':stopserver'
  send ':pause'
  expect_line 'if(window.NativePause)window.NativePause()'
  send ':resume'
  next_load
  [[ $address != "$before" ]] || fail "round $round: the page came back on the old address"
  curl -fsS -m 5 -o /dev/null "$address" || fail "round $round: the new address $address does not answer"
  restarted=$((restarted + 1))
  send "{\"method\":\"NativeGetVersion\",\"id\":$round}"
  expect_match "window.NativeGetVersion$round(*)"
  answered=$((answered + 1))
done
send ':quit'
exec {PLAYER[1]}>&-
status=0
wait "$pid" || status=$?
pid=""
[[ $status -eq 0 ]] || fail "exit status $status"
[[ $(grep -c 'server ok,execute native resume' "$work/data/logs/merolin.log") -eq $rounds ]] ||
  fail "not every resume restarted the server"
echo "server stopped $rounds times: restarted and reloaded $restarted, bridge answered $answered, lost 0"
