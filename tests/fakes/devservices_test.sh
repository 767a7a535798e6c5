#!/usr/bin/env bash
# merolin-devservices as curl sees it: every route answers, the newest package
# is listed first and downloads byte for byte, end of input and SIGTERM stop it
# cleanly, and what keeps it from serving is refused with status 2.
#
# usage: devservices_test.sh DEVSERVICES
set -euo pipefail
devservices=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/merolin-devservices.XXXXXX")
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [[ -f "$work/server.log" ]] && tail -n 20 "$work/server.log" >&2
  exit 1
}

# Loopback only, whatever proxy the environment names.
fetch() { curl -sS --noproxy '*' "$@"; }

# start ARGS...: runs it with stdin and stdout on pipes and reads its address
# into $base. The pid is kept apart: bash unsets DEV_PID once it reaps it.
start() {
  coproc DEV { exec "$devservices" "$@" 2>>"$work/server.log"; }
  pid=$DEV_PID
  local line
  IFS= read -r -t 10 line <&"${DEV[0]}" || fail "no address line from: $*"
  [[ "$line" =~ ^devservices:\ (http://127\.0\.0\.1:([0-9]+))$ ]] || fail "unexpected line: $line"
  base=${BASH_REMATCH[1]}
  port=${BASH_REMATCH[2]}
  [[ "$port" -ne 0 ]] || fail "listening on port 0"
}

expect_exit() {
  local expected=$1 status=0
  wait "$pid" || status=$?
  pid=""
  [[ $status -eq $expected ]] || fail "exit status $status, expected $expected"
}

# Odd sizes over a megabyte, so the download takes several writes.
head -c 1234567 /dev/urandom >"$work/old.zip"
head -c 1048583 /dev/urandom >"$work/new.zip"

start --port 0 --package "$work/old.zip" --hash old-1 --package "$work/new.zip" --hash new.2

[[ $(fetch -I -o /dev/null -w '%{http_code}' "$base/ping") == 200 ]] || fail "HEAD /ping"
[[ $(fetch -o /dev/null -w '%{http_code}' "$base/ping") == 200 ]] || fail "GET /ping"

fetch -D "$work/manifest.head" -o "$work/manifest.json" "$base/manifest.json"
expected='{"versions":['
expected+="{\"hash\":\"new.2\",\"size\":1048583,\"url\":\"$base/packages/new.2.zip\"},"
expected+="{\"hash\":\"old-1\",\"size\":1234567,\"url\":\"$base/packages/old-1.zip\"}]}"
[[ $(<"$work/manifest.json") == "$expected" ]] || fail "manifest: $(<"$work/manifest.json")"
grep -qi '^content-type: application/json' "$work/manifest.head" || fail "manifest content type"

fetch -o "$work/got.zip" "$base/packages/new.2.zip"
cmp "$work/new.zip" "$work/got.zip" || fail "the package differs from its file"
fetch -r 1000000- -o "$work/tail.zip" "$base/packages/new.2.zip"
tail -c +1000001 "$work/new.zip" | cmp - "$work/tail.zip" || fail "a resumed download differs"

[[ $(fetch "$base/api/versions/auditStatus?version=1.2.3") == '{"data":false}' ]] ||
  fail "audit status out of review"

# The port is taken by the running one.
status=0
"$devservices" --port "$port" </dev/null 2>"$work/busy.err" >/dev/null || status=$?
[[ $status -eq 2 ]] || fail "a port in use gave status $status"
grep -q "127.0.0.1:$port" "$work/busy.err" || fail "no clear message for a port in use"

input=${DEV[1]}
exec {input}>&-
expect_exit 0

status=0
"$devservices" --package "$work/none.zip" --hash x </dev/null 2>"$work/missing.err" || status=$?
[[ $status -eq 2 ]] || fail "a missing package gave status $status"
grep -q "none.zip" "$work/missing.err" || fail "no clear message for a missing package"

start --in-review
[[ $(fetch "$base/manifest.json") == '{"versions":[]}' ]] || fail "manifest without packages"
[[ $(fetch "$base/api/versions/auditStatus?version=1.2.3") == '{"data":true}' ]] ||
  fail "audit status in review"
kill -TERM "$pid"
expect_exit 0

echo "devservices: ok"
