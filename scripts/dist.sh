#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# dist.sh SOURCE BUILD: the release bundle BUILD/dist/NAME.tar.gz, NAME being
# the package and version of BUILD's manifest (uefi-dirlist-tools-1.0.0): one
# folder NAME holding what the install rules ship (the images under their
# installed names, README.md, LICENSE, docs/) and their SHA256SUMS; a
# document that the tree does not track is left out, and named. The same
# tree gives the same bytes: entries sorted, owned by 0, dated by the last
# commit (without git, by the release's date in debian/changelog), gzip
# without a name or time. The bundle's path is the last line printed.
set -euo pipefail
export LC_ALL=C
source "$(dirname "$0")/lib.sh"
source=$1 build=$2
package=$(manifest "$build" package)
name=$package-$(manifest "$build" version)
stage=$build/dist/stage

release_time() {
  if is_checkout "$source"; then
    git -C "$source" log -1 --format=%ct
  else
    date -d "$(sed -n 's/^ -- .*>  //p;T;q' "$source/debian/changelog")" +%s
  fi
}

# The documents keep the paths they have in the tree.
declare -A tracked
while IFS= read -r -d '' file; do
  tracked[$file]=yes
done < <(tree_files "$source")

rm -rf "$stage"
mkdir -p "$stage/$name"
DESTDIR= cmake --install "$build" --prefix "$stage/root" >/dev/null
mapfile -t folders < <(package_folders "$build")
# The images and the documents side by side, the documents' docs/ kept.
cp -R "$stage/root/${folders[0]}/." "$stage/$name"
documents=$stage/root/${folders[1]}
(cd "$documents" && find . -type f -printf '%P\0' | sort -z) | while IFS= read -r -d '' document; do
  if [ -n "${tracked[$document]:-}" ]; then
    mkdir -p "$stage/$name/$(dirname "$document")"
    cp "$documents/$document" "$stage/$name/$document"
  else
    echo "dist.sh: leaving out $document: not a file the tree tracks" >&2
  fi
done
(cd "$stage/$name" && find . -type f -printf '%P\n' | sort | xargs -d '\n' sha256sum --) \
  >"$stage/SHA256SUMS"
mv "$stage/SHA256SUMS" "$stage/$name"

tar -C "$stage" --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
  --mode=u=rwX,go=rX --mtime=@"$(release_time)" -cf - "$name" |
  gzip -9n >"$build/dist/$name.tar.gz"
rm -rf "$stage"
echo "$build/dist/$name.tar.gz"
