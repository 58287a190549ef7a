#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# boot_image_test.sh BUILD: what make image (image/image.sh) writes, read
# back as a firmware and a person read it: one hybrid image whose GPT names
# its FAT volume and whose El Torito boot image is that same volume; on it,
# each architecture's boot loader at the removable-media path (Debian's
# signed shim, GRUB and MokManager, a GRUB of Debian's modules, or dirlist
# itself), the build's tools, the menu, the README text; the same bytes
# from a second run; unsigned without a key, and with one the tools signed,
# the certificate the FAT volume's first file, and no key left anywhere.
# The boots are in boot/image_cases.py.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/package/lib.sh"
build=$(cd "$1" && pwd)
work=$build/boot-image-test
rm -rf "$work"
mkdir -p "$work/tmp"
# Every temporary file of the runs lands here: it must be empty after each.
export TMPDIR=$work/tmp
loaders=$build/loaders
name=$(sed -n 's/^package=//p' "$build/manifest")-$(sed -n 's/^version=//p' "$build/manifest")
arch() { sed -n "s/^arch\.$1\.$2=//p" "$build/manifest"; } # ARCH KEY

# make_image DIR [KEY CERT]: the image into DIR, its path the last line.
make_image() {
  local dir=$1
  shift
  [ "$("$here/../image/image.sh" "$build" "$dir" "$@" | tail -n 1)" = "$dir/$name.iso" ]
}

# unpack DIR: the image in DIR opened up: DIR/iso, the ISO 9660 tree;
# DIR/fat.img, the volume El Torito names, and DIR/fat, its tree; the GPT
# and El Torito records in DIR/records.
unpack() {
  local dir=$1
  xorriso -indev "$dir/$name.iso" -report_system_area plain -report_el_torito plain \
    >"$dir/records" 2>/dev/null &&
    xorriso -osirrox on -indev "$dir/$name.iso" -extract / "$dir/iso" \
      -extract_boot_images "$dir/boot" >/dev/null 2>&1 &&
    mv "$dir/boot/eltorito_img1_uefi.img" "$dir/fat.img" &&
    mcopy -s -i "$dir/fat.img" :: "$dir/fat" && chmod -R u+w "$dir/iso"
}

# The records' field FIELD of entry N (GPT partition, El Torito image).
record() { sed -n "s/^$1 *: *$2 *//p" "$3/records"; } # FIELD N DIR

# The GPT's partition 2 is an EFI system partition, and El Torito's one
# image for UEFI starts where it does (its blocks of 2048 bytes, the GPT's
# of 512) and is the FAT volume GPT names: the volume's bytes are there once.
one_volume() {
  local dir=$1 start size lba
  read -r start size <<<"$(record "GPT start and size" 2 "$dir")"
  lba=$(record "El Torito boot img" 1 "$dir" | awk '{ print $NF }')
  [ "$(record "GPT type GUID" 2 "$dir")" = 28732ac11ff8d211ba4b00a0c93ec93b ] &&
    [ "$(record "El Torito boot img" 1 "$dir" | awk '{ print $1, $2 }')" = "UEFI y" ] &&
    [ "$((lba * 4))" -eq "$start" ] &&
    [ "$size" -eq $(($(stat -c %s "$dir/fat.img") / 512)) ] ||
    { cat "$dir/records"; return 1; }
}

# The FAT volume's label and serial number, which MokManager and a running
# system show.
labelled() {
  mdir -i "$1/fat.img" :: | grep -q "^ Volume in drive : is DIRLIST *$" &&
    mdir -i "$1/fat.img" :: | grep -q "^ Volume Serial Number is D125-7001$"
}

# Each architecture's boot loader at its removable-media path: Debian's
# signed shim with its GRUB for removable media and MokManager, a GRUB
# made of Debian's modules for the firmware, or dirlist; no fallback
# loader, which would reset the machine forever.
loaders() {
  local dir=$1 a boot cpu lib
  for a in $(sed -n 's/^arches=//p' "$build/manifest"); do
    boot=$dir/fat/EFI/BOOT/$(arch "$a" boot_file) cpu=$(arch "$a" grub_cpu)
    lib=$loaders/$(arch "$a" debian)/usr/lib
    if [ -n "$(arch "$a" signed_loaders)" ]; then
      cmp "$boot" "$lib/shim/shim$a.efi.signed" &&
        cmp "$dir/fat/EFI/BOOT/grub$a.efi" "$lib/grub/$cpu-efi-signed/gcd$a.efi.signed" &&
        cmp "$dir/fat/EFI/BOOT/mm$a.efi" "$lib/shim/mm$a.efi.signed" || return 1
    elif [ -n "$(arch "$a" grub_package)" ]; then
      grep -q "$cpu-efi" "$boot" && grep -q "GNU GRUB" "$boot" || { echo "$boot: no GRUB"; return 1; }
    else
      cmp "$boot" "$dir/fat/tools/dirlist$a.efi" || return 1
    fi
  done
  ! find "$dir/fat" "$dir/iso" -iname 'fb*.efi' | grep .
}

# The tools of both trees are the build's, unsigned.
tools_unsigned() {
  same_images "$1/fat/tools" "$build" && same_images "$1/iso/tools" "$build"
}

# The tools of both trees verify against CERT.
tools_signed() { # DIR CERT
  local image
  for image in "$1"/fat/tools/*.efi "$1"/iso/tools/*.efi; do
    sbverify --cert "$2" "$image" >/dev/null 2>&1 || { echo "$image: not signed for $2"; return 1; }
  done
}

# The menu in both trees, the same, that GRUB's parser takes; with no
# timeout; the MokManager entry in the blocks of shim's architectures
# alone, and only where the tools are signed; MokManager in the ISO 9660
# tree (GRUB on a CD reads no other) for that entry.
menu() { # DIR SIGNED
  local cfg=$1/fat/boot/grub/grub.cfg mokmanagers entries
  cmp "$cfg" "$1/iso/boot/grub/grub.cfg" && grub-script-check "$cfg" &&
    grep -qx "set timeout=-1" "$cfg" || return 1
  entries=$(awk '/^if \[ "\$grub_platform" = efi/ { cpu = $NF == "then" ? $(NF - 2) : "" }
                 /uefi-dirlist-tools-enroll/ { printf "%s ", cpu }' "$cfg")
  mokmanagers=$(cd "$1/iso" && find EFI -name 'mm*.efi' | sort | xargs)
  if [ "$2" = yes ]; then
    [ "$entries" = "x86_64 arm64 " ] && [ "$mokmanagers" = "EFI/BOOT/mmaa64.efi EFI/BOOT/mmx64.efi" ]
  else
    [ -z "$entries" ] && [ -z "$mokmanagers" ]
  fi || { echo "enroll entries in: $entries; MokManagers: $mokmanagers"; return 1; }
}

# README.TXT, the same in both trees, with CR LF line ends, naming the
# certificate or saying that Secure Boot must be off.
readme() { # DIR SIGNED
  local text=$1/fat/README.TXT
  cmp "$text" "$1/iso/README.TXT" && ! grep -qv $'\r$' "$text" || return 1
  if [ "$2" = yes ]; then
    grep -q "uefi-dirlist-tools.cer is its certificate" "$text" &&
      grep -q "Enroll key from disk" "$text" && ! grep -q "Turn Secure Boot off" "$text"
  else
    grep -q "Turn Secure Boot off" "$text" && ! grep -q "Enroll key from disk" "$text"
  fi
}

# The certificate, as DER, the FAT volume's first file (MokManager lists
# files in their directory's order) and in the ISO 9660 tree.
certificate_first() { # DIR CERT
  openssl x509 -in "$2" -outform DER -out "$1/expected.cer" &&
    cmp "$1/expected.cer" "$1/fat/uefi-dirlist-tools.cer" &&
    cmp "$1/expected.cer" "$1/iso/uefi-dirlist-tools.cer" &&
    [ "$(mdir -b -i "$1/fat.img" :: | head -n 1)" = "::/uefi-dirlist-tools.cer" ]
}

no_key_anywhere() { # DIR
  ! grep -rl "PRIVATE KEY" "$1/fat" "$1/iso" && [ -z "$(ls -A "$TMPDIR")" ]
}

check "make image: the image, its path the last line" make_image "$work/a"
check "the temporary files are gone" test -z "$(ls -A "$TMPDIR")"
check "a second run: the same bytes" \
  eval 'make_image "$work/b" && cmp "$work/a/$name.iso" "$work/b/$name.iso"'
check "the image opens up" unpack "$work/a"
check "one FAT volume, named by the GPT and by El Torito" one_volume "$work/a"
check "the FAT volume's label and serial number" labelled "$work/a"
check "each architecture's boot loader, and no fallback" loaders "$work/a"
check "the build's tools, unsigned, in both trees" tools_unsigned "$work/a"
check "the menu, without the MokManager entry" menu "$work/a" no
check "the README text says Secure Boot must be off" readme "$work/a" no

openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=boot image test key/" -days 1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
check "make image KEY= CERT=: the image" make_image "$work/s" "$work/key.pem" "$work/cert.pem"
check "the signed image opens up" unpack "$work/s"
check "the tools signed with the key, in both trees" tools_signed "$work/s" "$work/cert.pem"
check "the certificate, as DER, the first file" certificate_first "$work/s" "$work/cert.pem"
check "the menu, with the MokManager entry" menu "$work/s" yes
check "the README text names the certificate" readme "$work/s" yes
check "no key on the image or left behind" no_key_anywhere "$work/s"

# A key that is not the certificate's: refused, and no image, not even the
# last one.
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=other/" -days 1 \
  -keyout "$work/other.pem" -out /dev/null 2>/dev/null
expect_error "a key that is not the certificate's" "not the key of the certificate" \
  "$here/../image/image.sh" "$build" "$work/s" "$work/other.pem" "$work/cert.pem"
check "no image left after a refused key" test ! -e "$work/s/$name.iso"
summary
