#!/usr/bin/env bash
# Fails when a credential the tests used shows up where nobody should read it.
#
# usage: scripts/secrets-audit.sh BUILD_DIR    (after `ctest` in BUILD_DIR)
#
# The tests put the markers of tests/support/secret_markers.h in every
# credential slot; the build lists them in BUILD_DIR/tests/secret_markers.txt.
# Scanned: Testing/Temporary/LastTest*.log (every test's stdout and stderr as
# ctest kept them), and under BUILD_DIR/tests every log (*.log: the players'
# logs/merolin.log and the stderr the scripts keep, player.log, dev.log, the
# Java VM's hs_err_*.log), every captured stdout or stderr (*.out, *.err) and
# every crash report (whatever lies in a crashreports/ folder). Not scanned:
# what a test keeps of a wire or a store on purpose, which is meant to carry a
# credential: the audio the fakes dump (*.pcm), the WAV files, the
# preferences database (it keeps the push token), the headless player's
# stdout when a script keeps it (the page's side of the bridge, see allowed).
#
# Unit tests log to stderr from info on; with MEROLIN_TEST_LOG_LEVEL=debug in
# ctest's environment their debug lines reach LastTest.log too (the players'
# logs/merolin.log keep every level anyway):
#   MEROLIN_TEST_LOG_LEVEL=debug ctest --preset default && scripts/secrets-audit.sh build/default
#
# Prints each hit as FILE:LINE: and the text around it, the marker masked,
# and exits 1; exits 0 when nothing leaked, 2 when there is nothing to scan.
set -euo pipefail

build=${1:?usage: secrets-audit.sh BUILD_DIR}
markers=$build/tests/secret_markers.txt
[[ -s $markers ]] || { echo "secrets-audit: no $markers (configure the build)" >&2; exit 2; }
shopt -s nullglob
runs=("$build"/Testing/Temporary/LastTest*.log)
((${#runs[@]})) || { echo "secrets-audit: no test run in $build (run ctest)" >&2; exit 2; }

# Files that may hold a marker, as "GLOB|why" (the glob a path below
# BUILD_DIR). Everything else that is scanned must hold none.
allowed=(
  # The headless player's stdout is the page's side of the bridge: the login
  # answers and the push token event carry credentials to the page by design.
  "tests/integration/console-protocol/piped.out|the headless player's stdout, the page's side"
)

files=("${runs[@]}")
if [[ -d $build/tests ]]; then
  while IFS= read -r -d '' file; do files+=("$file"); done < <(
    find "$build/tests" -path '*/CMakeFiles' -prune -o -type f \
      \( -name '*.log' -o -name '*.out' -o -name '*.err' -o -path '*/crashreports/*' \) \
      -print0)
fi

scanned=()
for file in "${files[@]}"; do
  relative=${file#"$build"/}
  for entry in "${allowed[@]}"; do
    # shellcheck disable=SC2053 # the allowed entries are globs
    [[ $relative == ${entry%%|*} ]] && continue 2
  done
  scanned+=("$file")
done

# grep finds the lines; awk shows each hit with 40 characters either side and
# every marker in it cut to its first three letters.
leaks=$(grep -a -n -H -F -f "$markers" -- "${scanned[@]}" 2>/dev/null |
  awk -v list="$markers" -v build="$build/" '
    BEGIN { while ((getline m < list) > 0) if (m != "") marker[++count] = m }
    {
      split($0, parts, ":"); file = parts[1]; line = parts[2]
      text = substr($0, length(file) + length(line) + 3)
      first = 0
      for (i = 1; i <= count; ++i) {
        at = index(text, marker[i])
        if (at && (!first || at < first)) first = at
      }
      start = first > 40 ? first - 40 : 1
      text = substr(text, start, 140)
      for (i = 1; i <= count; ++i) {
        while ((at = index(text, marker[i])) > 0)
          text = substr(text, 1, at - 1) substr(marker[i], 1, 3) "***" \
                 substr(text, at + length(marker[i]))
      }
      if (index(file, build) == 1) file = substr(file, length(build) + 1)
      print file ":" line ": " (start > 1 ? "…" : "") text
    }') || true

if [[ -n $leaks ]]; then
  echo "secrets-audit: credential markers in what the tests left behind:" >&2
  printf '%s\n' "$leaks" >&2
  echo "secrets-audit: $(wc -l <<<"$leaks") line(s) in ${#scanned[@]} files scanned" >&2
  exit 1
fi
echo "secrets-audit: no credential marker in ${#scanned[@]} files ($(wc -l <"$markers") markers)"
