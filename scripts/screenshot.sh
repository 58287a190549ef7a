#!/usr/bin/env bash
# screenshot.sh BUILD_DIR PNG: the sample tree's report on the firmware's
# graphical console, saved from QEMU.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

build=$1 png=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$here/fatimage.sh" "$sample_volume" "$work/data.img"
startup_script FS1 dirlist.efi >"$work/startup.nsh"
tools_items "$build" "$work/startup.nsh" >"$work/tools.vol"
"$here/fatimage.sh" "$work/tools.vol" "$work/tools.img"
status=0
"$here/boot.sh" --until "Total size" --screenshot "$png" "$work/data.img" "$work/tools.img" ||
  status=$?
[ "$status" -eq 3 ] && [ -s "$png" ] || die "no report to take a picture of"
echo "saved $png"
