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

die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}
