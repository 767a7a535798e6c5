#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own, or of
# a sibling layer. The layers, top to bottom:
#   player -> app -> speech -> webview, update, webserver, ui -> upload, share -> bridge -> net
#   -> framework -> platform
# `services` (interfaces the platforms implement) may be named by any layer
# above platform; the plugin library sees only platform. Tests are exempt.
set -euo pipefail
cd "$(dirname "$0")/.."

# The rank of a layer; siblings share one and may not include each other.
rank() {
  case $1 in
    player) echo 10 ;;
    app) echo 9 ;;
    speech) echo 8 ;;
    webview | update | webserver | ui) echo 7 ;;
    upload | share) echo 6 ;;
    bridge) echo 5 ;;
    net) echo 4 ;;
    framework) echo 3 ;;
    services) echo 2 ;;
    platform) echo 1 ;;
    plugin | merolin) echo 0 ;; # merolin/ holds the generated version header
    *) echo "" ;;
  esac
}

# The layer a file belongs to, from its path.
layer_of() {
  case $1 in
    player/*) echo player ;;
    plugin/*) echo plugin ;;
    # A platform's implementations of the service interfaces live with it.
    src/platform/gtk/* | src/platform/android/*) echo platform-backend ;;
    src/*)
      local rest=${1#src/}
      echo "${rest%%/*}"
      ;;
  esac
}

allowed() {
  local from=$1 to=$2
  [[ $from == "$to" ]] && return 0
  local rt
  rt=$(rank "$to")
  [[ -n $rt ]] || return 0 # not one of ours (a third-party header)
  [[ $to == merolin ]] && return 0
  case $from in
    plugin) [[ $to == platform ]] ;;
    platform) return 1 ;;
    platform-backend) [[ $to == platform || $to == services ]] ;;
    *) [[ $to != services || $(rank "$from") -gt 2 ]] && [[ $(rank "$from") -gt $rt ]] ;;
  esac
}

status=0
while IFS= read -r file; do
  from=$(layer_of "$file")
  [[ -n $from ]] || continue
  while IFS=: read -r line include; do
    target=${include#*\"}
    target=${target%\"*}
    [[ $target == */* ]] || continue # a neighbour in the same directory
    to=${target%%/*}
    if ! allowed "$from" "$to"; then
      echo "$file:$line: $from includes $target ($to)" >&2
      status=1
    fi
  done < <(grep -n '^#include "' "$file" || true)
done < <(git ls-files --cached --others --exclude-standard 'src/*.h' 'src/*.cpp' 'player/*.h' 'player/*.cpp' 'plugin/*.h' 'plugin/*.cpp')
if [[ $status -ne 0 ]]; then
  echo "includes against the layers (see the list above)" >&2
fi
exit $status
