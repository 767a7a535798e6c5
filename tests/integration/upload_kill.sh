#!/usr/bin/env bash
# Simple recordings killed with SIGKILL, ROUNDS times (20 unless given), each
# at a random moment from the stop to just after its upload: every
# address the page was given serves a whole WAV (its RIFF and data sizes
# match what was stored), a cut upload gives the page nothing, and after the
# last kill a recording uploads as before. Prints the tally.
#
# usage: upload_kill.sh PLAYER DEVSERVICES ASSETS WORK NODE [ROUNDS]
set -euo pipefail
node=$5
rounds=${6:-20}
here=$(dirname "$0")
source "$here/player_env.sh"
player_env "$1" "$2" "$3" "$4"

espeak-ng -v en-us+f3 -w "$work/speech.wav" "An upload test."
"$node" "$here/recording_wav.mjs" make "$work/speech.wav" "$work/mic.wav"

start() {
  coproc PLAYER {
    exec "$player" --headless --data-dir "$work/data" --assets-dir "$work/assets" \
      --settings "$work/settings.json" --mic-in "$work/mic.wav" 2>>"$work/player.log" 7>&-
  }
  pid=$PLAYER_PID
  exec {to}>&"${PLAYER[1]}" {from}<&"${PLAYER[0]}"
  expect_match ':load http://127.0.0.1:*'
  expect_line "window.merolin.call('ua=' + navigator.userAgent)"
}

# whole_wav URL: what the address serves is a WAV whose sizes agree with
# its length.
whole_wav() {
  curl -fsS -m 10 -o "$work/got.wav" "$1" || fail "$1 serves nothing"
  "$node" -e '
    const b = require("fs").readFileSync(process.argv[1]);
    const ok = b.length > 44 && b.toString("latin1", 0, 4) === "RIFF" &&
      b.readUInt32LE(4) === b.length - 8 && b.toString("latin1", 36, 40) === "data" &&
      b.readUInt32LE(40) === b.length - 44;
    process.exit(ok ? 0 : 1);
  ' "$work/got.wav" || fail "$1 serves a cut or malformed WAV"
}

# record ID: a recording of about half a second, stopped for upload.
record() {
  echo "{\"method\":\"NativeSimpleRecordStart\",\"id\":$1}" >&"$to"
  expect_line "window.NativeSimpleRecordStart$1(\"{\\\"code\\\":200}\")"
  sleep 0.5
  echo "{\"method\":\"NativeSimpleRecordStop\",\"id\":$(($1 + 1))}" >&"$to"
}

given=0 cut=0
for round in $(seq "$rounds"); do
  start
  record 10
  # The stop, the signing and the upload take about a tenth of a second here.
  sleep "$(printf '0.%03d' $((RANDOM % 250)))"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  answer=""
  while IFS= read -r line <&"$from"; do
    [[ $line == 'window.NativeSimpleRecordStop11('* ]] && answer=$line
  done
  exec {to}>&- {from}<&-
  if [[ $answer =~ \\\"code\\\":200,\\\"url\\\":\\\"(http://[^\\]*)\\\" ]]; then
    whole_wav "${BASH_REMATCH[1]}"
    given=$((given + 1))
  elif [[ -z $answer ]]; then
    cut=$((cut + 1))
  else
    fail "round $round: the page was answered $answer"
  fi
done

start
record 20
IFS= read -r -t 30 answer <&"$from" || fail "no answer after the kills"
[[ $answer =~ \\\"code\\\":200,\\\"url\\\":\\\"(http://[^\\]*)\\\" ]] ||
  fail "the recording after the kills was answered $answer"
whole_wav "${BASH_REMATCH[1]}"
quit_player
echo "recordings killed $rounds times: $given answered before the kill, each address whole;" \
  "$cut cut with nothing given; the next recording uploads; lost 0"
