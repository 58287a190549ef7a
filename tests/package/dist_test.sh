#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# dist_test.sh BUILD NAME: `make install` with and without PREFIX, `make
# uninstall` after each, and the release bundle NAME.tar.gz made by `make
# dist` in two clean builds of this tree, its path the last line said: the same bytes, the shipped files under their installed names with
# checksums that sha256sum accepts, owner 0, times from the last commit (from
# debian/changelog without git), gzip without a name or time.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
build=$(cd "$1" && pwd) name=$2
unset PREFIX DESTDIR
work=$build/dist-test
bundle=dist/$name.tar.gz
rm -rf "$work"
mkdir -p "$work"

make_in() { # BUILD_DIR TARGET [VARIABLE=VALUE...]: a make of this tree into BUILD_DIR
  local dir=$1
  shift
  make --no-print-directory -C "$tree_top" BUILD="$dir" JOBS=2 "$@" >"$dir.log" 2>&1 || { tail -n 20 "$dir.log"; false; }
}
for b in one two; do
  make_in "$work/$b" dist || { echo "FAIL make dist"; exit 1; }
  check "make dist ends with the bundle's path" test "$(tail -n 1 "$work/$b.log")" = "$work/$b/$bundle"
done
tar -C "$work" -xzf "$work/one/$bundle"

expected_install() { # PREFIX: the files `make install` must put there
  local pair
  for pair in $(shipped_images "$work/one"); do
    echo "-rw-r--r-- .$1/lib/$package/${pair%%:*}"
  done
  printf -- "-rw-r--r-- .$1/share/doc/$package/%s\n" README.md LICENSE $(shipped_docs)
}
install_to() { # EXPECTED_PREFIX [PREFIX=...]: a make install into a fresh DESTDIR
  local dest=$work/dest${1//\//-}
  make_in "$work/one" install DESTDIR="$dest" "${@:2}" &&
    diff <(expected_install "$1" | sort) <(cd "$dest" && find . ! -type d -printf '%M %p\n' | sort) &&
    same_images "$dest$1/lib/$package" "$work/one"
}

# make uninstall removes what make install wrote, and the package's folders
# if that empties them, even after another install elsewhere (make dist's);
# the user's files beside them, in them, and the folders above stay.
uninstall_from() { # PREFIX [PREFIX=...]
  local dest=$work/undo${1//\//-} before after
  rm -rf "$dest"
  mkdir -p "$dest$1/lib/other" "$dest$1/share/doc"
  echo mine >"$dest$1/lib/other/mine"
  before=$(cd "$dest" && find . | sort)
  make_in "$work/one" install DESTDIR="$dest" "${@:2}" &&
    make_in "$work/one" dist &&
    make_in "$work/one" uninstall DESTDIR="$dest" "${@:2}" || return 1
  after=$(cd "$dest" && find . | sort)
  [ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after"); return 1; }
  # A file of the user's in the package's folder keeps that folder.
  make_in "$work/one" install DESTDIR="$dest" "${@:2}" &&
    echo mine >"$dest$1/lib/$package/mine" &&
    make_in "$work/one" uninstall DESTDIR="$dest" "${@:2}" &&
    [ "$(cd "$dest" && find . | sort)" = "$(printf '%s\n' "$before" "./${1#/}/lib/$package" \
      "./${1#/}/lib/$package/mine" | sort)" ]
}

# make uninstall takes away the folders that make install made, if empty,
# and no other: with FOLDERs there before (under DESTDIR; - for no DESTDIR
# at all), what is left is what was there.
tree_of() { [ ! -e "$1" ] || (cd "$1" && find . | sort); }
leaves_what_was_there() { # PREFIX FOLDER...
  local dest=$work/made${1//\//-} folder before
  rm -rf "$dest"
  for folder in "${@:2}"; do
    [ "$folder" = - ] || mkdir -p "$dest/${folder//PACKAGE/$package}"
  done
  before=$(tree_of "$dest")
  make_in "$work/one" install DESTDIR="$dest" PREFIX="$1" &&
    make_in "$work/one" uninstall DESTDIR="$dest" PREFIX="$1" &&
    diff <(echo "$before") <(echo "$(tree_of "$dest")")
}

identical() { cmp "$work/one/$bundle" "$work/two/$bundle"; }

expected_entries() {
  local pair path
  echo "$name/"
  for pair in $(shipped_images "$work/one"); do
    echo "$name/${pair%%:*}"
  done
  for path in README.md LICENSE SHA256SUMS docs/ $(shipped_docs); do
    echo "$name/$path"
  done
}
entries() { diff <(expected_entries | LC_ALL=C sort) <(tar -tzf "$work/one/$bundle"); }

# times_are TIME BUNDLE: every entry owned by 0/0 and dated TIME.
times_are() {
  local stamp
  stamp=$(date -u -d "@$1" '+%Y-%m-%d %H:%M:%S')
  TZ=UTC tar --numeric-owner --full-time -tvzf "$2" | awk -v s="$stamp" '
    $2 != "0/0" || $4 " " $5 != s { print "entry: " $0; bad = 1 } END { exit bad }'
}
commit_time() { times_are "$(git -C "$tree_top" log -1 --format=%ct)" "$work/one/$bundle"; }
changelog_time() {
  GIT_DIR=/nonexistent make_in "$work/two" dist &&
    times_are "$(dpkg-parsechangelog -l "$tree_top/debian/changelog" -S Timestamp)" \
      "$work/two/$bundle"
}

gzip_header() { # flags without FNAME (8), MTIME zero
  local h
  read -ra h < <(od -An -tu1 -j3 -N5 "$work/one/$bundle")
  [ $((h[0] & 8)) -eq 0 ] && [ "${h[*]:1}" = "0 0 0 0" ]
}

checksums() {
  (cd "$work/$name" && sha256sum --quiet -c SHA256SUMS) &&
    diff <(cd "$work/$name" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort) \
      <(awk '{ print $2 }' "$work/$name/SHA256SUMS")
}

contents() {
  local file
  same_images "$work/$name" "$work/one" || return 1
  for file in README.md LICENSE $(shipped_docs); do
    cmp "$work/$name/$file" "$tree_top/$file" || return 1
  done
}

check "make install" install_to /usr/local
check "make install PREFIX=/opt/uefi" install_to /opt/uefi PREFIX=/opt/uefi
check "make uninstall" uninstall_from /usr/local
check "make uninstall PREFIX=/opt/uefi" uninstall_from /opt/uefi PREFIX=/opt/uefi
while read -r prefix folders; do
  check "make uninstall PREFIX=$prefix after folders $folders" \
    leaves_what_was_there "$prefix" $folders
done <<'BEFORE'
/usr/local  -
/usr/local  .
/usr/local  usr/local/share
/usr/local  usr/local/share/doc usr/local/lib
/opt/uefi   opt/uefi/lib/PACKAGE
/opt/uefi   opt/uefi/share/doc/PACKAGE opt/uefi/lib/PACKAGE
BEFORE
expect_error "make uninstall with nothing installed" \
  "^install.sh: nothing to uninstall: no make install from $work/one to $work/nowhere/usr/local$" \
  "$tree_top/scripts/install.sh" --uninstall "$work/one" /usr/local "$work/nowhere"
check "two builds, one bundle" identical
check "entries" entries
check "owner and times from the last commit" commit_time
check "gzip header" gzip_header
check "SHA256SUMS" checksums
check "contents" contents
check "times from debian/changelog without git" changelog_time

# The documents come from the tree only where it tracks them: from a copy
# of the documents and debian/changelog (in the build folder, itself in this
# tree), made a checkout that tracks all but UNTRACKED (in C order), or
# none (-) for one that is no checkout: what the bundle leaves out, and the
# lines said.
takes_tracked() { # UNTRACKED...
  local copy=$work/copy untracked missing=() said
  rm -rf "$copy" && mkdir -p "$copy"
  (cd "$tree_top" && cp --parents README.md LICENSE debian/changelog $(shipped_docs) "$copy") || return 1
  if [ "$1" != - ]; then
    git -C "$copy" init -q && git -C "$copy" add . && git -C "$copy" rm -q --cached "$@" &&
      git -C "$copy" -c user.name=t -c user.email=t@t commit -qm copy || return 1
    missing=("$@")
  fi
  said=$("$tree_top/scripts/dist.sh" "$copy" "$work/two" 2>&1 >/dev/null) || return 1
  [ "$said" = "$(for untracked in "${missing[@]}"; do
    echo "dist.sh: leaving out $untracked: not a file the tree tracks"
  done)" ] || { echo "said: $said"; return 1; }
  diff <(expected_entries | grep -vxF -e '' "${missing[@]/#/-e$name/}" | LC_ALL=C sort) \
    <(tar -tzf "$work/two/$bundle")
}
check "a bundle without git takes the tree's documents" takes_tracked -
check "a bundle leaves out LICENSE untracked" takes_tracked LICENSE
check "a bundle leaves out README.md and a document untracked" \
  takes_tracked README.md "$(shipped_docs | head -n 1)"
summary
