#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# install.sh BUILD PREFIX [DESTDIR]: `make install`, CMake's install of
# BUILD into DESTDIR/PREFIX. CMake's list of what it wrote,
# BUILD/install_manifest.txt, is kept for `make uninstall` as
# BUILD/installed/DESTDIR/PREFIX/install_manifest.txt, one record a place,
# where the installs of `make dist` and `make sign` do not overwrite it.
# install.sh --uninstall BUILD PREFIX [DESTDIR]: removes what the record of
# that place lists, then the package's folders (lib/PACKAGE,
# share/doc/PACKAGE and its docs/) if that leaves them empty; nothing else.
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

if [ $mode = install ]; then
  DESTDIR="$destdir" cmake --install "$build" --prefix "$prefix"
  mkdir -p "$(dirname "$record")"
  cp "$build/install_manifest.txt" "$record"
  exit 0
fi

[ -f "$record" ] || die "nothing to uninstall: no make install from $build to $place"
package=$(manifest "$build" package)
# CMake lists the files as under PREFIX; they lie under DESTDIR/PREFIX.
prefix=$(realpath -ms "$prefix")
folders=("lib/$package" "share/doc/$package")
mapfile -t files < <(xargs -r -d '\n' realpath -ms -- <"$record")
# Every path is checked before any is removed.
for file in "${files[@]}"; do
  case $file in
    "$prefix/${folders[0]}"/* | "$prefix/${folders[1]}"/*) ;;
    *) die "$record: $file is not in the package's folders; nothing removed" ;;
  esac
done
for file in "${files[@]}"; do
  echo "-- Removing: $destdir$file"
  rm -f "$destdir$file"
done
# The files' folders, deepest first (share/doc/PACKAGE/docs before
# share/doc/PACKAGE), each only if that leaves it empty.
mapfile -t holders < <(for file in "${files[@]}"; do echo "${file%/*}"; done | sort -ru)
for folder in "${holders[@]}"; do
  [ ! -d "$destdir$folder" ] || rmdir --ignore-fail-on-non-empty "$destdir$folder"
done
rm "$record"
