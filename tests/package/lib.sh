# SPDX-License-Identifier: MIT
# Shared by the packaging tests: sourced, not run.

tree_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
package=uefi-dirlist-tools
source "$tree_top/tests/lib.sh"

# Each image a release ships, from the manifest of the build BUILD: its
# installed name (the tool, then the architecture), ':', then where BUILD
# put it.
shipped_images() { # BUILD
  sed -n 's/^image\.\([^.]*\)\.\([^=]*\)=/\2\1.efi:/p' "$1/manifest" | sort
}

# same_images DIR BUILD: the images in DIR, by installed name, are BUILD's.
same_images() {
  local pair
  [ -n "$(shipped_images "$2")" ] || return 1
  for pair in $(shipped_images "$2"); do
    cmp "$1/${pair%%:*}" "${pair#*:}" || return 1
  done
}

# The documents a release ships beside README.md: the tree's docs/, as git
# tracks it, one path a line (docs/...).
shipped_docs() {
  git -C "$tree_top" ls-files docs | LC_ALL=C sort
}
