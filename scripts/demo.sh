#!/usr/bin/env bash
# The helper's main job, end to end: builds it, lays out a sample parent
# application Varnello.app with the helper inside, runs the helper (the parent
# starts), runs it again (no second copy starts), then stops the parent.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target LoginHelper sample_parent >/dev/null

demo=$(mktemp -d)
parent="$demo/Varnello.app"
parent_executable="$parent/Contents/MacOS/Varnello"
cleanup() {
  pkill -TERM -f -x "$parent_executable" 2>/dev/null || true
  rm -rf "$demo"
}
trap cleanup EXIT

cp -R build/default/examples/sample-parent/Varnello.app "$parent"
mkdir -p "$parent/Contents/Library/LoginItems"
cp -R build/default/LoginHelper.app "$parent/Contents/Library/LoginItems/"
helper="$parent/Contents/Library/LoginItems/LoginHelper.app/Contents/MacOS/LoginHelper"

copies() { pgrep -f -x "$parent_executable" | wc -l; }

echo "Sample parent: $parent"
echo "Copies of the parent running: $(copies)"
for run in first second; do
  status=0
  "$helper" || status=$?
  sleep 0.2
  echo "Helper's $run run: exit status $status; copies of the parent running: $(copies)"
done

[ "$(copies)" -eq 1 ] || { echo "FAILED: expected exactly one copy of the parent" >&2; exit 1; }
echo "The parent started once and was not started again."
