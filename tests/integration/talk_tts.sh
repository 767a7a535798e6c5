#!/usr/bin/env bash
# A spoken text end to end through the headless player: the page configures
# the synthesis service and asks for a text with mouth shapes; the dev
# services' synthesis peer speaks it over wss://; what the player plays goes
# into a WAV file. The whole utterance plays as the peer sent it, mouth shapes
# come while it plays, and the answer's address holds the WAV of it.
#
# usage: talk_tts.sh PLAYER DEVSERVICES ASSETS WORK NODE
set -euo pipefail
node=$5
source "$(dirname "$0")/player_env.sh"
player_env "$1" "$2" "$3" "$4"

coproc PLAYER {
  exec "$player" --headless --data-dir "$work/data" --assets-dir "$work/assets" \
    --settings "$work/settings.json" --audio-out "$work/played.wav" 2>>"$work/player.log" 7>&-
}
pid=$PLAYER_PID
expect_match ':load http://127.0.0.1:*'
expect_line "window.merolin.call('ua=' + navigator.userAgent)"

{
  echo '{"method":"NativeSetConfig","tts":{"appid":"merolin-dev","Authorization":"'"$kTtsToken"'"}}'
  echo '{"method":"NativeTalkTts","id":7,"text":"Hello, nice to meet you.","isOpenMouthType":true}'
} >&"${PLAYER[1]}"

# Mouth shapes every frame until the speech ends with a reset, then the answer.
moving=0 reset=false answer=""
while IFS= read -r -t 30 line <&"${PLAYER[0]}"; do
  case $line in
    'if(window.NativeMouthType)window.NativeMouthType("[]")') reset=true ;;
    'if(window.NativeMouthType)window.NativeMouthType("[{'*)
      $reset && fail "a mouth shape after the reset"
      [[ $line =~ weight\\\":0\.[0-9]*[1-9] ]] && moving=$((moving + 1))
      ;;
    window.NativeTalkTts7\(*)
      answer=$line
      break
      ;;
    *) fail "unexpected line: $line" ;;
  esac
done
[[ -n $answer ]] || fail "no answer to NativeTalkTts"
$reset || fail "no reset of the mouth before the answer"
((moving >= 10)) || fail "only $moving mouth shapes with an open mouth"
[[ $answer =~ \\\"code\\\":200,\\\"url\\\":\\\"(http://[^\\]*)\\\" ]] || fail "answer: $answer"
curl -sf -o "$work/uploaded.wav" "${BASH_REMATCH[1]}" || fail "the answer's address serves nothing"

# The sink's file is complete once the player has closed it.
quit_player
spoken=("$work"/spoken/*.pcm)
[[ ${#spoken[@]} -eq 1 && -f ${spoken[0]} ]] || fail "the peer spoke ${#spoken[@]} utterances"
"$node" "$(dirname "$0")/speech_wav.mjs" "${spoken[0]}" "$work/played.wav" "$work/uploaded.wav" ||
  fail "what played or was uploaded is not what the peer sent"
! grep -q "$kTtsToken" "$work/player.log" "$work/data/logs/merolin.log" || fail "the token reached a log"
echo "talk tts: ok ($moving open-mouth shapes)"
