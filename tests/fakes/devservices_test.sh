#!/usr/bin/env bash
# merolin-devservices as curl sees it: every route answers, the newest package
# is listed first and downloads byte for byte, the upload signing and the
# object store take what the openssl command signs (and refuse it tampered),
# end of input and SIGTERM stop it cleanly, and what keeps it from serving is
# refused with status 2.
#
# usage: devservices_test.sh DEVSERVICES SIGNING_PUBLIC_KEY_DER OPENSSL
set -euo pipefail
devservices=$1
public_key=$2
openssl=$3
source "$(dirname "$0")/../support/secret_markers.sh"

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
  IFS= read -r -t 10 line <&"${DEV[0]}" || fail "no synthesis line from: $*"
  [[ "$line" =~ ^devservices:\ synthesis\ (wss?://127\.0\.0\.1:([0-9]+))$ ]] ||
    fail "unexpected line: $line"
  synthesis=${BASH_REMATCH[1]}
  synthesis_port=${BASH_REMATCH[2]}
  IFS= read -r -t 10 line <&"${DEV[0]}" || fail "no recognition line from: $*"
  [[ "$line" =~ ^devservices:\ recognition\ (wss?://127\.0\.0\.1:([0-9]+))$ ]] ||
    fail "unexpected line: $line"
  recognition=${BASH_REMATCH[1]}
  recognition_port=${BASH_REMATCH[2]}
  IFS= read -r -t 10 line <&"${DEV[0]}" || fail "no certificate line from: $*"
  [[ "$line" =~ ^devservices:\ ca\ (/.*)$ && -f ${BASH_REMATCH[1]} ]] || fail "unexpected line: $line"
  ca=${BASH_REMATCH[1]}
}

# The status of a WebSocket opening handshake with this Authorization.
handshake() {
  local scheme=https
  [[ $synthesis == ws://* ]] && scheme=http
  # A let-in handshake leaves curl waiting on the open connection: cut short.
  fetch --max-time 2 --cacert "$ca" -o /dev/null -w '%{http_code}' -H "Authorization: $1" \
    -H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 13' \
    -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' \
    "$scheme://${synthesis#*://}/api/v1/tts/ws_binary" || true
}

# Base64 on stdin, percent-encoded as a query value.
escape_base64() {
  local value
  value=$(cat)
  value=${value//+/%2B}
  value=${value//\//%2F}
  echo "${value//=/%3D}"
}

# What the recognition service sends on a connection to its demo appid with
# this query and the signature the test's key makes of it, or the one given.
recognize() {
  local query=$1 signature=${2:-} scheme=https
  [[ $recognition == ws://* ]] && scheme=http
  if [[ -z "$signature" ]]; then
    signature=$(printf '%s' "${recognition#*://}/asr/v2/merolin-dev?$query" |
      "$openssl" dgst -sha1 -hmac "$kAsrSecretKey" -binary | "$openssl" base64 -A |
      escape_base64)
  fi
  # The frames follow the 101 as if they were its body; the service waits for
  # a closing handshake curl never answers: cut short.
  fetch --max-time 2 --cacert "$ca" -o - -H 'Connection: Upgrade' -H 'Upgrade: websocket' \
    -H 'Sec-WebSocket-Version: 13' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' \
    "$scheme://${recognition#*://}/asr/v2/merolin-dev?$query&signature=$signature" 2>/dev/null |
    tr -c '[:print:]' '.' || true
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

start --port 0 --package "$work/old.zip" --hash old-1 --package "$work/new.zip" --hash new.2 \
  --synthesis-token "$kTtsToken" --recognition-secret-id "$kAsrSecretId" \
  --recognition-secret-key "$kAsrSecretKey"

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

# The signing request: the Base64 of the RSA encryption of what it names,
# percent-encoded as a query value.
sign_url() {
  local app=$1 timestamp=$2 sign
  sign=$(printf 'appName%stimestamp%s' "$app" "$timestamp" |
    "$openssl" pkeyutl -encrypt -pubin -keyform DER -inkey "$public_key" \
      -pkeyopt rsa_padding_mode:pkcs1 | "$openssl" base64 -A | escape_base64)
  echo "$base/resource/security/sign?appName=$app&timestamp=$timestamp&sign=$sign"
}
field() { sed -n "s/.*\"$1\":\"\{0,1\}\([^\",}]*\).*/\1/p" <<<"$2"; }
hmac_hex() { printf '%b' "$2" | "$openssl" dgst -sha1 -hmac "$1" | sed 's/^.*= //'; }

now_ms=$(date +%s%3N)
[[ $(fetch -w ' %{http_code}' "$(sign_url mero-lin-qa $((now_ms - 600000)))") == \
  '{"info":"sign refused","code":"1"} 200' ]] || fail "an old timestamp was not refused"
answer=$(fetch "$(sign_url mero-lin-qa "$now_ms")")
[[ $(field code "$answer") == 0 && $(field info "$answer") == success ]] || fail "sign: $answer"
[[ $(field cdnUrl "$answer") == "$base/cdn/" ]] || fail "cdn address: $answer"
[[ $(field bucketName "$answer") == merolin-dev && $(field region "$answer") == ap-dev ]] ||
  fail "bucket: $answer"
secret_id=$(field tmpSecretId "$answer")
secret_key=$(field tmpSecretKey "$answer")
token=$(field sessionToken "$answer")

# put KEY_TIME LENGTH BODY SENT_KEY_TIME: a PUT Object signed with KEY_TIME
# over host, content-length LENGTH and the token, sending BODY and naming
# SENT_KEY_TIME in its Authorization; prints the status.
store_host="merolin-dev.cos.ap-dev.localhost:$port"
object=/dev/appupload/t.wav
put() {
  local key_time=$1 length=$2 body=$3 sign_key http_string signature
  sign_key=$(hmac_hex "$secret_key" "$key_time")
  http_string="put\n$object\n\ncontent-length=$length&host=${store_host/:/%3A}"
  http_string+="&x-cos-security-token=$token\n"
  signature=$(hmac_hex "$sign_key" "sha1\n$key_time\n$(printf '%b' "$http_string" |
    "$openssl" dgst -sha1 | sed 's/^.*= //')\n")
  local authorization="q-sign-algorithm=sha1&q-ak=$secret_id&q-sign-time=$4&q-key-time=$4"
  authorization+="&q-header-list=content-length;host;x-cos-security-token&q-url-param-list="
  authorization+="&q-signature=$signature"
  printf '%s' "$body" | fetch -X PUT --data-binary @- -D "$work/put.head" -o "$work/put.body" \
    -w '%{http_code}' -H "x-cos-security-token: $token" -H "Authorization: $authorization" \
    "http://$store_host$object"
}
now=$(date +%s)
key_time="$now;$((now + 600))"
[[ $(put "$key_time" 5 hello! "$key_time") == 403 ]] || fail "a tampered length was stored"
grep -q '<Code>SignatureDoesNotMatch</Code>' "$work/put.body" || fail "$(<"$work/put.body")"
grep -qi '^content-type: application/xml' "$work/put.head" || fail "error content type"
[[ $(put "$key_time" 5 hello "$now;$((now + 6000))") == 403 ]] || fail "a longer key time held"
grep -q '<Code>SignatureDoesNotMatch</Code>' "$work/put.body" || fail "$(<"$work/put.body")"
[[ $(put "$key_time" 5 hello "$key_time") == 200 ]] || fail "put: $(<"$work/put.body")"
grep -qi '^etag: "' "$work/put.head" || fail "no ETag"
[[ $(fetch "$base/cdn$object") == hello ]] || fail "the stored object is not served"

# The synthesis service lets in only the token it was given, over TLS from the
# test CA.
[[ $synthesis == wss://* ]] || fail "the synthesis service is not on wss://: $synthesis"
[[ $(handshake "Bearer;wrong") == 401 ]] || fail "a wrong token was let in"
[[ $(handshake "Bearer;$kTtsToken") == 101 ]] || fail "the given token was refused"

# The recognition service lets in an address signed with the given key, now.
query="engine_model_type=16k_en&expired=$((now + 864000))&needvad=1&nonce=1"
query+="&secretid=$kAsrSecretId&timestamp=$now&voice_format=1&voice_id=v-1"
[[ $recognition == wss://* ]] || fail "the recognition service is not on wss://: $recognition"
answer=$(recognize "$query")
[[ $answer == *'{"code":0,"message":"success","voice_id":"v-1"}'* ]] || fail "not let in: $answer"
answer=$(recognize "$query" "bm90IGEgc2lnbmF0dXJl")
[[ $answer == *'{"code":4002,'*'"voice_id":"v-1"}'* ]] || fail "a wrong signature: $answer"

# The ports are taken by the running one.
for taken in "--port $port" "--synthesis-port $synthesis_port" \
  "--recognition-port $recognition_port"; do
  status=0
  # shellcheck disable=SC2086 # an option and its value
  "$devservices" $taken </dev/null 2>"$work/busy.err" >/dev/null || status=$?
  [[ $status -eq 2 ]] || fail "a port in use ($taken) gave status $status"
  grep -q "127.0.0.1:${taken#* }" "$work/busy.err" || fail "no clear message for a port in use"
done

input=${DEV[1]}
exec {input}>&-
expect_exit 0

status=0
"$devservices" --package "$work/none.zip" --hash x </dev/null 2>"$work/missing.err" || status=$?
[[ $status -eq 2 ]] || fail "a missing package gave status $status"
grep -q "none.zip" "$work/missing.err" || fail "no clear message for a missing package"
status=0
"$devservices" --signing-key "$work/none.der" </dev/null 2>"$work/key.err" || status=$?
[[ $status -eq 2 ]] || fail "a missing signing key gave status $status"
grep -q "none.der" "$work/key.err" || fail "no clear message for a missing signing key"

# The fault options: every package download broken off where asked, the
# connection reset; and a fault that cannot be read refused.
for bad in "--package-reset-after x" "--package-reset-after 1 --package-stall-after 2" \
  "--synthesis-faults close" "--synthesis-faults drop@1" "--synthesis-faults cut@101%,-"; do
  status=0
  # shellcheck disable=SC2086 # options and their values
  "$devservices" $bad </dev/null 2>/dev/null >/dev/null || status=$?
  [[ $status -eq 2 ]] || fail "$bad gave status $status"
done
start --package "$work/new.zip" --hash new.2 --package-reset-after 100 --synthesis-faults close@2,-
for attempt in 1 2; do
  status=0
  fetch -o "$work/cut.zip" "$base/packages/new.2.zip" 2>/dev/null || status=$?
  [[ $status -ne 0 ]] || fail "a package download was not broken off"
  (($(stat -c %s "$work/cut.zip") <= 100)) || fail "a package download was cut past its 100 bytes"
  cmp -s "$work/cut.zip" <(head -c "$(stat -c %s "$work/cut.zip")" "$work/new.zip") ||
    fail "a broken-off download holds other bytes"
done
kill -TERM "$pid"
expect_exit 0

start --in-review --synthesis-plain
[[ $synthesis == ws://* ]] || fail "--synthesis-plain serves $synthesis"
[[ $recognition == wss://* ]] || fail "the recognition service follows --synthesis-plain"
# Without credentials on the command line, the demo page's are the ones let in.
[[ $(handshake "Bearer;merolin-dev-token") == 101 ]] || fail "the plain service refused the token"
[[ $(fetch "$base/manifest.json") == '{"versions":[]}' ]] || fail "manifest without packages"
[[ $(fetch "$base/api/versions/auditStatus?version=1.2.3") == '{"data":true}' ]] ||
  fail "audit status in review"
kill -TERM "$pid"
expect_exit 0

echo "devservices: ok"
