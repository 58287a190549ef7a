# SPDX-License-Identifier: MIT
# Shared by the scripts: sourced, not run.

tree_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The description of the sample volume: the README's example tree.
sample_volume=$tree_root/tests/qemu/volumes/example.vol

# The levels dirlist's walk descends below the root.
walk_depth() {
  sed -n 's/.*MAX_WALK_DEPTH = \([0-9]*\);/\1/p' "$tree_root/dirlist/dirlist.h"
}

# The firmware console as plain text: terminal escape sequences removed
# (control sequences, and the cursor's save and restore).
console_text() {
  sed -e 's/\x1b\[[0-9;?=]*[A-Za-z]//g' -e 's/\x1b[78]//g' "$@"
}

# Whether the console text of LOG has a line matching PATTERN (basic regex).
# grep reads to the end: an early exit would fail the pipe under pipefail.
console_has() { # LOG PATTERN
  console_text "$1" | grep -- "$2" >/dev/null
}

die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# Where BUILD holds the images for ARCH.
images_dir() { # BUILD ARCH
  if [ "$2" = x64 ]; then echo "$1"; else echo "$1/$2"; fi
}

# The file a firmware of ARCH boots from removable media, \EFI\BOOT\ this.
boot_file() { # ARCH
  echo "BOOT${1^^}.EFI"
}
