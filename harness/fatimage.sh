#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# fatimage.sh [--as WHO] --folder DIR IMAGE: copies a folder into a FAT32
# volume sized to fit (the writer named by $FATWRITE, host/fatwrite/), after
# checking that FAT can hold every name and file in it. Links are
# followed as cp -rL follows them: a link to a file gives the file, a link
# to a folder its contents. A problem is one line that starts with WHO
# (what the person asked for; by default fatimage.sh). (Volumes from
# descriptions are volume.py's.)
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"

# A folder that cannot be copied: one line, in the words of WHO.
who=fatimage.sh
refuse() {
  echo "$who: $*" >&2
  exit 1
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
[ "${1:-}" = --folder ] && [ $# -eq 3 ] || die "usage: fatimage.sh [--as WHO] --folder DIR IMAGE"
from_folder "$2" "$3"
