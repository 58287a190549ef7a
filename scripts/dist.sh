#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# dist.sh SOURCE BUILD: the release bundle BUILD/dist/NAME.tar.gz, NAME being
# the package and version of BUILD's manifest (uefi-dirlist-tools-1.0.0): one
# folder NAME holding what the install rules ship (the images under their
# installed names, README.md, LICENSE) and their SHA256SUMS; a document of
# the install rules that the tree does not track is left out, and named. The same tree
# gives the same bytes: entries sorted, owned by 0, dated by the last commit
# (without git, by the release's date in debian/changelog), gzip without a
# name or time. The bundle's path is the last line printed.
set -euo pipefail
export LC_ALL=C
source "$(dirname "$0")/lib.sh"
source=$1 build=$2
name=$(manifest "$build" package)-$(manifest "$build" version)
stage=$build/dist/stage

release_time() {
  if is_checkout "$source"; then
    git -C "$source" log -1 --format=%ct
  else
    date -d "$(sed -n 's/^ -- .*>  //p;T;q' "$source/debian/changelog")" +%s
  fi
}

# FILE, shipped from the tree, is a file the tree tracks: one of its name
# and bytes.
tracked() { # FILE
  local file
  while IFS= read -r -d '' file; do
    [ "${file##*/}" != "${1##*/}" ] || ! cmp -s "$source/$file" "$1" || return 0
  done < <(tree_files "$source")
  return 1
}

rm -rf "$stage"
mkdir -p "$stage/$name"
DESTDIR= cmake --install "$build" --prefix "$stage/root" >/dev/null
mapfile -t folders < <(package_folders "$build")
cp "$stage/root/${folders[0]}"/* "$stage/$name"
find "$stage/root/${folders[1]}" -type f -print0 |
  while IFS= read -r -d '' document; do
    if tracked "$document"; then
      cp "$document" "$stage/$name"
    else
      echo "dist.sh: leaving out ${document##*/}: not a file the tree tracks" >&2
    fi
  done
(cd "$stage/$name" && sha256sum -- * >SHA256SUMS)

tar -C "$stage" --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
  --mode=u=rwX,go=rX --mtime=@"$(release_time)" -cf - "$name" |
  gzip -9n >"$build/dist/$name.tar.gz"
rm -rf "$stage"
echo "$build/dist/$name.tar.gz"
