#!/usr/bin/env bash
# The environment switch of a headless player killed with SIGKILL at moments
# spread over its span (from the message to the app closing by itself): the
# persistent configuration is then always the old one or the new one, whole,
# never missing nor cut. Prints how often each was found.
#
# usage: env_switch_kill.sh PLAYER DEVSERVICES ASSETS WORK [ROUNDS]
set -euo pipefail
source "$(dirname "$0")/player_env.sh"
rounds=${5:-20}
player_env "${@:1:4}"
data=$work/data
config=$data/config.txt

# The pid is kept apart: bash unsets PLAYER_PID as soon as it reaps the coprocess.
start() {
  coproc PLAYER {
    exec "$player" --headless --data-dir "$data" --assets-dir "$work/assets" \
      --settings "$work/settings.json" 2>>"$work/player.log" 7>&-
  }
  pid=$PLAYER_PID
  expect_match ':load http://127.0.0.1:*'
  expect_line "window.merolin.call('ua=' + navigator.userAgent)"
}

now_us() { echo $((${EPOCHREALTIME/./})); }

# Starts a player on a copy of the data the first start left, and asks it to
# switch to the QA environment once its page is up.
start_switch() {
  rm -rf "$data"
  cp -a "$work/first-start" "$data"
  start
  switch_sent=$(now_us)
  echo '{"method":"NativeSetEnv","id":1,"env":" QA "}' >&"${PLAYER[1]}"
}

# The first start installs the built-in package; its configuration is the old one.
start
quit_player
cp -a "$data" "$work/first-start"
old=$(cat "$config")
build=$(sed -nE 's/.*"buildNum":(-?[0-9]+).*/\1/p' "$work/assets/config.txt")
new=$(sed -E "s/\"buildNum\":-?[0-9]+/\"buildNum\":$build/" "$work/assets/config_qa.txt")
[[ "$old" != "$new" ]] || fail "the old and the new configuration do not differ"

# Undisturbed, the switch writes the new configuration and the app closes.
start_switch
wait "$pid" || fail "the player did not close cleanly after the switch"
pid=""
span_us=$(($(now_us) - switch_sent))
[[ "$(cat "$config")" == "$new" ]] || fail "after the switch: $(cat "$config"); expected: $new"

declare -A seen=([old]=0 [new]=0 [closed-before-kill]=0)
for ((i = 0; i < rounds; i++)); do
  # Each round its own stratum of the span, a random moment within it.
  delay_us=$(((span_us * i + RANDOM % (span_us / rounds + 1) * rounds) / rounds))
  start_switch
  sleep "$(printf '%d.%06d' $((delay_us / 1000000)) $((delay_us % 1000000)))"
  kill -KILL "$pid" 2>/dev/null || true
  status=0
  wait "$pid" 2>/dev/null || status=$?
  pid=""
  [[ -f "$config" ]] || fail "round $i, killed ${delay_us} µs after the message: config.txt is missing"
  found=$(cat "$config")
  if [[ "$found" == "$old" ]]; then
    state=old
  elif [[ "$found" == "$new" ]]; then
    state=new
  else
    fail "round $i, killed ${delay_us} µs after the message: config.txt holds: $found"
  fi
  ((status == 137)) || state=closed-before-kill
  seen[$state]=$((${seen[$state]} + 1))
done
echo "env switch killed $rounds times over ${span_us} µs: old ${seen[old]}, new ${seen[new]}," \
  "closed before the kill ${seen[closed-before-kill]}"
