#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run_test.sh BUILD_DIR ARCH FIRMWARE: what `make run ARCH=.. FIRMWARE=..`
# shows: the sample report, what dirlist returned, the reset that ended
# QEMU, exit status 0, no terminal control sequence of the firmware's (a
# screen-clear would wipe the person's terminal), and no countdown.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../harness/kinds.sh"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$here/../../scripts/run.sh" "$@" >"$out" 2>&1 || { tail -n 5 "$out"; exit 1; }
for line in "Total files: 3" "Total size :           1.5 M" \
  "dirlist returned EFI_SUCCESS (0x0)" "coldreset reset the platform: QEMU ended"; do
  grep -qxF -- "$line" "$out" || { echo "FAIL: no line '$line'"; exit 1; }
done
! grep -q $'\e' "$out" || { echo "FAIL: a terminal control sequence reached the terminal"; exit 1; }
# Where the harness knows where EDK2's shell is, it starts at once: no
# countdown, a busy second under TCG.
if [ -n "$(firmware_field "$2-$3" shell_file)" ] && grep -q "Press ESC in" "$out"; then
  echo "FAIL: the shell counted down"
  exit 1
fi
echo "PASS"
