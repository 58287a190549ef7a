# SPDX-License-Identifier: MIT
# Shared by the tests that install the Debian package in a root of their
# own: sourced, after lib.sh, with build, version and work set. dpkg acts on
# the root (--root) and runs the maintainer scripts outside it, giving them
# DPKG_ROOT (--force-script-chrootless), under fakeroot: no chroot, no
# namespace, nothing of this machine's touched.

# The package: the one package.deb built, or DEB (another release's).
deb=${DEB:-$build/deb-test/out/${package}_${version}_all.deb}
root=$work/root bin=$work/bin
lib=/usr/lib/$package
rm -rf "$work"
mkdir -p "$bin"
[ -f "$deb" ] || { echo "FAIL no package: $deb (package.deb builds it)"; exit 1; }

# update-grub and systemd-detect-virt that record being called: the
# maintainer scripts see a GRUB and no container.
printf '#!/bin/sh\necho "update-grub $*" >>"%s"\n' "$work/calls" >"$bin/update-grub"
printf '#!/bin/sh\nexit 1\n' >"$bin/systemd-detect-virt"
chmod +x "$bin"/*

# fresh CPU...: an empty root with its dpkg database, on EFI, and for each
# GRUB cpu CPU the modules' folder grub-install leaves.
fresh() {
  rm -rf "$root" "$work/calls"
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/boot/grub" \
    "$root/sys/firmware/efi/efivars"
  : >"$root/var/lib/dpkg/status"
  for cpu in "$@"; do mkdir "$root/boot/grub/$cpu-efi"; done
}

# dpkg_root ARGUMENT...: dpkg on the root, what it and the scripts said in
# $work/said. For a root, update-grub never runs.
dpkg_root() {
  PATH="${path:-$bin:$PATH}" fakeroot dpkg --root="$root" --force-script-chrootless \
    --log="$work/dpkg.log" "$@" >"$work/said" 2>&1 || { cat "$work/said"; return 1; }
  [ ! -e "$work/calls" ] || { cat "$work/calls"; return 1; }
}
install_deb() { dpkg_root --install "$deb"; }

# starts IMAGE...: the GRUB entries the root's update-grub script writes
# start IMAGEs (paths in the root), in that order.
starts() {
  local started
  "$tree_top/tests/grub/disk.sh" "$root" "$work/root.img" &&
    started=$("$tree_top/tests/grub/mkconfig.sh" "$root" "$work/root.img" 2>/dev/null |
      sed -n "s/^\s*if uefi_dirlist_tools_load '\(.*\)'; then$/\1/p" | xargs) || return 1
  [ "$started" = "$*" ] || { echo "the entries start: $started"; return 1; }
}

