#!/usr/bin/env bash
# A recognition end to end through the headless player: its microphone hears
# a WAV of espeak-ng speech, the dev services' recognition peer hears what it
# sends over wss:// and answers by the voice in it. The page sees the text
# grow and gets the address of a WAV that is exactly what was captured and
# sent, at real-time pace. A peer that vanishes mid-utterance ends the session
# with 202 and leaves the microphone free.
#
# usage: record_asr.sh PLAYER DEVSERVICES ASSETS WORK NODE
set -euo pipefail
node=$5
here=$(dirname "$0")
source "$here/player_env.sh"
player_env "$1" "$2" "$3" "$4"

espeak-ng -v en-us+f3 -w "$work/speech.wav" "Hello, this is a recognition test."
"$node" "$here/recording_wav.mjs" make "$work/speech.wav" "$work/mic.wav"

# start SETTINGS: the player, its microphone hearing mic.wav from the start
# at every recording.
start() {
  coproc PLAYER {
    exec "$player" --headless --data-dir "$work/data" --assets-dir "$work/assets" \
      --settings "$1" --mic-in "$work/mic.wav" 2>>"$work/player.log" 7>&-
  }
  pid=$PLAYER_PID
  expect_match ':load http://127.0.0.1:*'
  expect_line "window.merolin.call('ua=' + navigator.userAgent)"
  echo '{"method":"NativeSetConfig","asr":{"appid":"merolin-dev","secretId":"'"$kAsrSecretId"'","secretKey":"'"$kAsrSecretKey"'","delayTime":800}}' >&"${PLAYER[1]}"
}

# next_answer METHOD ID: the answer's line, after any intermediate text of
# that request (counted in $grew, checked to grow).
next_answer() {
  local line previous=""
  grew=0
  while IFS= read -r -t 30 line <&"${PLAYER[0]}"; do
    case $line in
      'if(window.NativeRecordAsrContent)window.NativeRecordAsrContent("{\"id\":'"$2"',\"text\":\"'*)
        [[ ${#line} -gt ${#previous} ]] || fail "the text did not grow: $line"
        previous=$line
        grew=$((grew + 1))
        ;;
      "window.$1$2("*)
        answer=$line
        return
        ;;
      *) fail "unexpected line: $line" ;;
    esac
  done
  fail "no answer to $1 $2"
}

start "$work/settings.json"
echo '{"method":"NativeRecordAsrCreate","id":5,"maxDuration":10,"vadTime":0.8,"realTimeGet":1}' >&"${PLAYER[1]}"
next_answer NativeRecordAsrCreate 5
intermediate=$grew
((intermediate >= 5)) || fail "only $intermediate intermediate texts"
pattern='\\"code\\":200,\\"url\\":\\"(http://[^\\]*)\\",\\"text\\":\\"(hello[^\\]*)\\"'
[[ $answer =~ $pattern ]] || fail "answer: $answer"
text=${BASH_REMATCH[2]}
curl -sf -o "$work/uploaded.wav" "${BASH_REMATCH[1]}" || fail "the answer's address serves nothing"
heard=("$work"/heard/*.pcm)
[[ ${#heard[@]} -eq 1 && -f ${heard[0]} ]] || fail "the peer heard ${#heard[@]} connections"
"$node" "$here/recording_wav.mjs" check "$work/mic.wav" "${heard[0]}" "${heard[0]%.pcm}.arrivals" \
  "$work/uploaded.wav" || fail "what was uploaded is not what was captured and sent"
quit_player

# The peer cuts the connection after half a second of audio.
mkdir -p "$work/vanish"
start_devservices "$2" "$3" "$work/vanish" --recognition-vanish-after 500
start "$work/vanish/settings.json"
echo '{"method":"NativeRecordAsrCreate","id":6,"maxDuration":10,"vadTime":0.8,"realTimeGet":0}' >&"${PLAYER[1]}"
next_answer NativeRecordAsrCreate 6
((grew == 0)) || fail "intermediate text without realTimeGet"
[[ $answer == 'window.NativeRecordAsrCreate6("{\"code\":202,\"url\":\"\",\"text\":\"\"}")' ]] ||
  fail "after the peer vanished: $answer"
# The microphone is free again: a simple recording starts.
echo '{"method":"NativeSimpleRecordStart","id":7}' >&"${PLAYER[1]}"
expect_line 'window.NativeSimpleRecordStart7("{\"code\":200}")'
echo '{"method":"NativeSimpleRecordStop","id":8,"isCancel":true}' >&"${PLAYER[1]}"
expect_line 'window.NativeSimpleRecordStop8("{\"code\":204,\"url\":\"\"}")'
quit_player
! grep -q -e "$kAsrSecretKey" -e "$kAsrSecretId" "$work/player.log" "$work/data/logs/merolin.log" ||
  fail "the recognition credentials reached a log"
echo "record asr: ok ($intermediate intermediate texts, heard \"$text\")"
