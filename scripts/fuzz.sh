#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time, on a working copy
# of its seed corpus under build/fuzz/runs/<target>/. Fails on any finding.
#
#   scripts/fuzz.sh [seconds per target, default 20] [target...]
#
# See docs/fuzzing.md.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift $(($# > 0))
all=(fuzz_info_plist fuzz_executable_name fuzz_parent_walk fuzz_strings)
targets=("$@")
[ $# -gt 0 ] || targets=("${all[@]}")

# Inputs no longer than a target can use: a list four times a real one's size,
# two names of a little over NAME_MAX, a path of PATH_MAX.
declare -A max_len=([fuzz_info_plist]=65536 [fuzz_executable_name]=600 [fuzz_parent_walk]=4097
                    [fuzz_strings]=1024)
# Every target is linear in its input: a slow input is a finding.
timeout=2

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

export UBSAN_OPTIONS=print_stacktrace=1
# The executable-name target makes its bundle under $TMPDIR: memory is faster.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
failed=0
for target in "${targets[@]}"; do
  if [ -z "${max_len[$target]:-}" ]; then
    echo "$target: no such fuzz target (${all[*]})" >&2
    exit 2
  fi
  work=build/fuzz/runs/$target
  mkdir -p "$work/corpus" "$work/findings"
  # The seeds join what earlier runs kept; fuzz/corpus itself is only read.
  cp -p fuzz/corpus/"$target"/* "$work/corpus/"
  options=(-max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout="$timeout"
           -malloc_limit_mb=256 -print_final_stats=1 -artifact_prefix="$work/findings/")
  [ -f fuzz/dict/"$target".dict ] && options+=(-dict=fuzz/dict/"$target".dict)

  if build/fuzz/fuzz/"$target" "${options[@]}" "$work/corpus" >"$work/log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
    coverage=$(grep -o 'cov: [0-9]*' "$work/log" | tail -n 1 | cut -d' ' -f2)
    inputs=$(find "$work/corpus" -type f | wc -l)
    echo "$target: ok, $runs runs in ${seconds}s, $coverage edges covered, $inputs inputs kept"
  else
    failed=1
    what=$(grep -m 1 -E 'ERROR: |property broken|^==[0-9]+== ?(WARNING|ERROR)' "$work/log" || true)
    input=$(sed -n 's/.*Test unit written to //p' "$work/log" | tail -n 1)
    echo "$target: FAILED: ${what:-see the log} (input: ${input:-none}; log: $work/log)"
  fi
done
exit "$failed"
