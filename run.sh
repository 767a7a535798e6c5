#!/usr/bin/env bash
# Installs what is missing, builds, and runs the player until Ctrl-C.
# Extra arguments go to merolin-player (try --help).
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec build/default/player/merolin-player --headless "$@"
