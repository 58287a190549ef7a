#!/usr/bin/env bash
# run.sh BUILD_DIR [FOLDER]: boots OVMF under QEMU with a data volume first
# (the sample tree, or a copy of FOLDER) and the tools on a second volume;
# the firmware's shell runs dirlist and then coldreset, whose reset ends
# QEMU. The console comes to the terminal as the firmware prints it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

build=$1 folder=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -n "$folder" ]; then
  "$here/fatimage.sh" --folder "$folder" "$work/data.img"
else
  "$here/fatimage.sh" "$sample_volume" "$work/data.img"
fi

status=0
"$here/boot.sh" --firmware x64-edk2 --build "$build" --show --timeout 120 "$work/data.img" \
  -- "run dirlist" "run coldreset" || status=$?
printf '\033[0m\n' # the firmware leaves its colours set on the terminal
[ "$status" -eq 0 ] || die "the platform did not reset in time"
