#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# peers.sh DIR: Debian's signed boot programs that the tests boot through
# (shim with its MokManager, and GRUB) for amd64 and arm64, downloaded from
# the Debian archive with apt-get download and unpacked into DIR/ARCH:
# never installed. apt keeps its package lists for this in DIR, so this
# machine's apt and its architectures stay as they are. What DIR already
# holds is not fetched again.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
[ $# -eq 1 ] || die "usage: peers.sh DIR"
dir=$(mkdir -p "$1" && cd "$1" && pwd)
arches=(amd64 arm64)

packages() { # ARCH
  echo "shim-signed:$1 shim-helpers-$1-signed:$1 grub-efi-$1-signed:$1"
}

fetched() {
  local arch
  for arch in "${arches[@]}"; do
    [ -e "$dir/$arch/.unpacked" ] || return 1
  done
}
fetched && exit 0

apt=(-q -o "Dir::State::Lists=$dir/apt/lists" -o "Dir::Cache=$dir/apt/cache"
     -o APT::Sandbox::User=root -o Debug::NoLocking=1)
for arch in "${arches[@]}"; do
  apt+=(-o "APT::Architectures::=$arch")
done
mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial"
apt-get "${apt[@]}" update >"$dir/apt.log" 2>&1 || die "apt-get update failed: $(tail -n 1 "$dir/apt.log")"
for arch in "${arches[@]}"; do
  rm -rf "$dir/$arch"
  mkdir -p "$dir/$arch/debs"
  # shellcheck disable=SC2046 # one word a package
  (cd "$dir/$arch/debs" && apt-get "${apt[@]}" download $(packages "$arch")) >>"$dir/apt.log" 2>&1 ||
    die "cannot download $(packages "$arch"): $(tail -n 1 "$dir/apt.log")"
  for deb in "$dir/$arch"/debs/*.deb; do
    dpkg-deb -x "$deb" "$dir/$arch"
  done
  touch "$dir/$arch/.unpacked"
done
echo "unpacked into $dir: $(cd "$dir/$arch/debs" && ls | xargs)"
