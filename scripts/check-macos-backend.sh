#!/usr/bin/env bash
# Compiles the macOS backend (every .mm under platform/macos) on Linux against
# GNUstep's AppKit and Foundation, warnings as errors, links it with GNUstep
# into a small program and runs that program's checks of the POSIX half.
# Needs: clang make libgnustep-gui-dev libobjc-12-dev (Debian 12).
# Output goes to build/macos-check, or to $MACOS_CHECK_DIR.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
out="${MACOS_CHECK_DIR:-build/macos-check}"

fail() {
  echo "check-macos-backend: $*" >&2
  exit 1
}

for tool in clang++ gcc gnustep-config; do
  command -v "$tool" >/dev/null ||
    fail "$tool not found; apt-get install -y clang libgnustep-gui-dev libobjc-12-dev"
done

# GNUstep's headers build on the GCC Objective-C runtime, whose headers sit in
# GCC's own include folder. -idirafter keeps clang's builtin headers first.
gcc_include="$(gcc -print-file-name=include)"
[[ -f "$gcc_include/objc/objc.h" ]] ||
  fail "no objc/objc.h under $gcc_include; apt-get install -y libobjc-12-dev"
gnustep_headers="$(gnustep-config --variable=GNUSTEP_SYSTEM_HEADERS)"
[[ -f "$gnustep_headers/AppKit/AppKit.h" ]] ||
  fail "no AppKit/AppKit.h under $gnustep_headers; apt-get install -y libgnustep-gui-dev"

# gnustep-config asks make for its flags and says nothing when that fails:
# without flags the link below would only list unresolved symbols.
for query in --objc-flags --gui-libs; do
  if [[ -z "$(gnustep-config "$query")" ]]; then
    command -v make >/dev/null ||
      fail "gnustep-config $query printed no flags because make is missing; apt-get install -y make (scripts/deps.sh installs it)"
    fail "gnustep-config $query printed no flags; run it by hand to see why"
  fi
done

# From gnustep-config only the defines and code-generation switches: its
# -I. and dependency-file options do not belong here.
read -r -a gnustep_flags <<<"$(gnustep-config --objc-flags)"
objc_flags=()
for flag in "${gnustep_flags[@]}"; do
  case "$flag" in
    -D* | -f*) objc_flags+=("$flag") ;;
  esac
done
read -r -a gui_libs <<<"$(gnustep-config --gui-libs)"

common=(-std=c++20 -Wall -Wextra -Werror -O1 -g -fno-omit-frame-pointer
  "-fsanitize=address,undefined" -fno-sanitize-recover=all -Iplatform)
objcxx=("${common[@]}" "${objc_flags[@]}" -fobjc-runtime=gcc -fno-objc-arc
  -I"$gnustep_headers" -idirafter "$gcc_include")

run() {
  echo "+ $*"
  "$@"
}

rm -rf "$out"
mkdir -p "$out"

mapfile -t sources < <(find platform/macos -name '*.mm' | LC_ALL=C sort)
((${#sources[@]} > 0)) || fail "no .mm files under platform/macos"

objects=()
for source in "${sources[@]}"; do
  object="$out/$(basename "${source%.mm}").o"
  run clang++ "${objcxx[@]}" -c "$source" -o "$object"
  objects+=("$object")
done
run clang++ "${common[@]}" -c platform/os/os.cpp -o "$out/os.o"
run clang++ "${common[@]}" -c platform/os/posix_files.cpp -o "$out/posix_files.o"
run clang++ "${common[@]}" -Itests -c platform/macos/check/gnustep_check.cpp -o "$out/gnustep_check.o"

# Whole object files, not an archive: every reference in them must resolve,
# the Objective-C classes included (the GCC runtime links them by name).
run clang++ "-fsanitize=address,undefined" -o "$out/gnustep_check" \
  "${objects[@]}" "$out/os.o" "$out/posix_files.o" "$out/gnustep_check.o" "${gui_libs[@]}"

# The executable path is taken from argv[0] in the stand-in for dyld: run it
# as a relative path, through a symlink, under a name longer than PATH_MAX
# (dyld asks for a bigger buffer) and under a name that leads nowhere.
export ASAN_OPTIONS=detect_leaks=0  # GNUstep keeps its start-up objects
ln -s gnustep_check "$out/link-to-check"
long="$PWD/$out"
while ((${#long} <= 4200)); do long+="/."; done
run "$out/gnustep_check"
run "$out/link-to-check"
echo "+ (argv[0] of ${#long}+ bytes) $out/gnustep_check"
(exec -a "$long/gnustep_check" "$out/gnustep_check")
echo "+ (argv[0] /nonexistent/gnustep_check) $out/gnustep_check"
(exec -a /nonexistent/gnustep_check "$out/gnustep_check" --moved)

echo "check-macos-backend: compiled ${sources[*]}, linked and ran $out/gnustep_check"
