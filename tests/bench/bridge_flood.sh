#!/usr/bin/env bash
# The headless player's bridge under a flood of page messages, against the
# dev services: prints per second what was sent and answered and the
# player's resident memory. Figures only; nothing here passes or fails on
# time.
#
# Usage (from the repository root, after a build):
#   tests/bench/bridge_flood.sh [RATE [SECONDS [BUILD_DIR]]]   (10000 60 build/default)
set -euo pipefail
rate=${1:-10000}
seconds=${2:-60}
build=$(realpath "${3:-build/default}")
here=$(dirname "$(realpath "$0")")
source "$here/../integration/player_env.sh"
player_env "$build/player/merolin-player" "$build/tests/fakes/merolin-devservices" \
  "$build/player/assets" "$(mktemp -d)/flood"
node "$here/bridge_flood.mjs" "$rate" "$seconds" "$player" --data-dir "$work/data" \
  --assets-dir "$work/assets" --settings "$work/settings.json"
