#!/usr/bin/env bash
# Builds the helper and runs every test: the normal build, the sanitizer
# build, a clang build, the macOS backend compiled against AppKit's API, and
# a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

for preset in default asan clang; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$(nproc)"
done

echo "== macOS backend"
scripts/check-macos-backend.sh

echo "== fuzzing"
scripts/fuzz.sh 15
