#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run_case.sh KIND MODE BUILD_DIR [options] VOLUME...: boots the firmware
# kind KIND (see harness/kinds.sh) and checks what the console shows.
# The volumes (descriptions, see harness/fatimage.sh, in volumes/) are the
# disks in that order; the tools go on a volume of their own after them.
#   listing    the shell runs dirlist, then coldreset: the first volume's
#              report, byte for byte; status success; after it nothing but
#              the reset, which ends the boot
#   damaged    the same on a damaged first volume, whose total size alone
#              cannot be known
#   coldreset  the shell runs coldreset alone: a reset at once, no text
#   signed     Secure Boot, images signed with the test key, each booted
#              from the removable-media path: both run
#   unsigned   the same with unsigned images: both refused
# Options:
#   --fat N        build the volumes as FAT N
#   --tools-on N   put the tools on volume N instead
# and for a limit of the firmware, stated as REASON:
#   --depth N REASON  the firmware lets the walk go only N levels below
#                  the root: the report is the one of a walk bounded there
#   --firmware-line PATTERN REASON  the firmware prints one line matching
#                  PATTERN (a basic regex) among the report's lines
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../../scripts
source "$scripts/lib.sh"
source "$scripts/../harness/kinds.sh"

kind=$1 mode=$2 build=$3
shift 3
tools_on= fat= max_depth=$(manifest "$build" walk.max_depth) firmware_line=
while [ $# -gt 0 ]; do
  case "$1" in
    --tools-on) tools_on=$2; shift 2 ;;
    --fat) fat=$2; shift 2 ;;
    --depth) max_depth=$2; echo "firmware limit: $3"; shift 3 ;;
    --firmware-line) firmware_line=$2; echo "firmware limit: $3"; shift 3 ;;
    *) break ;;
  esac
done
volumes=("$@")
firmware_kind "$kind" || { echo "FAIL: no firmware kind $kind" >&2; exit 1; }

export FATPATCH=$build/harness/fatpatch
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

build_disks() { # writes the disk list into the array disks
  disks=()
  for i in "${!volumes[@]}"; do
    cat "$here/volumes/${volumes[$i]}" >"$work/volume$i.vol"
    [ -z "$fat" ] || echo "fat $fat" >>"$work/volume$i.vol"
    "$scripts/../harness/fatimage.sh" "$work/volume$i.vol" "$work/volume$i.img"
    disks+=("$work/volume$i.img")
  done
}

# The report in the console text: from its header line through its total.
# awk reads on to the end, so that the pipe does not fail under pipefail.
report() {
  console_text "$1" |
    awk '/^Name +Size\r+$/ { on = 1 } on && !done { print } /^Total size : / { done = 1 }'
}

# The first volume's report as computed from its description (with what
# the boot added to it), with the firmware's line ends.
expected_report() {
  local cr=${line_end%$'\n'}
  awk -v max_depth="$max_depth" -f "$here/expect.awk" "$work/volume0.vol" | sed "s/\r\$/$cr/"
}

check_report() { # LOG [damaged]
  expected_report >"$work/expected"
  report "$1" >"$work/actual"
  if [ -n "$firmware_line" ]; then
    [ "$(grep -c -- "$firmware_line" "$work/actual")" = 1 ] ||
      fail "not one line '$firmware_line' from the firmware in the report"
    grep -v -- "$firmware_line" "$work/actual" >"$work/own" || true
    mv "$work/own" "$work/actual"
  fi
  if [ "${2:-}" = damaged ]; then
    grep -q "^Total size : .\{15\}${line_end%$'\n'}\$" "$work/actual" || fail "no total size line"
    sed -i '$d' "$work/expected" "$work/actual"
  fi
  cmp -s "$work/expected" "$work/actual" ||
    fail "report differs:$(diff "$work/expected" "$work/actual" | cat -A)"
}

boot() { # LOG EXPECTED_STATUS BOOT_ARGS...
  local log=$1 expected=$2 status=0
  shift 2
  "$scripts/../harness/boot.sh" --firmware "$kind" --build "$build" --log "$log" --timeout 240 "$@" ||
    status=$?
  [ "$status" = "$expected" ] ||
    fail "boot ended with $status, not $expected:$(console_text "$log" | tail -n 5)"
}

# After the line MARKER the console shows nothing but what the firmware
# itself prints to start the next image and to reset: the image printed
# nothing, and the shell's next line never ran.
check_reset_after() { # LOG MARKER
  local after
  after=$(console_text "$1" | awk -v marker="$2" -v start="$start_line" '
    on && start != "" && $0 ~ start { text = ""; next }
    on { text = text $0 }
    $0 ~ marker { on = 1 }
    END { printf "%s", text }' | tr -d ' \r\n')
  [ "$after" = "${reset_text// /}" ] || fail "after '$2', text besides the reset: $after"
}

boot_steps() { # STEP...
  local tools=()
  [ -z "$tools_on" ] || tools=(--tools-on "$tools_on" --added "$work/added.vol")
  build_disks
  boot "$work/log" 0 "${tools[@]}" "${disks[@]}" -- "$@"
  [ "$tools_on" != 0 ] || cat "$work/added.vol" >>"$work/volume0.vol"
}

listing() { # [damaged]
  boot_steps "run dirlist" "status dirlist" "run coldreset" "echo after coldreset"
  check_report "$work/log" "${1:-}"
  console_has "$work/log" "^dirlist-status $status_ok"$'\r' || fail "dirlist did not return success"
  check_reset_after "$work/log" "^dirlist-status $status_ok"$'\r'
}

coldreset() {
  boot_steps "echo before coldreset" "run coldreset" "echo after coldreset"
  check_reset_after "$work/log" $'^before coldreset\r'
}

# A disk whose removable-media boot path holds IMAGE.
boot_disk() { # IMAGE DISK
  printf 'dir EFI\ndir EFI/BOOT\ncopy EFI/BOOT/%s %s\n' "$(boot_file "$arch")" "$1" >"$work/boot.vol"
  "$scripts/../harness/fatimage.sh" "$work/boot.vol" "$2"
}

# The boot manager refused the image on disk I.
refused() { # LOG I
  console_has "$1" "$(disk_path "$2").*Access Denied" ||
    fail "image on disk $2 not refused: $(console_text "$1" | tail -n 5)"
}

secure() { # signed|unsigned
  local dirlist coldreset
  dirlist=$(manifest "$build" "image.$arch.dirlist")
  coldreset=$(manifest "$build" "image.$arch.coldreset")
  if [ "$1" = signed ]; then
    "$scripts/sign.sh" --test-key "$work/signed" "$dirlist" "$coldreset" >/dev/null
    dirlist=$work/signed/dirlist.efi coldreset=$work/signed/coldreset.efi
  fi
  build_disks
  boot_disk "$dirlist" "$work/dirlist.img"
  boot_disk "$coldreset" "$work/coldreset.img"
  local refused="No bootable option or device was found"
  if [ "$1" = signed ]; then
    boot "$work/list.log" 3 --secure --until "Total size" "${disks[0]}" "$work/dirlist.img"
    check_report "$work/list.log"
    boot "$work/reset.log" 0 --secure "$work/coldreset.img"
  else
    boot "$work/list.log" 3 --secure --until "$refused" "${disks[0]}" "$work/dirlist.img"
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
echo "PASS: $kind $mode ${volumes[*]}"
