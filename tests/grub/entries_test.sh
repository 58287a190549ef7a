#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# entries_test.sh BUILD: what grub/20_uefi-dirlist-tools writes into the
# grub.cfg of a staged system (stage.sh, mkconfig.sh) as it differs from
# Debian's defaults: the platforms whose GRUB is installed, which entries,
# which image each starts (the distribution's signed one, the copy signed
# with the machine's key, the plain one) and where GRUB finds it, the
# setting that turns them off, the one line update-grub prints about them,
# and the terminal the dirlist entry goes back to. Every grub.cfg must pass
# grub-script-check (mkconfig.sh checks).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../package/lib.sh"
source "$here/../../scripts/lib.sh"
build=$(cd "$1" && pwd)
work=$build/grub-entries-test
system=$work/system disk=$work/root.img
rm -rf "$work"
mkdir -p "$work"
"$here/stage.sh" "$build" "$system" && "$here/disk.sh" "$system" "$disk" || exit 1
lib=/usr/lib/$package copies=/var/lib/$package

# The package's part of the grub.cfg for the staged system as it stands,
# into $work/section; what the scripts printed into $work/said.
section() {
  "$here/mkconfig.sh" "$system" "$disk" 2>"$work/said" |
    sed -n '\|^### BEGIN /etc/grub.d/20_uefi-dirlist-tools|,\|^### END|p' >"$work/section"
}

# The $grub_cpu of each block, then the images the entries start.
cpus() { sed -n 's/^if \[ "$grub_platform" = efi -a "$grub_cpu" = \(.*\) \]; then$/\1/p' "$work/section" | xargs; }
images() { sed -n 's/^\s*if uefi_dirlist_tools_load \(.*\); then$/\1/p' "$work/section" | xargs; }
# What the package's script said: lines but GRUB's own.
said() { cat "$work/said"; }

# writes CPUS IMAGES [PATHS]: the section has blocks for CPUS, starting
# IMAGES (GRUB's paths), and update-grub's one line names them by their
# PATHS in the system (IMAGES if none).
writes() {
  section || return 1
  [ "$(cpus)" = "$1" ] && [ "$(images)" = "$2" ] && [ "$(said)" = "Found UEFI tools: ${3:-$2}" ] &&
    return 0
  echo "blocks: $(cpus); images: $(images); said: $(said)"
  return 1
}
# writes_nothing: the section holds no line between its BEGIN and END, and
# the script says nothing.
writes_nothing() {
  section && [ "$(wc -l <"$work/section")" -eq 2 ] && [ -z "$(said)" ] ||
    { cat "$work/section" "$work/said"; return 1; }
}

# The images of an architecture (its name in the images), in LIB.
pair() { echo "$lib/dirlist$1.efi $lib/coldreset$1.efi"; }
x64=$(pair x64)

# with_grub CPU... -- CASE...: the case on a system whose GRUB is
# installed for the CPUs alone.
with_grub() {
  local cpus=() status
  while [ "$1" != -- ]; do cpus+=("$1") && shift; done
  shift
  mv "$system/boot/grub" "$work/grub" && mkdir -p "$system/boot/grub"
  for cpu in "${cpus[@]}"; do mkdir "$system/boot/grub/$cpu-efi"; done
  "$@"
  status=$?
  rm -rf "$system/boot/grub" && mv "$work/grub" "$system/boot/grub"
  return $status
}
# with FILE... -- CASE...: the case with the system's FILEs in place (made
# from the image of the same tool and architecture).
with() {
  local files=() file status
  while [ "$1" != -- ]; do files+=("$1") && shift; done
  shift
  for file in "${files[@]}"; do
    mkdir -p "$system${file%/*}"
    cp "$system$lib/$(basename "${file%.signed}")" "$system$file"
  done
  "$@"
  status=$?
  for file in "${files[@]}"; do rm "$system$file"; done
  rm -rf "$system$copies"
  return $status
}
# aside FILE... -- CASE...: the case with the system's FILEs (a glob of
# them) moved away.
aside() {
  local status
  mkdir "$work/aside"
  while [ "$1" != -- ]; do mv "$system"$1 "$work/aside/" && shift; done
  shift
  "$@"
  status=$?
  mv "$work/aside"/* "$system$lib/" && rmdir "$work/aside"
  return $status
}

# Every architecture the package ships: GRUB's name for it, the images'.
all_cpus= all_images=
for arch in $(manifest "$build" arches); do
  all_cpus="$all_cpus $(manifest "$build" "arch.$arch.grub_cpu")"
  all_images="$all_images $(pair "$arch")"
done
all_cpus=${all_cpus# } all_images=${all_images# }

package_removed() { # its conffile stays behind
  mv "$system$lib" "$work/lib" && mv "$system/usr/share/$package" "$work/share" && writes_nothing
  local status=$?
  mv "$work/lib" "$system$lib" && mv "$work/share" "$system/usr/share/$package"
  return $status
}
not_efi() {
  mv "$system/sys/firmware/efi" "$work/efi" && writes_nothing
  local status=$?
  mv "$work/efi" "$system/sys/firmware/efi"
  return $status
}
setting() { # FILE VALUE EXPECTATION...: GRUB_DISABLE_UEFI_DIRLIST_TOOLS=VALUE in FILE
  local file=$system/etc/default/$1 status
  cp "$system/etc/default/grub" "$work/defaults"
  mkdir -p "$(dirname "$file")"
  echo "GRUB_DISABLE_UEFI_DIRLIST_TOOLS=$2" >>"$file"
  "${@:3}"
  status=$?
  cp "$work/defaults" "$system/etc/default/grub"
  rm -rf "$system/etc/default/grub.d"
  return $status
}
# On a file system GRUB cannot open (an encrypted one): one warning naming
# the folder, however many platforms, and no entries.
unreadable() {
  STAGED_ABSTRACTION=cryptodisk section &&
    [ "$(wc -l <"$work/section")" -eq 2 ] &&
    [ "$(said)" = "Warning: GRUB cannot read $1 (its file system): no UEFI tools entries from it." ] ||
    { cat "$work/section" "$work/said"; return 1; }
}
# signed_grub CPU ARCH SBAT -- CASE...: the case with Debian's signed GRUB
# for CPU where its package installs it, its SBAT metadata the lines SBAT
# (\n between them) among other bytes, as in a PE image.
signed_grub() {
  local folder=$system/usr/lib/grub/$1-efi-signed status
  mkdir -p "$folder"
  printf 'MZ\0\0\0sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md\n%b\0\0' \
    "$3" >"$folder/grub$2.efi.signed"
  shift 4
  "$@"
  status=$?
  rm -rf "$system/usr/lib/grub"
  return $status
}
grub212='grub,7,Free Software Foundation,grub,2.12,https://www.gnu.org/software/grub/\ngrub.peimage,2,Canonical,grub2,2.12-9,https://salsa.debian.org/'
grub206='grub,5,Free Software Foundation,grub,2.06,https://www.gnu.org/software/grub/\ngrub.debian,5,Debian,grub2,2.06-13,https://tracker.debian.org/pkg/grub2'
# removes CPU:ENTRIES...: for each block (its $grub_cpu), the entries that
# remove Debian's loader before they load their image, by their ids' ends;
# any other line of rmmod fails.
removes() {
  section || return 1
  local found
  found=$(awk '/^if \[ "\$grub_platform" = efi/ { cpu = $(NF - 2); printf "%s%s:", sep, cpu; sep = " "; n = 0 }
               /^menuentry / { match($0, /uefi-dirlist-tools-[a-z]*/); id = substr($0, RSTART + 19, RLENGTH - 19) }
               /rmmod/ { if ($0 != "\t\trmmod peimage") print "stray: " $0; printf "%s%s", n++ ? "," : "", id }' \
            "$work/section")
  [ "$found" = "$*" ] || { echo "removals: $found"; cat "$work/section"; return 1; }
  # Once a boot of GRUB: a second rmmod would fail.
  [ "$(grep -c 'set uefi_dirlist_tools_peimage=removed' "$work/section")" -eq "$(grep -c rmmod "$work/section")" ]
}

own_usr() { # /usr a file system of its own: paths within it
  STAGED_MOUNT=/usr writes x86_64 "${x64//\/usr\/lib/\/lib}" "$x64"
}
own_usr_copy() { # and a signed copy's path, in /var, as it is
  STAGED_MOUNT=/usr writes x86_64 "$copies/dirlistx64.efi /lib/$package/coldresetx64.efi" \
    "$copies/dirlistx64.efi $lib/coldresetx64.efi"
}
# terminal SETTING BACK REPAIR: with SETTING in /etc/default/grub (none if
# empty), the dirlist entry goes back to the terminal BACK; REPAIR is the
# number of lines that have the firmware set its mode on QEMU.
terminal() {
  cp "$system/etc/default/grub" "$work/defaults"
  [ -z "$1" ] || echo "$1" >>"$system/etc/default/grub"
  section
  cp "$work/defaults" "$system/etc/default/grub"
  [ "$(sed -n '/^function uefi_dirlist_tools_menu /,/^}/p' "$work/section" |
    grep -c "^	terminal_output $2\$")" -eq 1 ] &&
    [ "$(grep -c 'QEMU' "$work/section")" -eq "$3" ] || { cat "$work/section"; return 1; }
}

check "a PC's GRUB: x86-64's entries alone" writes x86_64 "$x64"
check "GRUB for every platform: each one's entries" with_grub $all_cpus -- \
  writes "$all_cpus" "$all_images"
check "64-bit and 32-bit x86 GRUB: both" with_grub i386 x86_64 -- \
  writes "x86_64 i386" "$x64 $(pair ia32)"
check "no GRUB for EFI: nothing" with_grub -- writes_nothing
check "GRUB for a platform the package has no images for: nothing" with_grub sparc64 -- \
  writes_nothing
check "dirlist alone: no coldreset entry, and no abort" with_grub arm64 -- \
  aside "$lib/coldresetaa64.efi" -- writes arm64 "$lib/dirlistaa64.efi"
check "the copy signed for the machine, where there is one" with "$copies/dirlistx64.efi" -- \
  writes x86_64 "$copies/dirlistx64.efi $lib/coldresetx64.efi"
check "the distribution's signed image before the copy" \
  with "$copies/dirlistx64.efi" "$copies/coldresetx64.efi" "$lib/coldresetx64.efi.signed" -- \
  writes x86_64 "$copies/dirlistx64.efi $lib/coldresetx64.efi.signed"
check "another platform's signed images change nothing" \
  with "$lib/dirlistaa64.efi.signed" "$copies/dirlistaa64.efi" -- writes x86_64 "$x64"
check "the package removed, its script left: nothing" package_removed
check "not an EFI system: nothing" not_efi
check "GRUB_DISABLE_UEFI_DIRLIST_TOOLS=true: nothing" setting grub true writes_nothing
check "GRUB_DISABLE_UEFI_DIRLIST_TOOLS=true in grub.d: nothing" \
  setting grub.d/tools.cfg true writes_nothing
check "GRUB_DISABLE_UEFI_DIRLIST_TOOLS=false: the entries" setting grub false \
  writes x86_64 "$x64"
check "where GRUB cannot read: one warning naming the folder" with_grub $all_cpus -- \
  unreadable "$lib"
check "where GRUB cannot read the signed copies: one warning naming their folder" \
  with "$copies/dirlistx64.efi" "$copies/coldresetx64.efi" -- unreadable "$copies"
check "/usr on its own file system: paths within it" own_usr
check "/usr on its own file system: a copy's path stays" with "$copies/dirlistx64.efi" -- \
  own_usr_copy
check "Debian's signed GRUB holds its own loader (2.12): dirlist's entry removes it" \
  signed_grub x86_64 x64 "$grub212" -- removes "x86_64:dirlist"
check "Debian's signed GRUB without it (2.06): no entry removes it" \
  signed_grub x86_64 x64 "$grub206" -- removes "x86_64:"
check "no signed GRUB: no entry removes it" removes "x86_64:"
check "another platform's signed GRUB with it: that platform's entry alone" \
  with_grub x86_64 arm64 -- signed_grub arm64 aa64 "$grub212" -- removes "x86_64: arm64:dirlist"
check "Debian's gfxterm: back to it, and the repair on QEMU" terminal "" gfxterm 1
check "GRUB_TERMINAL=console: back to it, no repair" terminal GRUB_TERMINAL=console console 0
check "gfxterm and serial: back to both" terminal 'GRUB_TERMINAL_OUTPUT="gfxterm serial"' \
  "gfxterm serial" 1
summary
