#!/usr/bin/env bash
# Installs, from Debian's archive, whatever of the project's build and test
# needs this machine lacks (a minimal Debian 12 lacks most of it), and the
# extra packages given as arguments: scripts/deps.sh [package...]
set -euo pipefail

packages=(
  cmake ninja-build make g++ clang pkg-config  # gnustep-config runs make
  libgtest-dev libplist-dev
  libclang-rt-14-dev           # clang's sanitizer and fuzzer runtimes
  libgnustep-gui-dev libobjc-12-dev  # compiling the macOS backend against AppKit's API
  procps                       # pgrep, used by the demo
)
exec "$(dirname "$0")/install-packages.sh" "${packages[@]}" "$@"
