#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# stage.sh BUILD SYSTEM [CPU...]: an installed Debian system with GRUB and
# the package, as far as update-grub sees it, in the folder SYSTEM: the
# images BUILD installs, under /usr/lib/uefi-dirlist-tools/, with the
# entries' words and the images' table in /usr/share/uefi-dirlist-tools/;
# the package's script and Debian's header script (the font, gfxterm, the
# menu's timeout) in /etc/grub.d/; Debian's /etc/default/grub; an EFI
# variable folder; GRUB's font where grub-install copies it; and for each
# GRUB cpu CPU (x86_64 if none), the folder of its modules that grub-install
# leaves in /boot/grub/ (CPU-efi). (Debian's theme script, which only
# colours the menu, works in the host's /boot/grub: it is left out.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$here/../..
build=$1 system=$2
shift 2
share=$system/usr/share/uefi-dirlist-tools

rm -rf "$system"
mkdir -p "$system/etc/grub.d" "$system/etc/default" "$system/sys/firmware/efi/efivars" \
  "$system/boot/grub/fonts" "$share"
DESTDIR= cmake --install "$build" --prefix "$system/usr" >/dev/null
cp /etc/grub.d/00_header "$top/grub/20_uefi-dirlist-tools" "$system/etc/grub.d/"
cp "$top/grub/entries.sh" "$share/"
"$top/debian/table.generate" "$build" "$share"
cp /usr/share/grub/unicode.pf2 "$system/boot/grub/fonts/"
for cpu in "${@:-x86_64}"; do
  mkdir "$system/boot/grub/$cpu-efi"
done
cat >"$system/etc/default/grub" <<'DEFAULTS'
# Debian's /etc/default/grub, as grub2-common installs it.
GRUB_DEFAULT=0
GRUB_TIMEOUT=5
GRUB_DISTRIBUTOR=`lsb_release -i -s 2> /dev/null || echo Debian`
GRUB_CMDLINE_LINUX_DEFAULT="quiet"
GRUB_CMDLINE_LINUX=""
DEFAULTS
