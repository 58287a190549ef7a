#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# grub_packages.sh DIR PACKAGE...: Debian's packages of the boot loaders the
# GRUB boots run (signed GRUB, shim), fetched with apt-get download and
# unpacked into DIR/root: nothing is installed, so no maintainer script runs
# and this machine's boot partition is never touched. A package fetched
# before is used again. A package of an architecture that dpkg does not know
# here (grub-efi-arm64-signed:arm64 on a machine without
# `dpkg --add-architecture arm64`) is passed over, with a line that says so:
# the boots that need it then say they were skipped.
set -euo pipefail
dir=$1
shift
mkdir -p "$dir/debs" "$dir/root"
for package in "$@"; do
  arch=${package#*:}
  if [ "$arch" != "$package" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "passed over $package: $arch is not an architecture of this machine's dpkg"
    continue
  fi
  name=${package%%:*}
  if ! ls "$dir/debs/${name}_"*.deb >/dev/null 2>&1; then
    (cd "$dir/debs" && apt-get download -q "$package" >/dev/null 2>"$dir/errors") ||
      { cat "$dir/errors"; echo "cannot fetch $package: is apt-get update done?"; exit 1; }
  fi
  dpkg-deb -x "$dir/debs/${name}_"*.deb "$dir/root"
done
