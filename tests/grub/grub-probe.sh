#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# grub-probe for a staged system: every file of it lies on the disk image
# $STAGED_DISK, which GRUB's own grub-probe then reads. A question about a
# device goes to grub-probe as it is; $STAGED_ABSTRACTION, if set, is the
# answer to --target=abstraction (such as cryptodisk).
set -euo pipefail
target= path=
args=("$@")
while [ $# -gt 0 ]; do
  case $1 in
    -d | --device | --device=*) exec /usr/sbin/grub-probe "${args[@]}" ;;
    -t) target=$2; shift ;;
    --target=*) target=${1#--target=} ;;
    *) path=$1 ;;
  esac
  shift
done
[ -e "$path" ] || { echo "grub-probe: error: failed to get canonical path of \`$path'." >&2; exit 1; }
case $target in
  device) echo "$STAGED_DISK" ;;
  abstraction) echo "${STAGED_ABSTRACTION:-}" ;;
  *) exec /usr/sbin/grub-probe --device "$STAGED_DISK" --target="$target" ;;
esac
