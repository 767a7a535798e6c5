#!/usr/bin/env bash
# Builds the fuzz preset and fuzzes each target for SECONDS (default 20), all
# targets unless some are named, on a copy of its seed corpus in a scratch
# directory: the corpus in the repository never grows. Runs as many targets
# at once as there are CPUs (FUZZ_JOBS=N for fewer; the build uses as many).
# Prints per target the executions, the final corpus and the result, and
# exits non-zero when any target crashed, timed out, ran out of memory or
# leaked; the scratch directory with the failing inputs is then kept.
#
#   scripts/fuzz.sh                    every target, 20 s each
#   scripts/fuzz.sh 120 unzip web_path two targets, 2 min each
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
if [[ $# -gt 0 ]]; then shift; fi
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "usage: $0 [SECONDS] [TARGET...]" >&2
  exit 2
fi
jobs=${FUZZ_JOBS:-$(nproc)}

# The longest input each target is given, sized to what its parser reads.
declare -A max_len=(
  [asr_results]=4096 [audio_decode]=16384 [bridge_dispatcher]=4096 [image_decode]=16384
  [jni_string]=1024 [json_record]=4096 [settings]=8192 [storage_error]=2048
  [tts_frames]=8192 [unzip]=16384 [update_records]=2048 [upload_answer]=2048
  [web_path]=512 [web_request]=4096
)
declare -A dict=(
  [asr_results]=json [bridge_dispatcher]=json [json_record]=json [settings]=json
  [update_records]=json [upload_answer]=json [storage_error]=xml [unzip]=zip
  [web_path]=http [web_request]=http
)

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=($(ls tests/fuzz/corpus))
fi
for target in "${targets[@]}"; do
  if [[ -z ${max_len[$target]:-} ]]; then
    echo "unknown fuzz target: $target (known: ${!max_len[*]})" >&2
    exit 2
  fi
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

bin=build/fuzz/tests/fuzz
# On memory when the system has it: the targets write files for every input.
if [[ -d /dev/shm ]]; then scratch_base=/dev/shm; else scratch_base=${TMPDIR:-/tmp}; fi
scratch=$(mktemp -d "$scratch_base/merolin-fuzz.XXXXXX")

run() {
  local target=$1 dir=$scratch/$1
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/tmp"
  cp tests/fuzz/corpus/"$target"/* "$dir/corpus/"
  local options=(-max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=20
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/artifacts/")
  if [[ -n ${dict[$target]:-} ]]; then options+=(-dict=tests/fuzz/"${dict[$target]}".dict); fi
  local status=0
  TMPDIR=$dir/tmp "$bin/fuzz_$target" "${options[@]}" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}

running=0
for target in "${targets[@]}"; do
  if [[ ! -x $bin/fuzz_$target ]]; then
    echo "fuzz_$target was not built (is its library configured?)" >&2
    exit 2
  fi
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
  run "$target" &
  running=$((running + 1))
done
wait

failed=0
printf '%-18s %12s %8s %10s  %s\n' target executions corpus bytes result
for target in "${targets[@]}"; do
  dir=$scratch/$target
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  files=$(find "$dir/corpus" -type f | wc -l)
  bytes=$(find "$dir/corpus" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  artifact=$(find "$dir/artifacts" -type f | head -n 1)
  result=ok
  if [[ -n $artifact ]]; then
    case $(basename "$artifact") in
      leak-*) result="LEAK $artifact" ;;
      timeout-*) result="TIMEOUT $artifact" ;;
      oom-*) result="OUT OF MEMORY $artifact" ;;
      *) result="CRASH $artifact" ;;
    esac
  elif [[ $(cat "$dir/status") != 0 ]]; then
    result="FAILED (exit $(cat "$dir/status")), see $dir/log"
  fi
  [[ $result == ok ]] || failed=1
  printf '%-18s %12s %8s %10s  %s\n' "$target" "${executions:-?}" "$files" "$bytes" "$result"
done

if ((failed)); then
  echo "logs and failing inputs kept in $scratch" >&2
  exit 1
fi
rm -rf "$scratch"
