#!/usr/bin/env bash
# run_case.sh MODE BUILD_DIR [--fat N] [--tools-on N] VOLUME...: boots OVMF
# and checks what the console shows. The volumes (descriptions, see
# scripts/fatimage.sh, in volumes/) go on SATA ports 0, 1, ..., as FAT N if
# given; the tools and the shell's startup.nsh go on volume N of them, or on
# a volume of their own after the others.
#   listing    the shell runs dirlist, then coldreset: the first volume's
#              report, byte for byte; status 0; the reset ends the boot
#   damaged    the same on a damaged first volume, whose total size alone
#              cannot be known: the report ends, dirlist returns 0 and the
#              shell goes on
#   coldreset  the shell runs coldreset alone: a reset at once, no text
#   signed     Secure Boot, images signed with the test key, each booted
#              from \EFI\BOOT\BOOTX64.EFI: both run
#   unsigned   the same with unsigned images: both refused
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../scripts
source "$scripts/lib.sh"

mode=$1 build=$2
shift 2
tools_on= fat=
while [ $# -gt 0 ]; do
  case "$1" in
    --tools-on) tools_on=$2; shift 2 ;;
    --fat) fat=$2; shift 2 ;;
    *) break ;;
  esac
done
volumes=("$@")

export FATPATCH=$build/tests/qemu/fatpatch
max_depth=$(walk_depth)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The description of volume I with whatever the harness adds to it.
effective() { # I
  local i=$1
  cat "$here/volumes/${volumes[$i]}"
  [ -z "$fat" ] || echo "fat $fat"
  [ "$i" != "$tools_on" ] || tools_items "$build" "$work/startup.nsh"
}

build_disks() { # writes the disk list into the array disks
  disks=()
  for i in "${!volumes[@]}"; do
    effective "$i" >"$work/volume$i.vol"
    "$scripts/fatimage.sh" "$work/volume$i.vol" "$work/volume$i.img"
    disks+=("$work/volume$i.img")
  done
  if [ -z "$tools_on" ]; then
    tools_items "$build" "$work/startup.nsh" >"$work/tools.vol"
    "$scripts/fatimage.sh" "$work/tools.vol" "$work/tools.img"
    disks+=("$work/tools.img")
  fi
}

# The report in the console text: from its header line through its total.
# awk reads on to the end, so that the pipe does not fail under pipefail.
report() {
  console_text "$1" |
    awk '/^Name +Size\r$/ { on = 1 } on && !done { print } /^Total size : / { done = 1 }'
}

check_report() { # LOG [damaged]
  awk -v max_depth="$max_depth" -f "$here/expect.awk" "$work/volume0.vol" >"$work/expected"
  report "$1" >"$work/actual"
  if [ "${2:-}" = damaged ]; then
    grep -q $'^Total size : .\{15\}\r$' "$work/actual" || fail "no total size line"
    sed -i '$d' "$work/expected" "$work/actual"
  fi
  cmp -s "$work/expected" "$work/actual" ||
    fail "report differs:$(diff "$work/expected" "$work/actual" | cat -A)"
}

boot() { # LOG EXPECTED_STATUS BOOT_ARGS...
  local log=$1 expected=$2 status=0
  shift 2
  "$scripts/boot.sh" --log "$log" --timeout 150 "$@" || status=$?
  [ "$status" = "$expected" ] ||
    fail "boot ended with $status, not $expected:$(console_text "$log" | tail -n 5)"
}

listing() { # [damaged]
  local fs=FS${tools_on:-${#volumes[@]}}
  startup_script "$fs" dirlist.efi 'echo "dirlist-status %lasterror%"' coldreset.efi \
    'echo "after coldreset"' >"$work/startup.nsh"
  build_disks
  boot "$work/log" 0 "${disks[@]}"
  check_report "$work/log" "${1:-}"
  console_has "$work/log" "dirlist-status 0x0" || fail "dirlist did not return 0"
  ! console_has "$work/log" "after coldreset" || fail "coldreset returned"
}

coldreset() {
  startup_script "FS${tools_on:-${#volumes[@]}}" 'echo "before coldreset"' coldreset.efi \
    'echo "after coldreset"' >"$work/startup.nsh"
  build_disks
  boot "$work/log" 0 "${disks[@]}"
  # After the line that starts it, the tool and the platform print nothing.
  local after
  after=$(console_text "$work/log" | awk 'on { print } /before coldreset/ { on = 1 }' |
    tr -d ' \r\n')
  [ -z "$after" ] || fail "text after coldreset started: $after"
}

# A disk whose boot path holds IMAGE.
boot_disk() { # IMAGE DISK
  printf 'dir EFI\ndir EFI/BOOT\ncopy EFI/BOOT/BOOTX64.EFI %s\n' "$1" >"$work/boot.vol"
  "$scripts/fatimage.sh" "$work/boot.vol" "$2"
}

# The boot manager refused the image on SATA port PORT.
refused() { # LOG PORT
  console_has "$1" "Sata(0x$2,.*Access Denied" ||
    fail "image on port $2 not refused: $(console_text "$1" | tail -n 5)"
}

secure() { # signed|unsigned
  local dirlist=$build/dirlist.efi coldreset=$build/coldreset.efi
  if [ "$1" = signed ]; then
    "$scripts/sign.sh" --test-key "$work/signed" "$dirlist" "$coldreset" >/dev/null
    dirlist=$work/signed/dirlist.efi coldreset=$work/signed/coldreset.efi
  fi
  effective 0 >"$work/volume0.vol"
  "$scripts/fatimage.sh" "$work/volume0.vol" "$work/data.img"
  boot_disk "$dirlist" "$work/dirlist.img"
  boot_disk "$coldreset" "$work/coldreset.img"
  local refused="No bootable option or device was found"
  if [ "$1" = signed ]; then
    boot "$work/list.log" 3 --secure --until "Total size" "$work/data.img" "$work/dirlist.img"
    check_report "$work/list.log"
    boot "$work/reset.log" 0 --secure "$work/coldreset.img"
  else
    boot "$work/list.log" 3 --secure --until "$refused" "$work/data.img" "$work/dirlist.img"
    boot "$work/reset.log" 3 --secure --until "$refused" "$work/coldreset.img"
    refused "$work/list.log" 1
    refused "$work/reset.log" 0
    [ -z "$(report "$work/list.log")" ] || fail "unsigned dirlist ran"
  fi
}

case "$mode" in
  listing | coldreset) "$mode" ;;
  damaged) listing damaged ;;
  signed | unsigned) secure "$mode" ;;
  *) fail "unknown mode $mode" ;;
esac
echo "PASS: $mode ${volumes[*]}"
