#!/usr/bin/env bash
# The page's storage writes killed with SIGKILL, ROUNDS times (20 unless
# given), each at a random moment of a stream of NativeStorageSet calls: a
# counter, and a 2 KB value that carries its number at both ends. After
# every kill the next start opens the store and finds each key whole and at
# least at its last acknowledged write (never an older one, never one that
# was not sent). Prints the tally.
#
# usage: storage_kill.sh PLAYER DEVSERVICES ASSETS WORK [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/player_env.sh"
player_env "$@"
rounds=${5:-20}
data=$work/data
filler=$(printf 'x%.0s' $(seq 2000))

start() {
  coproc PLAYER {
    exec "$player" --headless --data-dir "$data" --assets-dir "$work/assets" \
      --settings "$work/settings.json" 2>>"$work/player.log" 7>&-
  }
  pid=$PLAYER_PID
  # Copies of the pipes that a background writer can use and that outlive
  # the coprocess, whose own bash drops when it ends.
  exec {to}>&"${PLAYER[1]}" {from}<&"${PLAYER[0]}"
  expect_match ':load http://127.0.0.1:*'
  expect_line "window.merolin.call('ua=' + navigator.userAgent)"
}

# Call ids: 1 and 2 read back, 10 + 2i writes counter i, 11 + 2i value i.
acked_n=0 acked_b=0 sent=0 ahead=0
for round in $(seq "$rounds"); do
  start
  echo '{"method":"NativeStorageGet","id":1,"key":"n"}' >&"$to"
  echo '{"method":"NativeStorageGet","id":2,"key":"b"}' >&"$to"
  IFS= read -r -t 20 line <&"$from" || fail "round $round: no counter"
  [[ $line =~ ^window\.NativeStorageGet1\(\"([0-9]*)\"\)$ ]] || fail "round $round: counter read as $line"
  n=${BASH_REMATCH[1]:-0}
  IFS= read -r -t 20 line <&"$from" || fail "round $round: no value"
  if [[ $line =~ ^window\.NativeStorageGet2\(\"(([0-9]+):x{2000}:([0-9]+))?\"\)$ ]]; then
    b=${BASH_REMATCH[2]:-0}
    [[ -z ${BASH_REMATCH[1]} || ${BASH_REMATCH[2]} == "${BASH_REMATCH[3]}" ]] ||
      fail "round $round: a torn value: ${BASH_REMATCH[2]} ... ${BASH_REMATCH[3]}"
  else
    fail "round $round: the value read as ${line:0:120}"
  fi
  ((n >= acked_n && n <= sent)) || fail "round $round: counter $n, acknowledged $acked_n, sent $sent"
  ((b >= acked_b && b <= sent)) || fail "round $round: value $b, acknowledged $acked_b, sent $sent"
  ((n > acked_n || b > acked_b)) && ahead=$((ahead + 1))
  # The stream starts after what was found, so that a write not
  # acknowledged but kept does not count twice.
  first=$((n > b ? n + 1 : b + 1))
  last=$((first + 400))
  (
    for i in $(seq "$first" "$last"); do
      echo "{\"method\":\"NativeStorageSet\",\"id\":$((10 + 2 * i)),\"key\":\"n\",\"value\":\"$i\"}"
      echo "{\"method\":\"NativeStorageSet\",\"id\":$((11 + 2 * i)),\"key\":\"b\",\"value\":\"$i:$filler:$i\"}"
    done
  ) >&"$to" 2>/dev/null &
  writer=$!
  sleep "0.$((RANDOM % 500))"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  kill "$writer" 2>/dev/null || true
  wait "$writer" 2>/dev/null || true
  sent=$last
  # What the player answered before it died.
  while IFS= read -r line <&"$from"; do
    [[ $line =~ ^if\(window\.NativeStorageSet([0-9]+)\) ]] || continue
    id=${BASH_REMATCH[1]}
    if ((id % 2 == 0)); then acked_n=$(((id - 10) / 2)); else acked_b=$(((id - 11) / 2)); fi
  done
  exec {to}>&- {from}<&-
  pid=""
done
echo "storage writes killed $rounds times: every acknowledged write kept (last counter $acked_n," \
  "value $acked_b), no torn value, $ahead starts found a write the kill left unacknowledged"
