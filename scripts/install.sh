#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# install.sh BUILD PREFIX [DESTDIR]: `make install`, CMake's install of
# BUILD into DESTDIR/PREFIX. CMake's list of what it wrote,
# BUILD/install_manifest.txt, is kept for `make uninstall` as
# BUILD/installed/DESTDIR/PREFIX/install_manifest.txt, one record a place,
# where the installs of `make dist` and `make sign` do not overwrite it.
# The folders the first install there made are kept beside it, as
# made_folders.
# install.sh --uninstall BUILD PREFIX [DESTDIR]: removes what the record of
# that place lists, then the folders that install made if that leaves them
# empty; nothing else.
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

# The folders that an install into PLACE makes: the package's folders and
# those above them, up to the first that exists; deepest first.
missing_folders() {
  local folder path
  for folder in "${folders[@]}"; do
    path=$place/$folder
    while [ ! -e "$path" ]; do
      echo "$path"
      path=$(dirname "$path")
    done
  done | LC_ALL=C sort -ru
}

# FOLDER is a package folder in PLACE, or one above it.
above_a_package_folder() { # FOLDER
  [[ $place/${folders[0]}/ == "$1"/* || $place/${folders[1]}/ == "$1"/* ]]
}

if [ $mode = install ]; then
  missing=$(missing_folders)
  DESTDIR="$destdir" cmake --install "$build" --prefix "$prefix"
  mkdir -p "$(dirname "$record")"
  cp "$build/install_manifest.txt" "$record"
  # A second install there made nothing: the first one's folders stay the record.
  [ -f "$made" ] || printf '%s\n' "$missing" >"$made"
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
  above_a_package_folder "$folder" ||
    die "$made: $folder is not a folder of the package's or above one; nothing removed"
done
for file in "${files[@]}"; do
  echo "-- Removing: $destdir$file"
  rm -f "$destdir$file"
done
for folder in "${made_folders[@]}"; do
  [ ! -d "$folder" ] || rmdir --ignore-fail-on-non-empty "$folder"
done
rm -f "$record" "$made"
