# SPDX-License-Identifier: MIT
# Shared by the scripts: sourced, not run.

tree_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The value of KEY in the manifest of the build BUILD (see
# cmake/manifest.cmake), which may be empty; fails if the build wrote no KEY.
manifest() { # BUILD KEY
  local line
  line=$(grep -m 1 "^$2=" "$1/manifest" 2>/dev/null) ||
    { echo "$1/manifest: no $2; build first" >&2; return 1; }
  echo "${line#*=}"
}

# Where the install rules put the images, then the documents, under PREFIX
# (cmake/install.cmake).
package_folders() { # BUILD
  local package
  package=$(manifest "$1" package) || return 1
  printf '%s\n' "lib/$package" "share/doc/$package"
}

# TOP is a git checkout of its own, not a folder within another.
is_checkout() { # TOP
  [ "$(git -C "$1" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$1" && pwd -P)" ]
}

# The time a release of the tree TOP is dated by, in seconds since 1970:
# its last commit, or without git the date of debian/changelog's top entry.
release_time() { # TOP
  if is_checkout "$1"; then
    git -C "$1" log -1 --format=%ct
  else
    date -d "$(sed -n 's/^ -- .*>  //p;T;q' "$1/debian/changelog")" +%s
  fi
}

# The files of the tree TOP, NUL-separated and relative to it: those git
# tracks (as they stand, committed or not) where TOP is a checkout, else
# every file but the build's.
tree_files() { # TOP
  if is_checkout "$1"; then
    git -C "$1" ls-files -z
  else
    (cd "$1" && find . \( -path ./build -o -path ./.git \) -prune -o -type f -printf '%P\0')
  fi
}

# copy_tree_files TOP DEST: the files of the tree TOP (tree_files) copied
# into the folder DEST; a file deleted but still tracked is left out.
copy_tree_files() { # TOP DEST
  mkdir -p "$2"
  tree_files "$1" |
    tar -C "$1" --null --files-from=- --ignore-failed-read --warning=no-failed-read -cf - |
    tar -C "$2" -xf -
}

die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# logged LOG WHAT COMMAND...: COMMAND, its output added to LOG; if it fails,
# the end of LOG, then one line saying WHAT failed and where the whole is.
logged() {
  local log=$1 what=$2
  shift 2
  "$@" >>"$log" 2>&1 && return
  tail -n 40 "$log" >&2
  die "$what failed; the whole log: $log"
}
