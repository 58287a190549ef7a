#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# deps.sh WHAT LOG: makes sure the Debian packages that WHAT needs are
# installed. As root it installs what is missing, in one line of what and
# why; apt's own output goes to LOG, shown (its end) only if apt fails. As
# anyone else it names the command.
# deps.sh --check WHAT only names the command, even as root: what plain
# `make`, `make install`, `make dist` and `make deb` use.
# deps.sh --list WHAT prints the packages alone.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
table=$(dirname "$0")/../harness/kinds.ini

# The set SET: its packages, and why they are needed (for the line that says
# what is being installed). Recommended packages are never installed: every
# set names all it needs.
package_set() { # SET
  local build="make cmake ninja-build clang lld"
  # The firmware and QEMU of every kind (the firmware table's packages
  # fields, read without Python, which a fresh system lacks: every package
  # in one line and one round), the volume builders, the harness.
  local firmware boot
  firmware=$(sed -n 's/^packages *= *//p' "$table" | tr ' ' '\n' | sort -u | xargs)
  boot="$firmware mtools dosfstools e2fsprogs python3"
  local sign="sbsigntool openssl"
  # GRUB's helpers for the script update-grub runs and Debian's header
  # script; the GRUB boots fetch the signed boot loaders themselves
  # (harness/loaders.sh), since installing them could touch the machine's
  # boot partition.
  local grub="grub-common"
  # The package tests install the package in a root of their own, as dpkg
  # does under fakeroot.
  local install="fakeroot"
  # The boot image's ISO 9660 volume, around its FAT one (the build's
  # fatwrite); its GRUB for firmware Debian signs none for comes from
  # grub-common's grub-mkimage.
  local image="xorriso"
  local unit="libclang-rt-dev libgtest-dev libgmock-dev"
  # dpkg-buildpackage requires build-essential whatever the package.
  local deb="$build $unit dpkg-dev debhelper build-essential"
  case "$1" in
    build) packages=$build why="to build the images" ;;
    run) packages="$build $boot" why="to build the images and boot them under QEMU" ;;
    sign) packages="$build $sign" why="to build the images and sign them" ;;
    image) packages="$build $grub $sign $image" why="to build the boot image" ;;
    run-image)
      packages="$build $boot $grub $sign $image"
      why="to build the boot image and boot it under QEMU"
      ;;
    bench)
      packages="$build $boot valgrind gnuplot-nox"
      why="for make bench: QEMU and the firmware to time the tools, valgrind to count"
      why+=" their instructions, gnuplot-nox to plot"
      ;;
    test-on) packages="debootstrap" why="to make a Debian root for make test-on" ;;
    deb) packages=$deb why="to build the Debian package and run its unit tests" ;;
    test)
      packages="$deb $boot $sign $grub $install $image clang-format lintian" why="for every test"
      ;;
    *) echo "deps.sh: no package set '$1'" >&2; exit 2 ;;
  esac
}

# A package the firmware table marks NAME? is one that only some releases
# have: it is needed where this release's archive holds it (as apt's lists
# know it: they are brought up to date before anything is installed).
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
# Those of the set's optional packages not installed that the archive
# holds, asked of apt-cache in one call (a third of a second each on its
# own); then available PACKAGE, installed or offered. (awk reads apt-cache's
# whole answer: a reader that stopped early would end the pipe, and
# apt-cache's death by SIGPIPE fail it under pipefail.)
find_offered() {
  local p optional=()
  for p in $packages; do
    [[ $p != *\? ]] || installed "${p%\?}" || optional+=("${p%\?}")
  done
  offered=" "
  [ ${#optional[@]} -eq 0 ] ||
    offered+=$(apt-cache policy "${optional[@]}" 2>/dev/null | awk '
      /^[^ ].*:$/ { name = substr($0, 1, length($0) - 1) }
      /^  Candidate: [^(]/ { printf "%s ", name }') || true
}
available() { [[ $offered == *" $1 "* ]] || installed "$1"; }
list_available() {
  local p listed=()
  find_offered
  for p in $packages; do
    case $p in
      *\?) ! available "${p%\?}" || listed+=("${p%\?}") ;;
      *) listed+=("$p") ;;
    esac
  done
  echo "${listed[*]}"
}

install=yes
case "${1:-}" in
  --list) package_set "$2"; list_available; exit 0 ;;
  --check) install=no; shift ;;
esac
# dpkg-buildpackage (which sets DEB_RULES_REQUIRES_ROOT) checks a package
# build's own dependencies: nothing is installed from within one.
[ -z "${DEB_RULES_REQUIRES_ROOT+set}" ] || install=no

# What is missing: the packages the set needs that are not installed, and
# of its optional ones those this release has; those it lacks, apart.
sort_missing() {
  local p
  missing=() lacking=()
  find_offered
  for p in $packages; do
    case $p in
      *\?)
        p=${p%\?}
        installed "$p" || { available "$p" && missing+=("$p") || lacking+=("$p"); }
        ;;
      *) installed "$p" || missing+=("$p") ;;
    esac
  done
}
say_lacking() {
  local p release
  release=$(. /etc/os-release && echo "$PRETTY_NAME")
  for p in "${lacking[@]}"; do
    echo "$release has no package $p: the firmware kinds that name it do without it, or are left out"
  done
}

package_set "$1"
sort_missing
[ ${#missing[@]} -eq 0 ] && exit 0

# The command, as this user can give it: root needs no sudo, and a minimal
# Debian has none.
if [ $install = no ] || [ "$(id -u)" -ne 0 ]; then
  run="run: apt-get install"
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null && run="run: sudo apt-get install" || run="as root, $run"
  fi
  echo "missing packages; $run -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
log=${2:-}
[ -n "$log" ] || die "usage: deps.sh WHAT LOG"
mkdir -p "$(dirname "$log")"
: >"$log"
echo "installing ${missing[*]} ($why); apt's log: $log"
logged "$log" "apt-get update" apt-get update -q
# Up-to-date lists may know optional packages the old ones did not.
before=" ${missing[*]} "
sort_missing
say_lacking
for p in "${missing[@]}"; do
  [[ $before == *" $p "* ]] || echo "installing $p too: this release has it"
done
logged "$log" "apt-get install" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"
