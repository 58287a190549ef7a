# SPDX-License-Identifier: MIT
# The maintainer scripts' function update_grub, put in place of their
# #UPDATE_GRUB# by dh_installdeb (see rules). update-grub as memtest86+ runs
# it: where update-grub and GRUB's grub.cfg are there, and not in a
# container; for another root, which update-grub cannot act on, the line
# that says to run it there.
update_grub() {
  [ -e "$DPKG_ROOT/boot/grub/grub.cfg" ] && [ -x "$(command -v update-grub 2>/dev/null)" ] || return 0
  ! { [ -x "$(command -v systemd-detect-virt 2>/dev/null)" ] && systemd-detect-virt --quiet --container; } || return 0
  if [ -z "$DPKG_ROOT" ]; then update-grub 3>&-; else say "run update-grub in $DPKG_ROOT for the GRUB entries"; fi
}