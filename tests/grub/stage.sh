#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# stage.sh BUILD SYSTEM: an installed Debian system with GRUB and the
# package, as far as update-grub sees it, in the folder SYSTEM: the images
# BUILD installs, under /usr/lib/uefi-dirlist-tools/; the package's script
# and Debian's header script (the font, gfxterm, the menu's timeout) in
# /etc/grub.d/, with the entries' words in /usr/share/uefi-dirlist-tools/;
# Debian's /etc/default/grub; an EFI variable folder; and
# GRUB's font where grub-install copies it. (Debian's theme script, which
# only colours the menu, works in the host's /boot/grub: it is left out.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1 system=$2

rm -rf "$system"
mkdir -p "$system/etc/grub.d" "$system/etc/default" "$system/sys/firmware/efi/efivars" \
  "$system/boot/grub/fonts"
DESTDIR= cmake --install "$build" --prefix "$system/usr" >/dev/null
cp /etc/grub.d/00_header "$here/../../grub/20_uefi-dirlist-tools" "$system/etc/grub.d/"
mkdir -p "$system/usr/share/uefi-dirlist-tools"
cp "$here/../../grub/entries.sh" "$system/usr/share/uefi-dirlist-tools/"
cp /usr/share/grub/unicode.pf2 "$system/boot/grub/fonts/"
cat >"$system/etc/default/grub" <<'DEFAULTS'
# Debian's /etc/default/grub, as grub2-common installs it.
GRUB_DEFAULT=0
GRUB_TIMEOUT=5
GRUB_DISTRIBUTOR=`lsb_release -i -s 2> /dev/null || echo Debian`
GRUB_CMDLINE_LINUX_DEFAULT="quiet"
GRUB_CMDLINE_LINUX=""
DEFAULTS
