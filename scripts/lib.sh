# SPDX-License-Identifier: MIT
# Shared by the scripts: sourced, not run.

tree_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The description of the sample volume: the README's example tree.
sample_volume=$tree_root/tests/boot/volumes/example.vol

# The value of KEY in the manifest of the build BUILD (see
# cmake/manifest.cmake); fails if the build wrote none.
manifest() { # BUILD KEY
  local value
  value=$(sed -n "s/^$2=//p" "$1/manifest" 2>/dev/null)
  [ -n "$value" ] || { echo "$1/manifest: no $2; build first" >&2; return 1; }
  echo "$value"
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

# The file a firmware of ARCH boots from removable media, \EFI\BOOT\ this.
boot_file() { # ARCH
  echo "BOOT${1^^}.EFI"
}
