#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# entries_test.sh BUILD: what grub/20_uefi-dirlist-tools writes into the
# grub.cfg of a staged system (stage.sh, mkconfig.sh) as it differs from
# Debian's defaults: the architectures with images installed, which entries,
# where GRUB finds the images, the setting that turns them off, and the
# terminal the dirlist entry goes back to. Every grub.cfg must pass
# grub-script-check (mkconfig.sh checks).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../package/lib.sh"
build=$(cd "$1" && pwd)
work=$build/grub-entries-test
system=$work/system disk=$work/root.img
rm -rf "$work"
mkdir -p "$work"
"$here/stage.sh" "$build" "$system" && "$here/disk.sh" "$system" "$disk" || exit 1
tools=$system/usr/lib/uefi-dirlist-tools

# The package's part of the grub.cfg for the staged system as it stands,
# into $work/section; GRUB's own warnings into $work/warnings.
section() {
  "$here/mkconfig.sh" "$system" "$disk" 2>"$work/warnings" |
    sed -n '\|^### BEGIN /etc/grub.d/20_uefi-dirlist-tools|,\|^### END|p' >"$work/section"
}

# The $grub_cpu of each block, then the images the entries start.
cpus() { sed -n 's/^if \[ "$grub_platform" = efi -a "$grub_cpu" = \(.*\) \]; then$/\1/p' "$work/section" | xargs; }
images() { sed -n 's/^\s*if uefi_dirlist_tools_load \(.*\); then$/\1/p' "$work/section" | xargs; }

# writes CPUS IMAGES: the section has blocks for CPUS, starting IMAGES.
writes() {
  section || return 1
  [ "$(cpus)" = "$1" ] && [ "$(images)" = "$2" ] && return 0
  echo "blocks: $(cpus); images: $(images)"
  return 1
}
# writes_nothing: the section holds no line between its BEGIN and END.
writes_nothing() {
  section && [ "$(wc -l <"$work/section")" -eq 2 ] || { cat "$work/section"; return 1; }
}

# Every architecture the package ships: GRUB's name for it, the images'.
cpus="x86_64 i386 arm64 arm riscv64"
lib=/usr/lib/uefi-dirlist-tools all=
for efi in x64 ia32 aa64 arm riscv64; do
  all="$all $lib/dirlist$efi.efi $lib/coldreset$efi.efi"
done
all=${all# }

# Each case changes the staged system, checks, and puts it back.
installed() { writes "$cpus" "$all"; }
one_image() {
  mkdir "$work/aside" && mv "$tools"/*.efi "$work/aside/" && mv "$work/aside/dirlistaa64.efi" "$tools/"
  writes "arm64" "$lib/dirlistaa64.efi"
  local status=$?
  mv "$work/aside"/*.efi "$tools/" && rmdir "$work/aside"
  return $status
}
package_removed() { # its conffile stays behind
  mv "$tools" "$work/aside" && writes_nothing
  local status=$?
  mv "$work/aside" "$tools"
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
unreadable() { # on a file system GRUB cannot open (an encrypted one)
  STAGED_ABSTRACTION=cryptodisk writes_nothing &&
    grep -q "not on a file system GRUB reads" "$work/warnings"
}
own_usr() { # /usr a file system of its own
  STAGED_MOUNT=/usr writes "$cpus" "${all//\/usr\/lib/\/lib}"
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

check "entries for each architecture installed" installed
check "dirlist alone: no coldreset entry, and no abort" one_image
check "the package removed, its script left: nothing" package_removed
check "not an EFI system: nothing" not_efi
check "GRUB_DISABLE_UEFI_DIRLIST_TOOLS=true: nothing" setting grub true writes_nothing
check "GRUB_DISABLE_UEFI_DIRLIST_TOOLS=true in grub.d: nothing" \
  setting grub.d/tools.cfg true writes_nothing
check "GRUB_DISABLE_UEFI_DIRLIST_TOOLS=false: the entries" setting grub false installed
check "where GRUB cannot read: nothing, and a warning" unreadable
check "/usr on its own file system: paths within it" own_usr
check "Debian's gfxterm: back to it, and the repair on QEMU" terminal "" gfxterm 1
check "GRUB_TERMINAL=console: back to it, no repair" terminal GRUB_TERMINAL=console console 0
check "gfxterm and serial: back to both" terminal 'GRUB_TERMINAL_OUTPUT="gfxterm serial"' \
  "gfxterm serial" 1
summary
