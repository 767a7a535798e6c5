#!/usr/bin/env bash
# The start-up content update killed with SIGKILL at moments spread over its
# whole run: first the installation of the built-in package (copy, unpack,
# configuration), then the download of a newer package (download, unpack
# beside the content, swap), then right after every step of the swap itself,
# then updates to hostile packages that fail and fall back to the installed
# content. After every kill the data directory may be unfinished but never
# lies: a config.txt that the next start will not redo describes content that
# is there in full, and once the next start has settled what the kill left,
# an update never leaves anything but whole content that matches config.txt.
# The next start always finishes. Hostile packages, a wrong size and a far
# plain-http address leave the installed content as it was.
#
# usage: crash_safety.sh BUILD_DIR DRIVER
set -euo pipefail
build=$1
driver=$2
rounds=${CRASH_SAFETY_ROUNDS:-20}

# The native unzip plugin stays where its build puts it.
# The driver's loader finds the plugin in the build tree's lib/.
[[ -f "$build/lib/libquillon.so" ]] || { echo "FAIL: no libquillon.so in $build/lib" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/merolin-crash-safety.XXXXXX")
server_pid=""
run_pid=""
cleanup() {
  if [[ -n "$run_pid" ]]; then kill -KILL "$run_pid" 2>/dev/null || true; fi
  if [[ -n "$server_pid" ]]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [[ -f "$work/last.log" ]]; then
    echo "--- last driver run ---" >&2
    tail -n 30 "$work/last.log" >&2
  fi
  exit 1
}

fixtures=$work/fixtures
served=$work/served
assets=$work/assets
data=$work/data
mkdir -p "$fixtures" "$served" "$assets"

# Two deterministic front-end packages of the same shape, different bytes.
python3 - "$fixtures" <<'EOF'
import random, sys, zipfile
out = sys.argv[1]
for name, seed in (("pkgA", 1), ("pkgB", 2)):
    rng = random.Random(seed)
    files = [("index.html", f"<!doctype html><title>{name}</title>\n".encode())]
    for i in range(200):
        size = rng.randrange(8_000, 40_000)
        # Half random, half text: a realistic mix for the inflater.
        body = rng.randbytes(size // 2) + (f"{name} line {i}\n" * (size // 32)).encode()
        files.append((f"assets/d{i % 12}/f{i:03}.bin", body))
    files.insert(100, ("hash.txt", name.encode()))
    with zipfile.ZipFile(f"{out}/{name}.zip", "w", zipfile.ZIP_DEFLATED) as archive:
        for path, body in files:
            info = zipfile.ZipInfo(path, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            archive.writestr(info, body)
EOF
# Hostile packages, each otherwise a whole front-end as large as the good ones
# (so the fallback takes as long to reach): an entry that climbs out, an
# absolute entry, a stored entry whose bytes fail their CRC, and an archive cut
# in half.
python3 - "$fixtures" "$work/abs-escape.txt" <<'EOF'
import random, sys, zipfile
out, absolute = sys.argv[1:]
def package(name, extra=(), stored=False):
    rng = random.Random(name)
    with zipfile.ZipFile(f"{out}/{name}.zip", "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("index.html", f"<!doctype html><title>{name}</title>\n")
        archive.writestr("hash.txt", name)
        for i in range(100):
            archive.writestr(f"assets/f{i:03}.bin", rng.randbytes(30_000))
        for path, body in extra:
            archive.writestr(zipfile.ZipInfo(path), body)
        if stored:
            archive.writestr(zipfile.ZipInfo("stored.bin"), b"CRC-MARKER" * 1000)
package("badSlip", [("../escape.txt", "out")])
package("badAbsolute", [(absolute, "out")])
package("badCrc", stored=True)
data = bytearray(open(f"{out}/badCrc.zip", "rb").read())
data[data.index(b"CRC-MARKER")] ^= 0xff
open(f"{out}/badCrc.zip", "wb").write(bytes(data))
package("badTruncated", [("padding.bin", "x" * 20000)])
whole = open(f"{out}/badTruncated.zip", "rb").read()
open(f"{out}/badTruncated.zip", "wb").write(whole[: len(whole) // 2])
EOF
hostile=(badSlip badAbsolute badCrc badTruncated)
for package in pkgA pkgB "${hostile[@]}"; do
  cp "$fixtures/$package.zip" "$served/pkg-$package.zip"
done
echo '{"versions":[]}' >"$served/manifest.json"

# The package download is paced so that kills can land inside it too.
coproc SERVER { exec "$driver" --serve "$served" --drip-bytes 1048576 --drip-ms 5 2>"$work/server.log"; }
server_pid=$SERVER_PID # set by coproc
IFS= read -r -t 10 base <&"${SERVER[0]}" || fail "the server printed no address"
[[ "$base" == http://127.0.0.1:* ]] || fail "unexpected server address: $base"

# manifest HASH: the manifest names that package first.
manifest() {
  local size
  size=$(stat -c %s "$fixtures/$1.zip")
  printf '{"versions":[{"hash":"%s","size":%s,"url":"%s/pkg-%s.zip"}]}' \
    "$1" "$size" "$base" "$1" >"$served/manifest.json.new"
  mv "$served/manifest.json.new" "$served/manifest.json"
}

# manifest_entry HASH SIZE URL: the manifest names exactly that.
manifest_entry() {
  printf '{"versions":[{"hash":"%s","size":%s,"url":"%s"}]}' "$1" "$2" "$3" \
    >"$served/manifest.json.new"
  mv "$served/manifest.json.new" "$served/manifest.json"
}

# builtin HASH BUILD: the app's built-in files carry that package and build.
builtin() {
  cp "$fixtures/$1.zip" "$assets/package.zip"
  printf '{"configUrl":"%s/manifest.json","devType":"dev","buildNum":%s,"clientHash":"%s","apiBaseURL":"http://127.0.0.1/"}' \
    "$base" "$2" "$1" >"$assets/config.txt"
}

# check MODE EXPECTED_HASH: prints the state the data directory is in.
#   killed:   a config.txt the next start keeps (current build, the manifest's
#             hash) must describe complete content; anything else may be
#             unfinished because the next start redoes it.
#   finished: config.txt is current, names EXPECTED_HASH, content complete.
#   recovered: after the next start settled the kill: nothing of a swap is
#             left, and a current config.txt describes complete content;
#             unless EXPECTED_HASH is "-", config.txt must be current.
check() {
  python3 - "$1" "$2" "$data" "$assets/config.txt" "$fixtures" <<'EOF'
import json, os, sys, zipfile, zlib
mode, expected, data, builtin_path, fixtures = sys.argv[1:]
builtin = json.load(open(builtin_path))
content = os.path.join(data, "webserver")
config_path = os.path.join(data, "config.txt")

def bad(why):
    print(f"inconsistent: {why}")
    sys.exit(1)

def missing_from(package):
    with zipfile.ZipFile(os.path.join(fixtures, package + ".zip")) as archive:
        for info in archive.infolist():
            path = os.path.join(content, info.filename)
            if not os.path.isfile(path):
                return f"{info.filename} is missing"
            if os.path.getsize(path) != info.file_size:
                return f"{info.filename} has {os.path.getsize(path)} bytes, not {info.file_size}"
            with open(path, "rb") as f:
                if zlib.crc32(f.read()) != info.CRC:
                    return f"{info.filename} has other bytes than {package}'s"
    return None

def where():
    # A rough name for the moment the run was stopped at.
    names = set(os.listdir(content)) if os.path.isdir(content) else set()
    if os.path.exists(os.path.join(data, "config.txt.next")):
        return "swapping"
    if os.path.isdir(os.path.join(data, "webserver.staging")):
        return "staging"
    if not os.path.exists(config_path):
        if not names:
            return "install:before-copy"
        if "package.zip.tmp" in names:
            return "install:copying"
        if "package.zip" in names:
            return "install:unpacking"
        return "install:unpacked-no-config"
    return None

config = None
if os.path.exists(config_path):
    try:
        config = json.load(open(config_path))
        for field in ("configUrl", "devType", "buildNum", "clientHash", "apiBaseURL"):
            config[field]
    except Exception as error:
        bad(f"config.txt does not parse: {error}: {open(config_path, 'rb').read()[:200]!r}")

if mode == "recovered":
    left = [n for n in ("webserver.staging", "webserver.old", "config.txt.next")
            if os.path.exists(os.path.join(data, n))]
    if left:
        bad(f"left after the next start settled: {left}")
    if config is None or config["buildNum"] != builtin["buildNum"]:
        if expected != "-":
            bad("an update lost config.txt or its build")
        print("redo-install")
        sys.exit(0)
    why = missing_from(config["clientHash"])
    hash_file = os.path.join(content, "hash.txt")
    got = open(hash_file).read() if os.path.exists(hash_file) else "(none)"
    if why or got != config["clientHash"]:
        bad(f"settled with config.txt naming {config['clientHash']} over content {got}: {why}")
    print("whole")
    sys.exit(0)

if mode == "finished":
    if config is None:
        bad("no config.txt after a finished run")
    if config["buildNum"] != builtin["buildNum"]:
        bad(f"config.txt has build {config['buildNum']}, the app {builtin['buildNum']}")
    if config["clientHash"] != expected:
        bad(f"config.txt names {config['clientHash']}, expected {expected}")
    hash_file = os.path.join(content, "hash.txt")
    got = open(hash_file).read() if os.path.exists(hash_file) else "(none)"
    if got != config["clientHash"]:
        bad(f"content is {got}, config.txt names {config['clientHash']}")
    why = missing_from(expected)
    if why:
        bad(f"finished with incomplete {expected}: {why}")
    print("finished")
    sys.exit(0)

state = where()
if config is None:
    print(state)
    sys.exit(0)
kept = config["buildNum"] == builtin["buildNum"] and config["clientHash"] == expected
if not kept:
    if state is None:
        state = ("update:config-" + config["clientHash"]
                 if config["buildNum"] == builtin["buildNum"] else "install:old-config")
        if config["buildNum"] == builtin["buildNum"] and os.path.exists(
                os.path.join(content, expected)):
            state = "update:replaced-or-unpacking"
    print(state)
    sys.exit(0)
why = missing_from(config["clientHash"])
if why:
    bad(f"config.txt names {config['clientHash']} (build {config['buildNum']}) but {why}")
print("settled")
EOF
}

# Milliseconds since the epoch.
now_ms() {
  local t
  t=$(date +%s%N)
  echo $((t / 1000000))
}

# A sleep without a process: waits on a pipe nothing is ever written to.
exec {never}<> <(:)
pause_ms() {
  read -r -t "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))" -u "$never" || true
}

# start: runs the driver in the background and waits for it to begin the
# update; its later output is read from fd $run_out.
fifo=$work/driver.out
mkfifo "$fifo"
start() {
  "$driver" --data-dir "$data" --assets-dir "$assets" "$@" >"$fifo" 2>"$work/last.log" &
  run_pid=$!
  exec {run_out}<"$fifo"
  local line
  IFS= read -r -t 20 -u "$run_out" line || fail "the driver did not start"
  [[ "$line" == "update: started" ]] || fail "the driver printed '$line' first"
}
stop_reading() { exec {run_out}<&-; }

# A whole run, to its end; checks its answer and the state it leaves.
# Leaves the update's time in milliseconds, start-up excluded, in $run_ms.
finish() {
  local expected=$1 out="" begun status=0
  start
  begun=$(now_ms)
  IFS= read -r -t 60 -u "$run_out" out || true
  run_ms=$(($(now_ms) - begun))
  stop_reading
  wait "$run_pid" || status=$?
  run_pid=""
  ((status == 0)) || fail "the run after the kill ended with $status: $out"
  [[ "$out" == "update: ok $expected" ]] || fail "the run printed '$out', expected 'update: ok $expected'"
  check finished "$expected" >/dev/null || fail "after a finished run: $(check finished "$expected")"
}

declare -A seen=()
# kill_rounds PREPARE PHASE SPAN_MS: each round PREPARE sets up the built-in
# files and the manifest and names the package the round should end with in
# $expected; the driver is started and killed at a moment in the round's own
# stratum of 0..SPAN_MS, the state is checked, then a run goes to the end.
# The data directory carries over from round to round.
kill_rounds() {
  local prepare=$1 phase=$2 span=$3 i delay state status
  for ((i = 0; i < rounds; i++)); do
    "$prepare" "$i"
    delay=$(((span * i + RANDOM % (span / rounds + 1) * rounds) / rounds))
    start
    pause_ms "$delay"
    kill -KILL "$run_pid" 2>/dev/null || true
    stop_reading
    status=0
    wait "$run_pid" 2>/dev/null || status=$?
    run_pid=""
    if ((status == 137)); then
      state=$(check killed "$expected") ||
        fail "$phase: after the kill at ${delay} ms (round $i, expecting $expected): $state"
      settled "$phase" "at ${delay} ms (round $i)"
    else
      state="ended-before-kill"
    fi
    seen[$state]=$((${seen[$state]:-0} + 1))
    finish "$expected"
  done
}

# settled PHASE WHEN: what the next start makes of the kill is whole; after
# the installation phase config.txt is never lost.
settled() {
  local strict="-" result
  [[ $1 == install ]] || strict=$expected
  "$driver" --data-dir "$data" --recover 2>>"$work/last.log" || fail "$1: recovery failed"
  result=$(check recovered "$strict") || fail "$1: after the kill $2, settled: $result"
}

# swap_rounds: each round updates to the other package and is killed right
# after one of the swap's steps, each step in turn.
swap_steps=(staged journalled "moved aside" "moved in" configured)
swap_rounds() {
  local i step line status
  for ((i = 0; i < rounds; i++)); do
    step=${swap_steps[i % ${#swap_steps[@]}]}
    update_round "$i"
    start --swap-pause "$step"
    line=""
    while IFS= read -r -t 30 -u "$run_out" line; do
      [[ "$line" == "swap: $step" ]] && break
    done
    [[ "$line" == "swap: $step" ]] || fail "swap: the run never reached '$step' (last: $line)"
    kill -KILL "$run_pid" 2>/dev/null || true
    stop_reading
    status=0
    wait "$run_pid" 2>/dev/null || status=$?
    run_pid=""
    ((status == 137)) || fail "swap: the run ended with $status before the kill after '$step'"
    check killed "$expected" >/dev/null || fail "swap: after '$step': $(check killed "$expected")"
    settled swap "after '$step'"
    seen[$step]=$((${seen[$step]:-0} + 1))
    finish "$expected"
  done
}
summary() { for k in "${!seen[@]}"; do echo "$k=${seen[$k]}"; done | sort | paste -sd' '; }

# Installation: every round ships a new build, alternating packages; the
# manifest names the built-in package, so nothing is downloaded.
build_num=1
expected=pkgA
install_round() {
  ((build_num += 1))
  expected=pkgA
  (($1 % 2 == 0)) && expected=pkgB
  builtin "$expected" "$build_num"
  manifest "$expected"
}
builtin pkgA "$build_num"
manifest pkgA
finish pkgA
# Measured the way the rounds run: a changed build over an installed one.
install_round 1
finish "$expected"
install_ms=$run_ms
kill_rounds install_round install $((install_ms + 2))
install_summary=$(summary)
seen=()

# Update: the build stays, the manifest alternates between the packages, so
# every round downloads and replaces what is installed.
update_round() {
  expected=pkgB
  (($1 % 2 == 1)) && expected=pkgA
  manifest "$expected"
}
((build_num += 1))
builtin pkgA "$build_num"
manifest pkgA
finish pkgA
manifest pkgB
finish pkgB
update_ms=$run_ms
manifest pkgA
finish pkgA
kill_rounds update_round update $((update_ms + 2))
update_summary=$(summary)
seen=()

swap_rounds
swap_summary=$(summary | tr ' ' ',')
seen=()

# Hostile packages, a wrong size and a far plain-http address: each update
# fails, the installed content stays as it was, and the next start with a
# good manifest updates.
installed=$expected
fell_back() {
  finish "$installed"
  grep -q "the update did not complete" "$work/last.log" || fail "$1: no fallback logged"
}
for package in "${hostile[@]}"; do
  manifest "$package"
  fell_back "$package"
done
manifest_entry pkgB $(($(stat -c %s "$fixtures/pkgB.zip") + 1)) "$base/pkg-pkgB.zip"
fell_back "wrong size"
manifest_entry pkgB "$(stat -c %s "$fixtures/pkgB.zip")" "http://cdn.example/pkg-pkgB.zip"
fell_back "plain http"
[[ ! -e "$data/escape.txt" && ! -e "$work/abs-escape.txt" ]] || fail "a hostile entry was written"
other=pkgB
[[ $installed == pkgB ]] && other=pkgA
manifest "$other"
finish "$other"
installed=$other

# The fallback killed at moments spread over it.
fallback_round() {
  expected=$installed
  manifest "${hostile[$1 % ${#hostile[@]}]}"
}
fallback_round 0
finish "$installed"
fallback_ms=$run_ms
kill_rounds fallback_round fallback $((fallback_ms + 2))
fallback_summary=$(summary)

# The server ends when its standard input closes.
server_in=${SERVER[1]}
exec {server_in}>&-
wait "$server_pid" 2>/dev/null || true
server_pid=""
echo "crash safety: ok; install: ${rounds} kills over ${install_ms} ms: ${install_summary}; update: ${rounds} kills over ${update_ms} ms: ${update_summary}; swap: ${rounds} kills: ${swap_summary}; fallback: ${rounds} kills over ${fallback_ms} ms: ${fallback_summary}"
