#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# readme.sh BUILD GRUB_CFG CERTIFICATE ROW...: the boot image's README.TXT
# on standard output, with CR LF line ends for any system's editor. It names
# the entries of the menu GRUB_CFG (grub_cfg.sh's) by the titles the menu
# has them from (grub/entries.sh, titles.sh). CERTIFICATE
# is the DER certificate of the key the tools are signed with, empty if they
# are unsigned; the ROWs are grub_cfg.sh's, one for each architecture whose
# boot loader is a GRUB (ARCH:GRUB_CPU, :shim behind shim, ...); the
# others' firmware starts dirlist itself.
set -euo pipefail
here=$(dirname "$0")
source "$here/../scripts/lib.sh"
source "$here/../grub/entries.sh"
source "$here/titles.sh"
build=$1 cfg=$2 certificate=$3
shift 3
declare -A loader
for row in "$@"; do
  loader[${row%%:*}]=grub
  [[ $row: != *:shim:* ]] || loader[${row%%:*}]=shim
done

# The title of the menu's entry uefi-dirlist-tools-ID, by ID.
declare -A titles=([dirlist]=$entries_title_dirlist [coldreset]=$entries_title_coldreset
                   [enroll]=$image_title_enroll [fwsetup]=$image_title_fwsetup)

# What each entry does, in the menu's order.
entries() {
  local id
  for id in $(sed -n "s/^menuentry .* 'uefi-dirlist-tools-\([a-z]*\)' {\$/\1/p" "$cfg" |
                awk '!seen[$0]++'); do
    echo "  ${titles[$id]}"
    case $id in
      dirlist) echo "      the root folder of the first volume the firmware reports, with each"
               echo "      entry's size and the totals; it stays until a key (Esc on ARM and RISC-V)" ;;
      coldreset) echo "      the machine restarts at once" ;;
      enroll) echo "      under Secure Boot: see below" ;;
      fwsetup) echo "      the machine restarts into its firmware's settings" ;;
    esac
  done
}

secure_boot() {
  if [ -z "$certificate" ]; then
    cat <<'EOF'
The tools on this image are not signed: with Secure Boot on, they are
refused. Turn Secure Boot off in the firmware settings to use them.
EOF
    return
  fi
  local subject
  subject=$(openssl x509 -inform DER -in "$certificate" -noout -subject -nameopt utf8,sep_comma_plus |
    sed 's/^subject=//')
  cat <<EOF
The tools are signed with the key of "$subject";
$(basename "$certificate") is its certificate. Under Secure Boot with the
keys PCs ship with, have the machine trust it once, in five steps:

 1. Choose "${titles[enroll]}". MokManager shows
    "Press any key to perform MOK management": press a key within 10 s.
 2. Choose "Enroll key from disk", then this volume, DIRLIST.
 3. Choose $(basename "$certificate"), the first file.
 4. At "[Enroll MOK]" choose "Continue", then "Yes" to "Enroll the key(s)?".
 5. Choose "Reboot". The menu comes back, and the tools run.
EOF
}

contents() {
  local arches arch boot dirlist coldreset example
  arches=$(manifest "$build" arches)
  for arch in $arches; do
    boot=$(manifest "$build" "arch.$arch.boot_file")
    dirlist=$(manifest "$build" "installed.$arch.dirlist")
    coldreset=$(manifest "$build" "installed.$arch.coldreset")
    case "${loader[$arch]:-}" in
      shim) echo "  EFI/BOOT/$boot  Debian's signed shim; it starts grub$arch.efi, Debian's"
            echo "      signed GRUB, which shows the menu (mm$arch.efi: MokManager)" ;;
      grub) echo "  EFI/BOOT/$boot  GRUB, of Debian's modules for this firmware, unsigned,"
            echo "      which shows the menu" ;;
      *) echo "  EFI/BOOT/$boot  dirlist itself: the image has no GRUB for this"
         echo "      firmware. Its report is on the serial console; on a screen, the"
         echo "      firmware's next page covers it at once. To read it on a screen,"
         echo "      start a UEFI shell: the firmware's own, or Debian 13's (package"
         echo "      efi-shell-$arch: its shell$arch.efi as EFI/BOOT/$boot of another"
         echo "      FAT stick). There, type the name of this volume, the one whose path"
         echo "      in the shell's mapping table shows USB (FS1: or the like), then"
         echo "      tools\\$dirlist: the report stays above the shell's prompt"
         echo "      (tools\\$coldreset resets). At U-Boot's prompt instead:"
         echo "      load (device) (number):2 \${kernel_addr_r} tools/$coldreset;"
         echo "      bootefi \${kernel_addr_r}" ;;
    esac
  done
  echo "  boot/grub/grub.cfg  the menu"
  example=$(manifest "$build" "installed.${arches%% *}.dirlist")
  echo "  tools/  dirlist and coldreset for each architecture ($example, ...)"
  [ -z "$certificate" ] || echo "  $(basename "$certificate")  the certificate (DER)"
}

{
  cat <<EOF
$(manifest "$build" package) $(manifest "$build" version): a boot image
$(manifest "$build" homepage)

Start a PC or board from this USB stick or CD, and GRUB's menu comes up:

$(entries)

The menu waits for a choice. Nothing is written to the machine's disks.
The first volume is usually this one, but a firmware may report one of
the machine's own disks first: the report shows which, by what is on it.

Secure Boot
-----------
$(secure_boot)

What is on it
-------------
$(contents)
EOF
} | sed 's/$/\r/'
