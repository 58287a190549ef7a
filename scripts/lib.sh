# Shared by the scripts: sourced, not run.

tree_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The description of the sample volume: the README's example tree.
sample_volume=$tree_root/tests/qemu/volumes/example.vol

# The levels dirlist's walk descends below the root.
walk_depth() {
  sed -n 's/.*MAX_WALK_DEPTH = \([0-9]*\);/\1/p' "$tree_root/dirlist/dirlist.h"
}

# The firmware console as plain text: terminal escape sequences removed.
console_text() {
  sed -e 's/\x1b\[[0-9;?=]*[A-Za-z]//g' "$@"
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

# A startup.nsh for the UEFI shell: echo off, go to volume FS, run COMMANDs.
startup_script() { # FS COMMAND...
  local fs=$1
  shift
  printf '@echo -off\r\n%s:\r\n' "$fs"
  printf '%s\r\n' "$@"
}

# The volume description lines (see fatimage.sh) that add the two images of
# BUILD and the shell script STARTUP as startup.nsh.
tools_items() { # BUILD STARTUP
  printf 'copy %s %s\n' dirlist.efi "$1/dirlist.efi" coldreset.efi "$1/coldreset.efi" \
    startup.nsh "$2"
}
