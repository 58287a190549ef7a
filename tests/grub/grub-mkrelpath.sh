#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# grub-mkrelpath for a staged system: a path of it relative to the file
# system that holds it, as if the system were mounted at $STAGED_SYSTEM and
# $STAGED_MOUNT (such as /usr, empty for none) were a file system of its own.
# Like GRUB's own, it fails for a path that does not exist.
set -euo pipefail
[ -e "$1" ] || { echo "grub-mkrelpath: error: failed to get canonical path of \`$1'." >&2; exit 1; }
path=${1#"$STAGED_SYSTEM"}
echo "${path#"${STAGED_MOUNT:-}"}"
