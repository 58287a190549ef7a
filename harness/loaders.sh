#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# loaders.sh BUILD_DIR: Debian's signed boot programs that the tests boot
# through (shim with its MokManager, and GRUB): the packages each
# architecture of the build's manifest names (arch.ARCH.signed_loaders, none
# for most); for an architecture Debian signs none for, its GRUB for that
# firmware (arch.ARCH.grub_package), of which the boot image (image/)
# makes a GRUB. Downloaded from the Debian archive with apt-get download and
# unpacked into BUILD_DIR/loaders/DEBIAN_ARCH: never installed. apt keeps its
# package lists for this in BUILD_DIR/loaders, so this machine's apt and its
# architectures stay as they are. What is unpacked there is not fetched
# again.
# A failed fetch leaves its one line in BUILD_DIR/loaders/failed. `make test`
# fetches while it builds, then runs the tests with LOADERS_TRIED set:
# their fixture, which runs this again, then says that line instead of
# downloading a second time.
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"
[ $# -eq 1 ] || die "usage: loaders.sh BUILD_DIR"
build=$1
arches=$(manifest "$build" arches)

# Each Debian architecture to fetch for, and its packages as apt names them.
debians=() packages=()
for arch in $arches; do
  names=$(manifest "$build" "arch.$arch.signed_loaders")
  [ -n "$names" ] || names=$(manifest "$build" "arch.$arch.grub_package")
  [ -n "$names" ] || continue
  debian=$(manifest "$build" "arch.$arch.debian")
  debians+=("$debian")
  packages+=("${names// /:$debian }:$debian")
done

dir=$(mkdir -p "$build/loaders" && cd "$build/loaders" && pwd)
failed=$dir/failed
fetched() {
  local debian
  for debian in "${debians[@]}"; do
    [ -e "$dir/$debian/.unpacked" ] || return 1
  done
}
fetched && exit 0
[ -z "${LOADERS_TRIED:-}" ] || [ ! -e "$failed" ] || die "$(cat "$failed")"
rm -f "$failed"
fail() {
  echo "$* (all apt said: $dir/apt.log)" >"$failed"
  die "$(cat "$failed")"
}

apt=(-q -o "Dir::State::Lists=$dir/apt/lists" -o "Dir::Cache=$dir/apt/cache"
     -o APT::Sandbox::User=root -o Debug::NoLocking=1)
for debian in "${debians[@]}"; do
  apt+=(-o "APT::Architectures::=$debian")
done
mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial"
apt-get "${apt[@]}" update >"$dir/apt.log" 2>&1 || fail "apt-get update failed: $(tail -n 1 "$dir/apt.log")"
for i in "${!debians[@]}"; do
  debian=${debians[$i]}
  rm -rf "${dir:?}/$debian"
  mkdir -p "$dir/$debian/debs"
  # shellcheck disable=SC2086 # one word a package
  (cd "$dir/$debian/debs" && apt-get "${apt[@]}" download ${packages[$i]}) >>"$dir/apt.log" 2>&1 ||
    fail "cannot download ${packages[$i]}: $(tail -n 1 "$dir/apt.log")"
  for deb in "$dir/$debian"/debs/*.deb; do
    dpkg-deb -x "$deb" "$dir/$debian"
  done
  touch "$dir/$debian/.unpacked"
  echo "unpacked into $dir/$debian: $(cd "$dir/$debian/debs" && ls | xargs)"
done
