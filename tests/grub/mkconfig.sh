#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# mkconfig.sh SYSTEM DISK: the grub.cfg that grub-mkconfig writes for the
# system staged in SYSTEM whose files lie on the disk image DISK. As
# grub-mkconfig does: SYSTEM/etc/default/grub is read, GRUB's defaults
# filled in, the devices found, and every script of SYSTEM/etc/grub.d run in
# turn with that environment; the result must pass grub-script-check. Only
# grub-probe and grub-mkrelpath answer for the staged system (see the fakes
# beside this script).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
system=$1 disk=$2

export STAGED_SYSTEM=$system STAGED_DISK=$disk UEFI_DIRLIST_TOOLS_SYSTEM=$system
export grub_probe=$here/grub-probe.sh grub_mkrelpath=$here/grub-mkrelpath.sh
export pkgdatadir=/usr/share/grub TEXTDOMAIN=grub TEXTDOMAINDIR=/usr/share/locale

if [ -f "$system/etc/default/grub" ]; then
  source "$system/etc/default/grub"
fi
if [ -n "${GRUB_TERMINAL:-}" ]; then
  GRUB_TERMINAL_INPUT=$GRUB_TERMINAL GRUB_TERMINAL_OUTPUT=$GRUB_TERMINAL
fi
GRUB_TERMINAL_OUTPUT=${GRUB_TERMINAL_OUTPUT:-gfxterm}
GRUB_DEVICE=$("$grub_probe" --target=device "$system/")
GRUB_DEVICE_UUID=$("$grub_probe" --device "$GRUB_DEVICE" --target=fs_uuid)
GRUB_DEVICE_BOOT=$GRUB_DEVICE GRUB_DEVICE_BOOT_UUID=$GRUB_DEVICE_UUID
GRUB_FS=$("$grub_probe" --device "$GRUB_DEVICE" --target=fs)
export GRUB_DEVICE GRUB_DEVICE_UUID GRUB_DEVICE_BOOT GRUB_DEVICE_BOOT_UUID GRUB_FS \
  GRUB_DEFAULT GRUB_TIMEOUT GRUB_DISTRIBUTOR GRUB_CMDLINE_LINUX GRUB_CMDLINE_LINUX_DEFAULT \
  GRUB_TERMINAL_INPUT GRUB_TERMINAL_OUTPUT GRUB_GFXMODE GRUB_DISABLE_OS_PROBER=true

out=$(mktemp)
trap 'rm -f "$out"' EXIT
for script in "$system"/etc/grub.d/*; do
  [ -x "$script" ] || continue
  printf '\n### BEGIN %s ###\n' "${script#"$system"}"
  "$script"
  printf '### END %s ###\n' "${script#"$system"}"
done >"$out"
grub-script-check "$out"
cat "$out"
