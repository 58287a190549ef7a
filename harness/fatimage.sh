#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# fatimage.sh DESCRIPTION IMAGE: builds a FAT volume from a description.
# fatimage.sh [--as WHO] --folder DIR IMAGE: copies a folder into a FAT32
# volume sized to fit (the writer named by $FATWRITE, host/fatwrite/), after
# checking that FAT can hold every name and file in it. Links are
# followed as cp -rL follows them: a link to a file gives the file, a link
# to a folder its contents. A problem is one line that starts with WHO
# (what the person asked for; by default fatimage.sh).
#
# A description has one item a line, created in the order given, which is
# the order the firmware reads them back in ('#' starts a comment):
#   fat 12|16|32                FAT type (default 16)
#   dir PATH [ATTR...]          a directory
#   file PATH SIZE [ATTR...]    a file of SIZE zero bytes
#   copy PATH SOURCE            a copy of the host file SOURCE
#   files DIR COUNT SIZE        COUNT files DIR/f1 ... of SIZE bytes each
#   nest PATH LEVELS SIZE       directories PATH, PATH/d, PATH/d/d, ... LEVELS
#                               deep, each holding a file f of SIZE bytes
# ATTR is hidden, system or readonly. PATH uses '/' and holds no spaces.
# Damage, with the patch tool named by $FATPATCH (FAT16 only):
#   link PATH TARGET            PATH's entry starts at TARGET's first cluster
#   chain PATH                  PATH's cluster chain runs off the volume
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"

MiB=$((1 << 20))

# A folder that cannot be copied: one line, in the words of WHO.
who=fatimage.sh
refuse() {
  echo "$who: $*" >&2
  exit 1
}

# Megabytes for a volume of TYPE holding BYTES of files: room for every
# cluster's slack, and at least what mkfs.fat needs for that type.
volume_mib() {
  local type=$1 bytes=$2 floor
  case "$type" in
    12) floor=8 ;;
    16) floor=32 ;;
    *) floor=64 ;;
  esac
  echo $((floor + bytes / MiB * 11 / 10))
}

new_volume() { # TYPE MIB IMAGE
  rm -f "$3"
  truncate -s "$2M" "$3"
  mkfs.fat -F "$1" -n DATA "$3" >/dev/null
}

set_attributes() { # IMAGE PATH ATTR...
  local image=$1 path=$2 flags=()
  shift 2
  for a in "$@"; do
    case "$a" in
      hidden) flags+=(+h) ;;
      system) flags+=(+s) ;;
      readonly) flags+=(+r) ;;
      *) die "unknown attribute '$a' of $path" ;;
    esac
  done
  [ ${#flags[@]} -eq 0 ] || mattrib -i "$image" "${flags[@]}" "::$path"
}

many_files() { # IMAGE DIR COUNT SIZE
  local folder
  folder=$(mktemp -d)
  seq -f "$folder/f%g" "$3" | xargs truncate -s "$4"
  # One mcopy for all: one process per file would take minutes.
  find "$folder" -type f -print0 | sort -zV |
    xargs -0 sh -c 'image=$0 dir=$1; shift; mcopy -i "$image" "$@" "::$dir"' "$1" "$2"
  rm -rf "$folder"
}

nested() { # IMAGE PATH LEVELS SIZE
  local path=$2 zeros
  zeros=$(mktemp)
  truncate -s "$4" "$zeros"
  for _ in $(seq "$3"); do
    mmd -i "$1" "::$path"
    mcopy -i "$1" "$zeros" "::$path/f"
    path=$path/d
  done
  rm -f "$zeros"
}

from_description() { # DESCRIPTION IMAGE
  local description=$1 image=$2 type=16 bytes=0 kind path size
  local zeros
  zeros=$(mktemp)
  trap 'rm -f "$zeros"' RETURN
  while read -r kind path size rest; do
    case "$kind" in
      fat) type=$path ;;
      file) bytes=$((bytes + size)) ;;
      copy) bytes=$((bytes + $(stat -c %s "$size"))) ;;
      files | nest) bytes=$((bytes + size * (${rest%% *} + 4096))) ;;
    esac
  done < <(grep -v '^\s*\(#\|$\)' "$description")
  new_volume "$type" "$(volume_mib "$type" "$bytes")" "$image"

  while read -r kind path rest; do
    set -- $rest
    case "$kind" in
      fat) ;;
      dir) mmd -i "$image" "::$path"; set_attributes "$image" "$path" "$@" ;;
      file) truncate -s "$1" "$zeros"; mcopy -i "$image" "$zeros" "::$path"
            shift; set_attributes "$image" "$path" "$@" ;;
      copy) mcopy -i "$image" "$1" "::$path" ;;
      files) many_files "$image" "$path" "$1" "$2" ;;
      nest) nested "$image" "$path" "$1" "$2" ;;
      link | chain) "${FATPATCH:?the damage needs FATPATCH}" "$image" "$kind" "$path" "$@" ;;
      *) die "$description: unknown item '$kind'" ;;
    esac
  done < <(grep -v '^\s*\(#\|$\)' "$description")
  fallocate --dig-holes "$image" # the zeros need no room on the host
}

# A path whose last name FAT cannot hold: over 255 characters, a control
# character or one of "*:<>?\| in it, only dots, or a dot or space at its end.
bad_name='/([^/]{256,}|[^/]*[[:cntrl:]"*:<>?\\|][^/]*|\.+|[^/]*[. ])$'

# The first link in DIR that cannot be followed, as an error line. find -L
# follows links as cp -rL does, takes a link to nothing for a link, and
# names a loop on its error output: a link to itself, or the folder it met
# again, below the link that leads back to it.
link_problem() {
  local dir=$1 line path
  line=$({ LC_ALL=C find -L "$dir" -mindepth 1 -type l -printf '%p: a link to nothing\n' 2>&1 ||
           true; } |
    sed -e "s/^find: File system loop detected; '\(.*\)' is part of .*/\1: a link loop/" \
        -e "s/^find: '\(.*\)': Too many levels of symbolic links\$/\1: a link loop/" \
        -e "s/^find: '\(.*\)': /\1: /" | sed -n 1p)
  [ -n "$line" ] || return 0
  path=${line%: a link loop}
  if [ "$path" = "$line" ]; then
    echo "$line"
    return
  fi
  while [ "$path" != "$dir" ] && ! [ -L "$path" ]; do
    path=$(dirname "$path")
  done
  echo "$path: a link loop"
}

# The first thing in DIR that FAT cannot hold, as an error line. Links
# count as what they lead to.
folder_problem() {
  local dir=$1 found
  found=$(link_problem "$dir")
  [ -z "$found" ] || { echo "$found"; return; }
  # What find cannot read, fatwrite names when it comes to it.
  found=$(find -L "$dir" -mindepth 1 -type f -size +4294967295c -print -quit 2>/dev/null || true)
  [ -z "$found" ] || { echo "$found: too large for FAT32 (4 GiB - 1 at most)"; return; }
  found=$(find -L "$dir" -mindepth 1 ! -type f ! -type d -print -quit 2>/dev/null || true)
  [ -z "$found" ] || { echo "$found: neither a file nor a folder"; return; }
  # grep stops at the first: the pipe's failure then says nothing.
  found=$({ find -L "$dir" -mindepth 1 -print0 2>/dev/null | grep -z -m 1 -E "$bad_name" |
            tr -d '\0'; } || true)
  [ -z "$found" ] || { echo "$found: a name FAT cannot hold"; return; }
  # FAT folds case: two names that differ only in case cannot share a folder.
  found=$(awk '{ k = tolower($0) } seen[k]++ { print; exit }' \
            < <(find -L "$dir" -mindepth 1 2>/dev/null))
  [ -z "$found" ] || echo "$found: a name FAT cannot hold beside another that differs only in case"
}

from_folder() { # DIR IMAGE
  local dir=$1 image=$2 problem
  [ -e "$dir" ] || refuse "$dir: no such folder"
  [ -d "$dir" ] || refuse "$dir: not a folder"
  problem=$(folder_problem "$dir")
  [ -z "$problem" ] || refuse "$problem"
  "${FATWRITE:?the folder needs FATWRITE}" --label "$who" "$dir" "$image" || exit 1
}

if [ "${1:-}" = --as ]; then
  who=$2
  shift 2
fi
if [ "${1:-}" = --folder ]; then
  [ $# -eq 3 ] || die "usage: fatimage.sh [--as WHO] --folder DIR IMAGE"
  from_folder "$2" "$3"
else
  [ $# -eq 2 ] || die "usage: fatimage.sh DESCRIPTION IMAGE"
  from_description "$1" "$2"
fi
