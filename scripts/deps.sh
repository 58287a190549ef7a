#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# deps.sh WHAT: makes sure the Debian packages that WHAT needs are installed.
# As root it installs what is missing; as anyone else it names the command.
# deps.sh --check WHAT only names the command, even as root: what plain
# `make`, `make install`, `make dist` and `make deb` use.
# deps.sh --list WHAT prints the packages alone.
set -euo pipefail
source "$(dirname "$0")/../harness/kinds.sh"

packages() {
  local build="make cmake clang lld"
  local boot
  boot="$(firmware_packages) mtools dosfstools e2fsprogs python3"
  local sign="sbsigntool openssl"
  local unit="libclang-rt-14-dev libgtest-dev libgmock-dev"
  local deb="$build $unit dpkg-dev debhelper"
  case "$1" in
    build) echo "$build" ;;
    run) echo "$build $boot" ;;
    sign) echo "$build $sign" ;;
    bench) echo "$build $boot valgrind moreutils gnuplot-nox" ;;
    deb) echo "$deb" ;;
    test) echo "$deb $boot $sign clang-format lintian" ;;
    *) echo "deps.sh: no package set '$1'" >&2; exit 2 ;;
  esac
}

install=yes
case "${1:-}" in
  --list) packages "$2"; exit 0 ;;
  --check) install=no; shift ;;
esac
# dpkg-buildpackage (which sets DEB_RULES_REQUIRES_ROOT) checks a package
# build's own dependencies: nothing is installed from within one.
[ -z "${DEB_RULES_REQUIRES_ROOT+set}" ] || install=no

missing=()
for p in $(packages "$1"); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ $install = no ] || [ "$(id -u)" -ne 0 ]; then
  echo "missing packages; run: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
