#!/usr/bin/env bash
# Installs, from the machine's Debian archive, whichever of the given packages
# are missing: scripts/install-packages.sh package...
# Runs apt-get as root, through sudo when not root.
set -euo pipefail

say() { echo "$(basename "$0"): $*" >&2; }

missing=()
for package in "$@"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    say "installing ${#missing[@]} missing packages needs root and there is no sudo: run this as root, or as root install sudo and add $(id -un) to the sudo group (apt-get install sudo && usermod -aG sudo $(id -un)), then log in again"
    exit 1
  fi
  if ! sudo -v; then
    say "installing ${#missing[@]} missing packages needs root and sudo did not give it (see above): run this as root, or as root add $(id -un) to the sudo group (usermod -aG sudo $(id -un)), then log in again"
    exit 1
  fi
  as_root=(sudo)
fi

say "installing ${missing[*]} with apt-get; this takes a minute or a few"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
