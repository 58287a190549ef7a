#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# disk.sh SYSTEM DISK: an ext4 disk image holding the folder SYSTEM, as a
# root file system. Its UUID is always the same: the grub.cfg made for the
# disk (which searches for that UUID) can be put on a new one.
set -euo pipefail
system=$1 disk=$2
mib=$(( $(du -sm "$system" | cut -f1) * 3 / 2 + 16 ))
rm -f "$disk"
truncate -s "${mib}M" "$disk"
mkfs.ext4 -q -F -U 5e1f0000-d1e5-4715-b005-000000000001 -L root -d "$system" "$disk"
