#!/usr/bin/env bash
# Takes the README's picture of the desktop player showing the built-in demo
# front-end: the player runs on a virtual display of its own against the dev
# services, and the screen is captured once the start-up has finished.
#
# usage: scripts/screenshot.sh [OUT.png] (default docs/screenshot.png); run
# after a build (./run.sh or cmake --build --preset default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/docs/screenshot.png}")
build=$root/build/default

if ! command -v import >/dev/null; then
  SUDO=()
  [[ $(id -u) -eq 0 ]] || SUDO=(sudo)
  "${SUDO[@]}" apt-get install -y -q imagemagick >/dev/null
fi
if [[ -z "${MEROLIN_SCREENSHOT_DISPLAY:-}" ]]; then
  MEROLIN_SCREENSHOT_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$out"
fi

source "$root/tests/integration/player_env.sh"
work=$(mktemp -d)
pid=""
cleanup() {
  stop_player
  stop_devservices
  rm -rf "$work"
}
trap cleanup EXIT
start_devservices "$build/tests/fakes/merolin-devservices" "$build/player/assets" "$work"

"$build/player/merolin-player" --data-dir "$work/data" --assets-dir "$work/assets" \
  --settings "$work/settings.json" </dev/null 2>"$work/player.log" 7>&- &
pid=$!
for _ in $(seq 300); do
  grep -q "start-up finished" "$work/player.log" && break
  sleep 0.1
done
grep -q "start-up finished" "$work/player.log" || {
  echo "screenshot: the player did not finish its start-up" >&2
  tail -n 20 "$work/player.log" >&2
  exit 1
}
# The page paints after the loading screen has gone.
sleep 1
mkdir -p "$(dirname "$out")"
import -window root "$out"
echo "screenshot: $out"
