#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# image.sh BUILD OUTDIR [KEY CERT]: the boot image OUTDIR/NAME.iso (NAME the
# package and version, uefi-dirlist-tools-1.0.0), one file that boots
# written to a USB stick and attached as a CD: an ISO 9660 volume with an
# EFI system partition (FAT) appended and named in its GPT, which El Torito
# names too. For each architecture of the build the firmware starts, from
# the removable-media path EFI/BOOT/BOOT<ARCH>.EFI, Debian's signed shim
# (then its signed GRUB, MokManager beside them) where Debian signs one,
# else a GRUB made from Debian's GRUB for that firmware, else (no GRUB for
# it in the release: LoongArch 64, RISC-V 64 before Debian 13) dirlist
# itself. GRUB's menu (grub_cfg.sh) starts the tools of tools/. With KEY
# and CERT (PEM) the tools are signed as make sign signs them, and the
# certificate (DER) is the volume's first file, for MokManager; the key
# stays where it is. The same build, packages,
# key and tree give the same bytes, but for the time sbsign writes into each
# signature. The image's path is the last line printed.
set -euo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../scripts/lib.sh"
source "$here/../grub/entries.sh"
[ $# -eq 2 ] || [ $# -eq 4 ] || die "usage: image.sh BUILD OUTDIR [KEY CERT]"
build=$1 outdir=$2 key=${3:-} cert=${4:-}
signed=no
[ -z "$key$cert" ] || signed=yes
name=$(manifest "$build" package)-$(manifest "$build" version)
out=$outdir/$name.iso
# The FAT volume's label, which MokManager lists the volumes by, and the
# ISO 9660 volume's; and a serial number of its own.
label=DIRLIST serial=D1257001
certificate=uefi-dirlist-tools.cer
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(release_time "$tree_root")

# A failed run leaves no image, rather than the last one.
rm -f "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fat=$work/fat iso=$work/iso
mkdir -p "$fat/EFI/BOOT" "$fat/boot/grub" "$iso/EFI/BOOT" "$iso/boot/grub"

fact() { manifest "$build" "arch.$1.$2"; } # ARCH KEY

# The tools under their installed names, signed if a key is given.
tools() {
  DESTDIR= cmake --install "$build" --prefix "$work/root" >/dev/null
  local folder
  folder=$work/root/$(package_folders "$build" | sed -n 1p) # sed reads on: no SIGPIPE under pipefail
  if [ $signed = yes ]; then
    SIGN_GOAL=image "$tree_root/scripts/sign.sh" "$key" "$cert" "$work/signed" "$folder"/*.efi \
      >/dev/null
    folder=$work/signed
    openssl x509 -in "$cert" -outform DER -out "$work/$certificate"
  fi
  mkdir -p "$fat/tools"
  cp "$folder"/*.efi "$fat/tools/"
  cp -R "$fat/tools" "$iso/"
}

# The commands grub.cfg runs, for a GRUB made from Debian's modules:
# the menu, chainloader and boot, the firmware's settings, both volumes'
# file systems and partitions, the waits and the tests.
grub_modules="normal chain boot efifwsetup fat iso9660 part_gpt part_msdos test true echo sleep"

# ARCH's boot loader at the removable-media path; its row for grub_cfg.sh
# if it is GRUB.
loader() { # ARCH
  local arch=$1 boot cpu debian loaders
  boot=$(fact "$arch" boot_file) cpu=$(fact "$arch" grub_cpu) debian=$(fact "$arch" debian)
  loaders=$build/loaders/$debian/usr/lib
  if [ -n "$(fact "$arch" signed_loaders)" ]; then
    local grub=$loaders/grub/$cpu-efi-signed/gcd$arch.efi.signed
    cp "$loaders/shim/shim$arch.efi.signed" "$fat/EFI/BOOT/$boot"
    # Debian's GRUB for CDs and sticks: the same signed GRUB, for a
    # grub.cfg in /boot/grub of the volume it starts from.
    cp "$grub" "$fat/EFI/BOOT/grub$arch.efi"
    cp "$loaders/shim/mm$arch.efi.signed" "$fat/EFI/BOOT/mm$arch.efi"
    # The menu's MokManager entry, for signed tools, reads it from the boot
    # volume: on a CD, GRUB reads the ISO 9660 tree alone.
    [ $signed = no ] || cp "$loaders/shim/mm$arch.efi.signed" "$iso/EFI/BOOT/mm$arch.efi"
    local row=$arch:$cpu:shim
    ! entries_has_peimage "$grub" || row+=:peimage
    rows+=("$row")
  elif [ -n "$(fact "$arch" grub_package)" ]; then
    local modules=$grub_modules
    case "$cpu" in
      i386 | x86_64) modules+=" play" ;;
    esac
    # shellcheck disable=SC2086 # one word a module
    grub-mkimage -O "$cpu-efi" -d "$loaders/grub/$cpu-efi" -p /boot/grub \
      -o "$fat/EFI/BOOT/$boot" $modules
    rows+=("$arch:$cpu")
  else
    cp "$fat/tools/$(manifest "$build" "installed.$arch.dirlist")" "$fat/EFI/BOOT/$boot"
  fi
}

"$tree_root/harness/loaders.sh" "$build" >/dev/null
tools
rows=()
for arch in $(manifest "$build" arches); do
  loader "$arch"
done
"$here/grub_cfg.sh" "$build" "$signed" "${rows[@]}" >"$fat/boot/grub/grub.cfg"
cp "$fat/boot/grub/grub.cfg" "$iso/boot/grub/"
if [ $signed = yes ]; then
  cp "$work/$certificate" "$fat/"
  cp "$work/$certificate" "$iso/"
fi
"$here/readme.sh" "$build" "$fat/boot/grub/grub.cfg" "$([ $signed = no ] || echo "$fat/$certificate")" \
  "${rows[@]}" >"$fat/README.TXT"
cp "$fat/README.TXT" "$iso/"
find "$fat" "$iso" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
# The FAT volume: FAT16, which keeps it the size of its files; each
# folder's entries in the order of their names (the order the firmware reads
# them back in), but for the certificate, first: MokManager lists it first.
"$(manifest "$build" tool.fatwrite)" --fat16 --label "$label" --serial "$serial" \
  --first "$certificate" "$fat" "$work/efi.img"

mkdir -p "$outdir"
# The ISO 9660 tree for GRUB on a CD, with Rock Ridge and Joliet names; the
# FAT volume appended as partition 2 of a GPT, and El Torito's boot image
# for UEFI that same partition, so that its bytes are there once.
xorriso -as mkisofs -o "$work/image.iso" -V "$label" -R -J -no-pad \
  -append_partition 2 0xef "$work/efi.img" -appended_part_as_gpt \
  -e --interval:appended_partition_2:all:: -no-emul-boot "$iso" >"$work/xorriso.log" 2>&1 ||
  die "xorriso failed: $(tail -n 1 "$work/xorriso.log")"
mv "$work/image.iso" "$out"
echo "$out"
