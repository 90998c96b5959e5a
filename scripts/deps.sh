#!/usr/bin/env bash
# Installs, from Debian's archive, whatever of the project's build and test
# needs this machine lacks. Runs apt-get as root (through sudo when needed).
set -euo pipefail

packages=(
  cmake ninja-build g++ clang pkg-config
  libgtest-dev libplist-dev
  libclang-rt-14-dev           # clang's sanitizer and fuzzer runtimes
  libgnustep-gui-dev libobjc-12-dev  # compiling the macOS backend against AppKit's API
  procps                       # pgrep, used by the demo
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
