# SPDX-License-Identifier: MIT
# The titles of the boot image's own menu entries, beside the tools'
# (grub/entries.sh): sourced by grub_cfg.sh, which writes the menu, and by
# readme.sh, which names them.
image_title_enroll="Enroll the certificate (MokManager)"
image_title_fwsetup="Firmware settings"
