#!/usr/bin/env bash
# The speech-synthesis connection broken off mid-utterance, at a random point
# of the audio, through one headless player: the service closes it normally
# or resets it inside a frame (MODE close, the two in turn), or stops sending
# and holds it open (MODE stall). Each broken utterance must be answered
# with 201 (no speech to upload) after the mouth is reset, with the failure
# in the error log, and within a bound (a stall must end by the client's own
# timeout); the next utterance on the same player must then be spoken whole
# and uploaded. The player must never crash. Prints a tally.
#
# usage: synthesis_cut.sh PLAYER DEVSERVICES ASSETS WORK [ROUNDS] [MODE]
set -euo pipefail
source "$(dirname "$0")/player_env.sh"
rounds=${5:-20}
mode=${6:-close}
[[ $mode == close || $mode == stall ]] || { echo "MODE is close or stall, not $mode" >&2; exit 2; }
player=$1
work=$4
rm -rf "$work"
mkdir -p "$work"
# How long a broken utterance may take to be answered: it is never more than
# the utterance itself, a few seconds.
bound=30

# Request 2i+1 is broken at a random point, request 2i+2 goes through.
faults=()
for ((i = 0; i < rounds; i++)); do
  kind=$mode
  [[ $mode == close ]] && ((i % 2)) && kind="cut"
  faults+=("$kind@$((RANDOM % 100))%" -)
done
list=$(IFS=,; echo "${faults[*]}")
start_devservices "$2" "$3" "$work" --synthesis-faults "$list"
trap 'stop_player; stop_devservices' EXIT

coproc PLAYER {
  exec "$player" --headless --data-dir "$work/data" --assets-dir "$work/assets" \
    --settings "$work/settings.json" 2>>"$work/player.log" 7>&-
}
pid=$PLAYER_PID
expect_match ':load http://127.0.0.1:*'
expect_line "window.merolin.call('ua=' + navigator.userAgent)"
echo '{"method":"NativeSetConfig","tts":{"appid":"merolin-dev","Authorization":"'"$kTtsToken"'"}}' \
  >&"${PLAYER[1]}"

# say ID TEXT: asks for TEXT and reads the player's lines up to the answer,
# which must come within $bound seconds; leaves its code and URL in $code and
# $url, and whether the mouth was reset before it in $reset.
say() {
  local id=$1 line deadline=$((SECONDS + bound))
  echo '{"method":"NativeTalkTts","id":'"$id"',"text":"'"$2"'","isOpenMouthType":true,'\
'"speedRatio":1,"pitchRatio":1}' >&"${PLAYER[1]}"
  reset=false code="" url=""
  # Mouth shapes come every frame while anything plays: the bound is on the
  # whole wait, not on each line.
  while ((SECONDS < deadline)) && IFS= read -r -t $((deadline - SECONDS)) line <&"${PLAYER[0]}"; do
    case $line in
      'if(window.NativeMouthType)window.NativeMouthType("[]")') reset=true ;;
      'if(window.NativeMouthType)window.NativeMouthType("[{'*) ;;
      window.NativeTalkTts$id\(*)
        [[ $line =~ \\\"code\\\":([0-9]+),\\\"url\\\":\\\"([^\\]*)\\\" ]] || fail "answer: $line"
        code=${BASH_REMATCH[1]} url=${BASH_REMATCH[2]}
        return 0
        ;;
      *) fail "unexpected line: $line" ;;
    esac
  done
  kill -0 "$pid" 2>/dev/null || fail "request $id: the player died"
  fail "request $id: no answer within ${bound} s: the utterance hangs"
}

errors() { grep -c '\[error\]' "$work/player.log" || true; }
# The log is written by a thread of its own: the line may land a little
# after the answer the page already has.
logged_since() {
  local _
  for _ in $(seq 200); do
    (($(errors) > $1)) && return 0
    sleep 0.05
  done
  return 1
}

declare -A tally=()
for ((i = 0; i < rounds; i++)); do
  fault=${faults[2 * i]}
  logged=$(errors)
  say $((2 * i + 1)) "Hello, nice to meet you."
  [[ $code == 201 ]] || fail "round $i, $fault: answered $code, not 201"
  $reset || fail "round $i, $fault: the mouth was not reset before the answer"
  logged_since "$logged" || fail "round $i, $fault: nothing in the error log"
  tally[${fault%@*}]=$((${tally[${fault%@*}]:-0} + 1))

  say $((2 * i + 2)) "Yes."
  [[ $code == 200 && -n $url ]] || fail "round $i: after $fault the next utterance answered $code"
  curl -sf -o "$work/uploaded.wav" "$url" || fail "round $i: the answer's address serves nothing"
  spoken=$(ls -t "$work"/spoken/*.pcm | head -n 1)
  cmp -s <(tail -c +45 "$work/uploaded.wav") "$spoken" ||
    fail "round $i: the upload after $fault is not what the service said"
  tally[recovered]=$((${tally[recovered]:-0} + 1))
done
quit_player
summary=$(for k in close cut stall; do if [[ -n ${tally[$k]:-} ]]; then echo "$k ${tally[$k]}"; fi; done |
  paste -sd, | sed 's/,/, /g')
echo "synthesis $mode: $rounds utterances broken mid-stream ($summary), all answered 201;" \
  "${tally[recovered]} next utterances spoken whole on the same player; no crash, no hang"
