#!/usr/bin/env bash
# SIGINT and SIGTERM end the player through its orderly quit: exit code 0 and
# the closing log line.
set -euo pipefail
player=$1
data=$2

# The end of its input would quit the player too: hold the input open.
input=$(mktemp -u)
mkfifo "$input"
exec 3<>"$input"
trap 'exec 3>&-; rm -f "$input"' EXIT

for signal in INT TERM; do
  log=$(mktemp)
  "$player" --headless --data-dir "$data" <"$input" 2>"$log" &
  pid=$!
  for _ in $(seq 100); do
    grep -q "headless as" "$log" && break
    sleep 0.05
  done
  kill -s "$signal" "$pid"
  status=0
  wait "$pid" || status=$?
  if [[ $status -ne 0 ]] || ! grep -q "SIG$signal received, quitting" "$log" ||
     ! grep -q "stopped after" "$log"; then
    echo "SIG$signal: exit $status" >&2
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
done
