#!/usr/bin/env bash
# Makes assets/lipsync/female.json, the lip-sync profile of the built-in
# female voice: espeak-ng speaks each mouth shape's sound in its female
# Japanese voice, whose kana give clean, steady vowels, and
# merolin-lipsync-profile turns the recordings into the profile.
#   scripts/make-lipsync-profile.sh [build dir]   (default build/default)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
voice=ja+f3

if ! command -v espeak-ng >/dev/null; then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get install -y -q espeak-ng >/dev/null
fi
cmake --build "$build" --target merolin-lipsync-profile >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
declare -A sounds=([A]=あー [I]=いー [U]=うー [E]=えー [O]=おー [N]=ん)
args=()
for shape in A I U E O N; do
  espeak-ng -v "$voice" -w "$work/$shape.wav" "${sounds[$shape]}"
  args+=("$shape=$work/$shape.wav")
done
mkdir -p "$root/assets/lipsync"
"$build/src/platform/audio/merolin-lipsync-profile" "${args[@]}" >"$root/assets/lipsync/female.json"
echo "wrote assets/lipsync/female.json"
