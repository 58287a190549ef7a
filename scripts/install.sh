#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# install.sh BUILD PREFIX [DESTDIR]: `make install`, CMake's install of
# BUILD into DESTDIR/PREFIX. CMake's list of what it wrote,
# BUILD/install_manifest.txt, is kept for `make uninstall` as
# BUILD/installed/DESTDIR/PREFIX/install_manifest.txt, one record a place,
# where the installs of `make dist` and `make sign` do not overwrite it.
# The folders that an install there made, which were not there before it,
# are kept beside it as made_folders.
# install.sh --uninstall BUILD PREFIX [DESTDIR]: removes what the record of
# that place lists, then the folders that installs there made (share/doc,
# say, or share/doc/PACKAGE/docs), each if that leaves it empty; nothing
# else.
# install.sh --check PREFIX [DESTDIR]: one line if either is not absolute.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

# What is wrong with PREFIX and DESTDIR, if anything, in one line.
problem() { # PREFIX DESTDIR
  if [[ $1 != /* ]]; then
    echo "PREFIX=$1 is not an absolute path; give one, such as PREFIX=/usr/local"
  elif [ -n "$2" ] && [[ $2 != /* ]]; then
    echo "DESTDIR=$2 is not an absolute path; give one, such as DESTDIR=$PWD/$2"
  fi
}

if [ "$1" = --check ]; then
  said=$(problem "$2" "${3:-}")
  [ -z "$said" ] || { echo "$said" >&2; exit 2; }
  exit 0
fi
mode=install
[ "$1" != --uninstall ] || { mode=uninstall; shift; }
build=$1 prefix=$2 destdir=${3:-}
said=$(problem "$prefix" "$destdir")
[ -z "$said" ] || die "$said"
place=$(realpath -ms "$destdir/$prefix")
record=$build/installed$place/install_manifest.txt
made=$build/installed$place/made_folders
mapfile -t folders < <(package_folders "$build")
[ ${#folders[@]} -eq 2 ] || exit 1

# The folders that exist of those an install into PLACE can make: the
# package's folders, those in them and those above them.
present_folders() {
  local folder path
  for folder in "${folders[@]}"; do
    path=$place/$folder
    [ ! -d "$path" ] || find "$path" -type d
    while [ "$path" != / ]; do
      path=$(dirname "$path")
      [ ! -d "$path" ] || echo "$path"
    done
  done | LC_ALL=C sort -u
}

# FOLDER is in a package folder of PLACE, is one, or is above one.
package_folder_or_above() { # FOLDER
  local folder
  for folder in "${folders[@]}"; do
    [[ $1/ == "$place/$folder"/* || $place/$folder/ == "$1"/* ]] && return 0
  done
  return 1
}

if [ $mode = install ]; then
  before=$(present_folders)
  DESTDIR="$destdir" cmake --install "$build" --prefix "$prefix"
  mkdir -p "$(dirname "$record")"
  cp "$build/install_manifest.txt" "$record"
  # With those an earlier install there made, deepest first.
  { cat "$made" 2>/dev/null || true; LC_ALL=C comm -13 <(echo "$before") <(present_folders); } |
    LC_ALL=C sort -ru >"$made.new"
  mv "$made.new" "$made"
  exit 0
fi

[ -f "$record" ] || die "nothing to uninstall: no make install from $build to $place"
# CMake lists the files as under PREFIX; they lie under DESTDIR/PREFIX.
prefix=$(realpath -ms "$prefix")
mapfile -t files < <(xargs -r -d '\n' realpath -ms -- <"$record")
mapfile -t made_folders < <(sed '/^$/d' "$made" 2>/dev/null)
# Every path is checked before any is removed.
for file in "${files[@]}"; do
  case $file in
    "$prefix/${folders[0]}"/* | "$prefix/${folders[1]}"/*) ;;
    *) die "$record: $file is not in the package's folders; nothing removed" ;;
  esac
done
for folder in "${made_folders[@]}"; do
  package_folder_or_above "$folder" ||
    die "$made: $folder is not in, or above, the package's folders; nothing removed"
done
for file in "${files[@]}"; do
  echo "-- Removing: $destdir$file"
  rm -f "$destdir$file"
done
for folder in "${made_folders[@]}"; do
  [ ! -d "$folder" ] || rmdir --ignore-fail-on-non-empty "$folder"
done
rm -f "$record" "$made"
