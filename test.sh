#!/usr/bin/env bash
# Installs what is missing, checks the layers and the formatting, builds, and
# runs every test: the whole suite in the default build (its unit tests
# logging at debug level), then again under AddressSanitizer and
# ThreadSanitizer. After each run the secrets audit checks that no
# credential marker reached what the tests left behind. Then every fuzz
# target runs for 20 s. Ends with the total count.
#
#   ./test.sh                       everything
#   ./test.sh PRESET [CTEST ARGS]   one build, e.g. ./test.sh default -R quillon
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
scripts/check-layers.sh
scripts/check-format.sh

passed=0
failed=0
# Twice as many tests at once as processors, at most eight: most tests wait
# on sockets and children, but on a small machine more at once starve the
# ones that keep time (audio paced in real time, under ThreadSanitizer's
# slowdown above all).
test_jobs=$(($(nproc) * 2))
((test_jobs <= 8)) || test_jobs=8
run_suite() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  local log
  log=$(mktemp)
  local status=0
  local env=()
  [[ $preset == default ]] && env=(MEROLIN_TEST_LOG_LEVEL=debug)
  env "${env[@]}" ctest --preset "$preset" -j "$test_jobs" "$@" 2>&1 | tee "$log" || status=$?
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
  rm -f "$log"
  if [[ -z "$line" ]]; then
    echo "ctest ($preset) printed no summary" >&2
    failed=$((failed + 1))
    return
  fi
  local total fails
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  fails=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - fails))
  failed=$((failed + fails))
  [[ $status -eq 0 || $fails -gt 0 ]] || failed=$((failed + 1))
  scripts/secrets-audit.sh "build/$preset" || failed=$((failed + 1))
}

if [[ $# -gt 0 ]]; then
  run_suite "$@"
else
  run_suite default
  run_suite asan
  run_suite tsan
  scripts/fuzz.sh 20 || failed=$((failed + 1))
fi


echo "tests: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
