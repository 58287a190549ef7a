#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# grub_cfg.sh BUILD SIGNED ARCH:GRUB_CPU[:shim][:peimage]...: the boot image's
# GRUB menu, on standard output. For each architecture ARCH whose GRUB the
# image holds (GRUB_CPU its $grub_cpu; :peimage where that GRUB holds
# Debian's loader of EFI images, see grub/entries.sh), the tools' entries in
# the words the package's update-grub script uses (grub/entries.sh),
# starting each tool's image in /tools/ by its installed name (the manifest
# of the build BUILD); where GRUB runs behind shim (:shim) and the tools are
# signed (SIGNED yes), an entry that starts MokManager under Secure Boot; and
# "Firmware settings" (their titles in titles.sh). The menu waits for the
# person: no timeout.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: grub_cfg.sh BUILD yes|no ARCH:GRUB_CPU[:shim][:peimage]..." >&2; exit 2; }
here=$(dirname "$0")
source "$here/../scripts/lib.sh"
source "$here/../grub/entries.sh"
source "$here/titles.sh"
build=$1 signed=$2
shift 2

# The refusals name the entry that enrolls the image's certificate.
if [ "$signed" = yes ]; then
  sign_hint="Enroll the image's certificate: choose '$image_title_enroll' in the menu."
else
  sign_hint="These tools are unsigned: turn Secure Boot off in the firmware settings."
fi
load_hint="The image may be damaged: write it again."

# Behind shim GRUB has $shim_lock set to y. MokManager lies beside shim, in
# EFI/BOOT of the boot volume (on a CD, its ISO 9660 tree: GRUB reads no
# other).
enroll_entry() { # ARCH
  echo "if [ \"\$shim_lock\" = y ]; then"
  echo "menuentry \"$image_title_enroll\" --class efi \$menuentry_id_option 'uefi-dirlist-tools-enroll' {"
  echo "	if uefi_dirlist_tools_load /EFI/BOOT/mm$1.efi; then"
  echo "		boot"
  echo "	else"
  echo "		uefi_dirlist_tools_wait \"MokManager did not start. $load_hint\""
  echo "	fi"
  echo "}"
  echo "fi"
}

# GRUB has a fwsetup command only where the firmware can open its settings
# at the next boot. A command comes before a function of the same name: this
# one runs only where there is no such command, in place of GRUB's "can't
# find command".
firmware_entry() {
  cat <<'EOF'
function fwsetup {
	uefi_dirlist_tools_wait "This firmware offers GRUB no way into its settings: press its setup key at power-on (often Esc, F2 or Del)."
}
EOF
  entries_head "$image_title_fwsetup" fwsetup ""
  echo "	fwsetup"
  echo "}"
}

echo "# The menu of the uefi-dirlist-tools boot image; it waits for a choice."
echo "set timeout=-1"
entries_functions console "$sign_hint" "$load_hint"
for row in "$@"; do
  arch=${row%%:*} cpu=${row#*:} loader= entries_peimage=
  cpu=${cpu%%:*}
  case "$row:" in *:shim:*) loader=shim ;; esac
  case "$row:" in *:peimage:*) entries_peimage=yes ;; esac
  entries_block "$cpu"
  dirlist_entry "" "/tools/$(manifest "$build" "installed.$arch.dirlist")"
  coldreset_entry "" "/tools/$(manifest "$build" "installed.$arch.coldreset")"
  [ "$signed$loader" != yesshim ] || enroll_entry "$arch"
  entries_block_end
done
firmware_entry
