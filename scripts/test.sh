#!/usr/bin/env bash
# Builds the helper and runs every test: the normal build, the sanitizer
# build, a clang build, the macOS backend compiled against AppKit's API, and
# a short run of each fuzz target. Run as root, it also runs the Linux
# backend and end-to-end tests as a throwaway unprivileged user, the only
# kind of user the helper ever runs as. Ends with one line:
# "N passed, N failed[, N skipped]" over every stage.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
passed=0 failed=0 skipped=0
stages=()
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Records a stage's counts: stage NAME PASSED FAILED SKIPPED
stage() {
  passed=$((passed + $2)) failed=$((failed + $3)) skipped=$((skipped + $4))
  stages+=("$(printf '%-32s %s passed, %s failed, %s skipped' "$1:" "$2" "$3" "$4")")
}

summary() {
  echo "== summary"
  printf '%s\n' "${stages[@]}"
  local line="$passed passed, $failed failed"
  ((skipped == 0)) || line+=", $skipped skipped"
  echo "$line"
  ((failed == 0))
}

if ! scripts/deps.sh; then
  stage "installing packages" 0 1 0
  summary
  exit 1
fi

# ctest's JUnit report: tests, failures and skipped of its one test suite.
ctest_stage() {
  local name=$1 report=$work/$1.xml
  shift
  local status=0 counts total failures skips
  ctest "$@" --output-junit "$report" || status=$?
  counts=$(head -c 4096 "$report" 2>/dev/null | tr '\n\t' '  ' | grep -o -m 1 '<testsuite [^>]*>')
  attribute() { sed -n "s/.* $1=\"\([0-9]*\)\".*/\1/p" <<<"$counts"; }
  total=$(attribute tests) failures=$(attribute failures) skips=$(attribute skipped)
  if [[ -z $total || -z $failures || -z $skips ]]; then
    stage "$name" 0 1 0  # ctest did not get as far as running the tests
  else
    ((status == 0 || failures > 0)) || failures=1
    stage "$name" $((total - failures - skips)) "$failures" "$skips"
  fi
}

for preset in default asan clang; do
  echo "== $preset"
  if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset"; then
    ctest_stage "$preset" --preset "$preset" -j "$jobs"
  else
    stage "$preset (build)" 0 1 0
  fi
done

# GoogleTest's own summary of one test program.
gtest_counts() {
  local log=$1 status=$2 count
  count() { sed -n "s/^\[  $1 *\] \([0-9]*\) tests\{0,1\}[.,].*/\1/p" "$log" | tail -n 1; }
  local ok bad skip
  ok=$(count PASSED) bad=$(count FAILED) skip=$(count SKIPPED)
  ok=${ok:-0} bad=${bad:-0} skip=${skip:-0}
  ((status == 0 || bad > 0)) || bad=1  # crashed or hung before its summary
  echo "$ok $bad $skip"
}

# A uid and gid nobody has: no account, no group, no process.
spare_id() {
  local id
  for ((id = 61000; id < 62000; ++id)); do
    getent passwd "$id" >/dev/null || getent group "$id" >/dev/null || pgrep -U "$id" >/dev/null ||
      { echo "$id"; return; }
  done
  return 1
}

# Root passes every permission check that a normal user fails, so as root
# the backend and end-to-end tests run once more under a throwaway uid.
unprivileged_stage() {
  local name=unprivileged id build=build/default home log status ok bad skip program
  id=$(spare_id) || { echo "no spare uid in 61000-61999"; stage "$name" 0 1 0; return; }
  name="uid $id"
  home=$work/unprivileged
  mkdir -p "$home/tmp"
  chown -R "$id:$id" "$home"
  chmod 700 "$home"
  chmod 711 "$work"
  as_user() {
    setpriv --reuid="$id" --regid="$id" --clear-groups \
      env -i HOME="$home" TMPDIR="$home/tmp" PATH="$PATH" LANG="${LANG:-C.UTF-8}" "$@"
  }
  # The build tree must be open to that uid; a clone under /root is not.
  if [[ -n $(as_user find "$PWD/$build" ! -readable -print -quit 2>&1) ]]; then
    build=$(mktemp -d /var/tmp/loginhelper-unprivileged.XXXXXX)
    chmod 755 "$build"
    echo "$PWD/build/default is closed to uid $id (a folder above it is private):" \
      "building these tests again in $build"
    if ! { cmake --preset default -B "$build" >/dev/null &&
      cmake --build "$build" --target linux_backend_tests e2e_tests; }; then
      rm -rf "$build"
      stage "$name (build)" 0 1 0
      return
    fi
  fi
  [[ $build == /* ]] || build=$PWD/$build
  for program in "$build/tests/platform/linux/linux_backend_tests" "$build/tests/e2e/e2e_tests"; do
    log=$home/$(basename "$program").log
    echo "+ (as uid $id) $program"
    status=0
    (cd "$home" && as_user timeout 600 "$program") >"$log" 2>&1 || status=$?
    # Only what went wrong and the verdict; the whole log on failure.
    if ((status == 0)); then grep -E '^\[  (PASSED|SKIPPED|FAILED) ' "$log"; else cat "$log"; fi
    read -r ok bad skip < <(gtest_counts "$log" "$status")
    stage "$name $(basename "$program")" "$ok" "$bad" "$skip"
  done
  [[ $build == "$PWD/build/default" ]] || rm -rf "$build"
}

if (($(id -u) == 0)); then
  echo "== unprivileged"
  unprivileged_stage
fi

echo "== macOS backend"
if scripts/check-macos-backend.sh; then stage "macOS backend" 1 0 0; else stage "macOS backend" 0 1 0; fi

echo "== fuzzing"
scripts/fuzz.sh 15 | tee "$work/fuzz.log"
fuzz_status=${PIPESTATUS[0]}
fuzz_ok=$(grep -c ': ok, ' "$work/fuzz.log")
fuzz_bad=$(grep -c ': FAILED' "$work/fuzz.log")
((fuzz_status == 0 || fuzz_bad > 0)) || fuzz_bad=1
stage "fuzzing" "$fuzz_ok" "$fuzz_bad" 0

summary
