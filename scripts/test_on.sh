#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# test_on.sh BUILD DIST: the README's test command, `make test`, in a fresh
# Debian DIST (a release's code name: trixie, bookworm) as a new user's
# machine would run it, as root. The root is made once with debootstrap
# (minbase, with git and make alone) from the archive apt uses here, and
# kept in BUILD/roots/DIST; each run copies this tree into it as it stands
# (the last commit, with what is changed or added since), and the build
# inside it is kept too. Then, where make test here has built the Debian
# package, each release's package is installed, upgraded and purged by the
# other's dpkg. Whatever happens, the root's mounts are removed. The last
# line says how long it took.
# test_on.sh --check DIST prints the one line that refuses the run, if any.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

refusal() { # DIST
  if [ "$(id -u)" -ne 0 ]; then
    echo "make test-on needs root: it makes a Debian root and enters it with chroot"
  elif ! [[ $1 =~ ^[a-z]+$ ]]; then
    echo "make test-on takes DIST=, a Debian release's code name such as trixie; not '$1'"
  fi
}
if [ "$1" = --check ]; then
  refusal "$2"
  exit 0
fi
build=$1 dist=$2
root=$(realpath -m "$build/roots/$dist")
problem=$(refusal "$dist")
[ -z "$problem" ] || die "$problem"

# This machine's release and apt's sources, one-line or deb822.
host=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$host" ] || die "/etc/os-release names no release"
sources=$(ls /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
  2>/dev/null | xargs -r grep -l "$host" || true)
[ -n "$sources" ] || die "no apt source of this machine names $host"
# The root's sources are this machine's with the release renamed:
# bookworm-security becomes trixie-security.
renamed() { sed -E "s/\b$host(-[a-z]+)?\b/$dist\1/g" "$1"; }
# The archive debootstrap fetches from: the first source of the release itself.
mirror=$(cat $sources | sed -nE "s/^deb (\[[^]]*\] )?([^ ]+) $host .*/\2/p;s/^URIs: *([^ ]+).*/\1/p" |
  grep -v security | head -n 1)
[ -n "$mirror" ] || die "no archive found in $sources"

make_root() {
  [ -e "$root/.made" ] && return
  echo "making a Debian $dist root in $root, from $mirror"
  rm -rf "$root.new"
  mkdir -p "$root.new"
  logged "$root.log" "debootstrap $dist" \
    debootstrap --variant=minbase --include=git,make "$dist" "$root.new" "$mirror"
  rm -f "$root.new/etc/apt/sources.list"
  local file
  for file in $sources; do
    renamed "$file" >"$root.new/etc/apt/sources.list.d/$(basename "$file")"
  done
  touch "$root.new/.made"
  rm -rf "$root"
  mv "$root.new" "$root"
}

# The kernel's file systems, taken away again on the way out, whatever the way.
mounts=()
unmount() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount -R "${mounts[i]}" 2>/dev/null || umount -Rl "${mounts[i]}"
  done
  mounts=()
}
mount_root() {
  mount -t proc proc "$root/proc" && mounts+=("$root/proc")
  local fs
  for fs in sys dev; do
    mount --rbind "/$fs" "$root/$fs" && mounts+=("$root/$fs")
    mount --make-rslave "$root/$fs"
  done
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
}

# The tree as a checkout of its own last commit, its changes copied over.
copy_tree() {
  local top=$tree_root src=$root/src
  is_checkout "$top" || die "$top is not a git checkout: make test-on copies its last commit"
  [ -d "$src/.git" ] || git clone -q --no-hardlinks "$top" "$src"
  git -C "$src" fetch -q "$top" HEAD
  git -C "$src" checkout -q --force --detach FETCH_HEAD
  git -C "$src" clean -q -fdx -e /build
  git -C "$top" ls-files -z --modified --others --exclude-standard |
    tar -C "$top" --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$src" -xf -
  git -C "$top" ls-files -z --deleted | (cd "$src" && xargs -0 -r rm -f --)
}

# The package each release built, installed, upgraded and purged by the
# other's dpkg: here, where make test built it, into the root, and back.
cross_install() {
  local version package deb
  version=$("$tree_root/scripts/version.sh")
  package=$(manifest "$build" package 2>/dev/null) || package=none
  deb=deb-test/out/${package}_${version}_all.deb
  [ -f "$build/$deb" ] || { echo "no package built here (make test builds it): no" \
    "cross-release install"; return 0; }
  cp "$build/$deb" "$root/src/build/from-$host.deb"
  echo "the package built on Debian $host, installed on Debian $dist:"
  in_root "DEB=build/from-$host.deb tests/package/install_test.sh build $version"
  echo "the package built on Debian $dist, installed on Debian $host:"
  DEB=$root/src/build/$deb "$tree_root/tests/package/install_test.sh" "$build" "$version"
}

# in_root COMMAND: a shell command line in the root's tree, as root.
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" ${CI:+CI="$CI"} bash -c "cd /src && $1"
}

# The last line, however the run ends: its verdict and how long it took.
finish() {
  local status=$? took=$((SECONDS - started)) verdict=passed
  unmount
  [ $status -eq 0 ] || verdict="failed (status $status)"
  echo "make test on Debian $dist: $verdict in $((took / 60)) min $((took % 60)) s"
  exit $status
}
started=$SECONDS
trap finish EXIT
trap 'exit 130' INT TERM HUP
make_root
mount_root
copy_tree
echo "make test in the Debian $dist root $root"
in_root "make test"
cross_install
