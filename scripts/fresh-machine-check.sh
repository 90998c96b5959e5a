#!/usr/bin/env bash
# Runs the README's two commands, scripts/demo.sh and scripts/test.sh, as root
# on a freshly installed minimal Debian: a debootstrap minbase root, from the
# archive this machine's apt uses, with only git and ca-certificates added,
# into which the commit under test (HEAD) is cloned. Needs root.
#
# The bare root is kept in $FRESH_ROOT_CACHE (default
# /var/cache/loginhelper-fresh-root-<suite>) and made again when missing or
# broken; each run works on its own copy of it, removed afterwards, so that
# nothing the project's scripts install is ever kept.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "fresh-machine-check: $*" >&2; }
die() {
  say "$*"
  exit 1
}

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mounts); run it as root"

suite=${FRESH_SUITE:-bookworm}  # Debian 12, the README's machine
# The archive apt already fetches this suite from.
mirror=$(apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE) $(TARGET_OF)' |
  awk -v suite="$suite" '$2 == suite && $3 == "deb" {print $1; exit}')
[ -n "$mirror" ] || die "this machine's apt has no source for Debian $suite (see /etc/apt/sources.list.d)"
commit=$(git rev-parse --verify HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  say "the work tree has uncommitted changes: they are not part of the check, which clones $commit"

# ---- The cached bare root ---------------------------------------------------
cache=${FRESH_ROOT_CACHE:-/var/cache/loginhelper-fresh-root-$suite}
base=$cache/root
base_ok() {
  [ "$(cat "$cache/made-from" 2>/dev/null)" = "$suite $mirror" ] &&
    chroot "$base" git --version >/dev/null 2>&1 &&
    chroot "$base" dpkg-query -W ca-certificates >/dev/null 2>&1
}
if ! base_ok; then
  scripts/install-packages.sh debootstrap
  say "making a minimal Debian $suite root from $mirror in $base (once, a few minutes)"
  rm -rf --one-file-system "$cache"
  mkdir -p "$cache"
  debootstrap --variant=minbase --include=git,ca-certificates "$suite" "$cache/root.new" "$mirror" \
    >"$cache/debootstrap.log" 2>&1 || die "debootstrap failed; see $cache/debootstrap.log"
  chroot "$cache/root.new" apt-get clean
  mv "$cache/root.new" "$base"
  echo "$suite $mirror" >"$cache/made-from"
  base_ok || die "the root made in $base does not run git"
fi

# ---- This run's copy, and leaving nothing behind ------------------------------
work=$(mktemp -d /var/tmp/loginhelper-fresh.XXXXXX)
root=$work/root

mounts_under() { awk -v dir="$1/" 'index($5 "/", dir) == 1 {print $5}' /proc/self/mountinfo; }
cleanup() {
  local status=$? pid link
  trap - EXIT INT TERM HUP
  # Whatever still runs inside the root holds its mounts.
  for pid in /proc/[0-9]*; do
    link=$(readlink "$pid/root" 2>/dev/null) || continue
    case $link in "$root" | "$root"/*) kill -KILL "${pid#/proc/}" 2>/dev/null || true ;; esac
  done
  if mountpoint -q "$root"; then
    umount -R "$root" 2>/dev/null || umount -R -l "$root" || true
  fi
  if [ -n "$(mounts_under "$work")" ]; then
    say "still mounted, so left in place: $(mounts_under "$work" | tr '\n' ' ')"
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

cp -a "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"  # the network as this machine has it
# A root of its own mount, as on a real machine: the end-to-end tests make
# its propagation private for their own namespaces, which "/" must be a
# mount for.
mount --bind "$root" "$root"
mount --make-private "$root"
mount -t proc proc "$root/proc"
for dir in sys dev; do
  mount --rbind "/$dir" "$root/$dir"
  mount --make-rslave "$root/$dir"  # unmounting the copy leaves the machine's own alone
done

git bundle create -q "$root/tmp/loginhelper.bundle" HEAD
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 CI="${CI:-}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin bash -c "$1" </dev/null
}
in_root "git -c advice.detachedHead=false clone -q /tmp/loginhelper.bundle /root/loginhelper && rm /tmp/loginhelper.bundle" ||
  die "git clone inside the root failed"
[ "$(in_root "git -C /root/loginhelper rev-parse HEAD")" = "$commit" ] || die "the clone is not at $commit"
size_before=$(du -sm --one-file-system "$root" | cut -f1)
say "minimal Debian $suite from $mirror, commit $commit cloned to /root/loginhelper"

for command in scripts/demo.sh scripts/test.sh; do
  say "as root: cd /root/loginhelper && $command"
  start=$SECONDS
  # In the background, so that a signal reaches the trap at once.
  in_root "cd /root/loginhelper && $command" &
  wait $! || die "$command failed on a fresh Debian $suite machine"
  say "$command passed in $((SECONDS - start)) s"
done

downloaded=$(du -sm "$root/var/cache/apt/archives" | cut -f1)
size_after=$(du -sm --one-file-system "$root" | cut -f1)
say "passed: apt downloaded ${downloaded} MB; the root grew from ${size_before} MB to ${size_after} MB (build/ $(du -sm "$root/root/loginhelper/build" | cut -f1) MB)"
