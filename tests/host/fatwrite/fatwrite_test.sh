#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# fatwrite_test.sh BUILD_DIR: the volumes that fatwrite writes, FAT32 and
# FAT16, pass fsck.fat and read back, with mtools, as the folders they
# copy: long and non-ASCII names, either case, sizes, contents, nesting,
# empty files and folders, folders that fill their clusters; each folder in
# the byte order of its names, with short names unique within it, and long
# names only where an 8.3 name cannot say it (entries_test.cpp reads the
# entries); FAT16's label, serial number and first entry. Its one-line
# refusals of what FAT cannot hold or cannot be followed; the slots of one
# folder on each side of the limit; a user's folder only read, its links
# followed.
set -uo pipefail
source "$(dirname "$0")/../../lib.sh"
source "$(dirname "$0")/../../../scripts/lib.sh"
# mtools reads names back in the locale's character set: UTF-8, whatever the
# caller's locale (under LANG=C it gives '_' for every other character).
export LC_ALL=C.UTF-8
fatwrite=$(manifest "$1" tool.fatwrite) || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fixture() { # DIR
  local d=$1 i
  mkdir -p "$d/void" "$d/a/b/c/d" "$d/similar" "$d/sub dir/empty inside"
  echo upper >"$d/README.TXT"
  echo lower >"$d/readme2.txt"
  echo lower base >"$d/lower.TXT"
  echo mixed >"$d/MixedCase.Txt"
  echo accents >"$d/naïve café.txt"
  echo kana >"$d/日本語のファイル名.txt"
  echo dot >"$d/.hidden"
  echo dots >"$d/two.dots.in.name.tar.gz"
  echo spaces >"$d/sub dir/a name with spaces and more than forty characters.text"
  : >"$d/empty"
  : >"$d/$(printf 'n%.0s' $(seq 255))" # the longest name: 21 slots
  : >"$d/$(printf 'p%.0s' $(seq 13))"  # one long-name slot, full
  : >"$d/$(printf 'q%.0s' $(seq 14))"  # two
  head -c 100000 /dev/urandom >"$d/a/b/c/d/leaf.bin"
  mkdir -p "$d/deep$(printf '/d%.0s' $(seq 100))" # past dirlist's depth bound
  echo bottom >"$d/deep$(printf '/d%.0s' $(seq 100))/bottom.txt"
  head -c 3000001 /dev/urandom >"$d/big.bin"
  # Tails past ~9, beside short names that a tail would otherwise take.
  for i in $(seq 30); do
    echo "$i" >"$d/similar/document-$i.txt"
  done
  echo taken >"$d/similar/DOCUME~1.TXT"
  echo taken >"$d/similar/docume~3.txt"
  # Folders whose entries end at a 512-byte cluster's end, and one past it.
  mkdir "$d/full" "$d/full plus one"
  for i in $(seq 14); do
    echo "$i" >"$d/full/F$i"
    echo "$i" >"$d/full plus one/F$i"
  done
  echo 15 >"$d/full plus one/F15"
}

fsck_clean() { # IMAGE: fsck.fat says no more than its version and summary
  local out
  out=$(fsck.fat -n "$1" 2>&1) && [ "$(printf '%s\n' "$out" | wc -l)" -eq 2 ] ||
    { printf '%s\n' "$out" | head -n 5; return 1; }
}

read_back_same() { # IMAGE DIR
  rm -rf "$work/back"
  mkdir "$work/back"
  mcopy -s -n -i "$1" '::/*' "$work/back/" && diff -r "$2" "$work/back"
}

# Every entry as fsck.fat -l names it: PATH (SHORT), or PATH alone when the
# short name is the name; no short name twice in one folder.
short_names_unique() { # IMAGE
  fsck.fat -n -l "$1" | sed -n 's/^Checking file //p' | awk '
    { path = $0; short = $0
      if (match($0, / \([^()]*\)$/)) { path = substr($0, 1, RSTART - 1); short = substr($0, RSTART + 2, RLENGTH - 3) }
      else { sub(/.*\//, "", short) }
      folder = path; sub(/\/[^\/]*$/, "", folder)
      if (seen[folder "/" short]++) { print "twice: " folder "/" short; bad = 1 } }
    END { exit bad }'
}

# Long names only where needed: the 8.3 names in either case have none.
no_needless_long_names() { # IMAGE
  local plain
  plain=$(fsck.fat -n -l "$1" | grep -c -E '^Checking file /(README\.TXT|README2\.TXT|LOWER\.TXT|EMPTY|BIG\.BIN)$')
  [ "$plain" -eq 5 ]
}

in_name_order() { # IMAGE DIR
  [ "$(mdir -i "$1" -b -a ::/ | sed -e 's|^::/||' -e 's|/$||')" = "$(cd "$2" && LC_ALL=C ls -A)" ]
}

fixture "$work/f"
check "writes the volume" "$fatwrite" "$work/f" "$work/v.img"
check "fsck.fat finds nothing to mend" fsck_clean "$work/v.img"
check "reads back as the folder" read_back_same "$work/v.img" "$work/f"
check "short names unique in each folder" short_names_unique "$work/v.img"
check "no long name where the 8.3 name says it" no_needless_long_names "$work/v.img"
check "each folder in the byte order of its names" in_name_order "$work/v.img" "$work/f"

# FAT16, as the boot image has it: labelled, its serial number given, one
# entry of the root first and the rest in order.
fat16() { # IMAGE: the volume's type, as fsck.fat reads it
  fsck.fat -n -v "$1" | grep -q '2 FATs, 16 bit entries'
}
labelled() { # IMAGE LABEL SERIAL
  mdir -i "$1" :: | grep -q "^ Volume in drive : is $2 *\$" &&
    mdir -i "$1" :: | grep -q "^ Volume Serial Number is $3\$"
}
first_then_in_order() { # IMAGE DIR FIRST
  [ "$(mdir -i "$1" -b -a ::/ | sed -e 's|^::/||' -e 's|/$||')" = \
    "$(printf '%s\n' "$3"; cd "$2" && LC_ALL=C ls -A | grep -vx "$3")" ]
}
check "writes a FAT16 volume" "$fatwrite" --fat16 --label DIR-LIST_1 --serial D1257001 \
  --first two.dots.in.name.tar.gz "$work/f" "$work/v16.img"
check "FAT16, as fsck.fat reads it" fat16 "$work/v16.img"
check "fsck.fat finds nothing to mend on FAT16" fsck_clean "$work/v16.img"
check "FAT16 reads back as the folder" read_back_same "$work/v16.img" "$work/f"
check "FAT16's short names unique in each folder" short_names_unique "$work/v16.img"
check "FAT16's label and serial number" labelled "$work/v16.img" DIR-LIST_1 D125-7001
check "FAT16's first entry, then the byte order" first_then_in_order "$work/v16.img" "$work/f" \
  two.dots.in.name.tar.gz
check "FAT32, labelled" "$fatwrite" --label DIRLIST "$work/f" "$work/v.img"
check "FAT32's label" labelled "$work/v.img" DIRLIST 2024-F47D
check "fsck.fat finds nothing to mend on a labelled FAT32" fsck_clean "$work/v.img"

mkdir "$work/nothing"
check "an empty folder" "$fatwrite" "$work/nothing" "$work/empty.img"
check "an empty volume passes fsck.fat" fsck_clean "$work/empty.img"
check "an empty volume reads back empty" [ -z "$(mdir -i "$work/empty.img" -b ::/ 2>&1)" ]
check "an empty FAT16 folder" "$fatwrite" --fat16 "$work/nothing" "$work/empty.img"
check "an empty FAT16 volume passes fsck.fat" fsck_clean "$work/empty.img"
rm -rf "$work/f" "$work"/*.img

# Options that are not as the usage line has them: the usage line, status 2.
for options in "--label dirlist" "--label TWELVE-CHARS" "--label ''" "--label A.B" \
  "--serial D125700" "--serial D125700G" "--fat12" "--as"; do
  eval "set -- $options"
  said=$("$fatwrite" "$@" "$work/nothing" "$work/v.img" 2>&1)
  check "refused: $options" test $? -eq 2 -a "${said%% *}" = usage:
done

# What FAT cannot hold and links that cannot be followed: refused in one
# line, which names the path.
small() { # a fresh copy of a small folder; the caller adds to it
  rm -rf "$work/f"
  mkdir -p "$work/f/sub"
  echo data >"$work/f/sub/file.txt"
}

small
expect_error "missing folder" "$work/none: no such folder" \
  "$fatwrite" "$work/none" "$work/v.img"
expect_error "a file for a folder" "f/sub/file.txt: not a folder" \
  "$fatwrite" "$work/f/sub/file.txt" "$work/v.img"
# Links that cannot be followed: NAME TARGET (in f/sub) and what is said.
while read -r name target said; do
  small
  ln -s "$target" "$work/f/sub/$name"
  expect_error "link $name -> $target" "f/sub/$name: $said$" \
    "$fatwrite" "$work/f" "$work/v.img"
done <<'LINKS'
dangling  nothing     a link to nothing
self      self        a link loop
up        ..          a link loop
root      ../..       a link loop
LINKS
for name in 'a:b' 'a*b' 'a?b' 'a"b' 'a<b' 'a|b' 'a\b' '...' 'trailing.' 'trailing '; do
  small
  : >"$work/f/sub/$name"
  expect_error "name '$name'" "f/sub/.*a name FAT cannot hold" \
    "$fatwrite" "$work/f" "$work/v.img"
done
small
: >"$work/f/sub/FILE.TXT"
expect_error "names differing in case" "beside another that differs only in case" \
  "$fatwrite" "$work/f" "$work/v.img"
small
truncate -s 4294967296 "$work/f/sub/huge"
expect_error "4 GiB file" "f/sub/huge: too large for FAT32" \
  "$fatwrite" "$work/f" "$work/v.img"

small
truncate -s 4294967295 "$work/f/sub/largest"
if "$fatwrite" "$work/f" "$work/v.img" &&
   [ "$(mdir -i "$work/v.img" ::/sub/largest | awk '$1 == "largest" { print $2 }')" = 4294967295 ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  echo "FAIL a file of 4 GiB - 1"
fi
rm -f "$work/v.img"
# A whole over what 512-byte sectors address (2 TiB), in files FAT can hold.
small
for i in $(seq 513); do
  truncate -s 4294967295 "$work/f/sub/part$i"
done
expect_error "over 2 TiB" "f: too large for one FAT32 volume" \
  "$fatwrite" "$work/f" "$work/v.img"

# The slots of one folder, on each side of 65536: SHAPE NAME_FORMAT SLOTS_EACH
# (with "." and "..", a subfolder's own 2). A name in one case that is an
# 8.3 name takes one slot; one of under 14 characters in two cases, two.
fits() { # NAME COMMAND...: COMMAND succeeds
  local name=$1
  shift
  if "$@" >/dev/null 2>"$work/said"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $name: $(cat "$work/said")"
  fi
}
while read -r shape format each; do
  rm -rf "$work/slots"
  top=$work/slots own=0
  [ "$shape" = root ] || top=$work/slots/sub own=2
  mkdir -p "$top"
  count=$(((65536 - own) / each))
  (cd "$top" && seq -f "$format" "$count" | xargs touch)
  fits "$count $shape entries of $each slots" \
    "$fatwrite" "$work/slots" "$work/v.img"
  touch "$top/$(printf "$format" 0)"
  expect_error "$((count + 1)) $shape entries of $each slots" \
    "${top#"$work"/}: too many entries for one FAT folder" \
    "$fatwrite" "$work/slots" "$work/v.img"
done <<'SLOTS'
root  F%07g      1
sub   F%07g      1
sub   Long-%05g  2
SLOTS
rm -rf "$work/slots"

small
before=$(find "$work/f" -printf '%p %s %T@ %m\n' | sort)
if "$fatwrite" "$work/f" "$work/v.img" &&
   [ "$(mdir -i "$work/v.img" -b ::/sub)" = "::/sub/file.txt" ] &&
   [ "$before" = "$(find "$work/f" -printf '%p %s %T@ %m\n' | sort)" ]; then
  pass
else
  fail "folder copied whole and unchanged"
fi

# Links are followed: a link to a file gives that file, a link to a folder
# (here outside the folder, by a relative and an absolute path) its contents.
small
mkdir -p "$work/elsewhere/inner"
echo more >"$work/elsewhere/inner/more.txt"
ln -s sub/file.txt "$work/f/file-link"
ln -s ../elsewhere "$work/f/folder-link"
ln -s "$work/elsewhere/inner" "$work/f/sub/absolute-link"
if "$fatwrite" "$work/f" "$work/v.img" &&
   [ "$(mtype -i "$work/v.img" ::/file-link)" = data ] &&
   [ "$(mtype -i "$work/v.img" ::/folder-link/inner/more.txt)" = more ] &&
   [ "$(mtype -i "$work/v.img" ::/sub/absolute-link/more.txt)" = more ]; then
  pass
else
  fail "links followed: $(mdir -i "$work/v.img" -/ -b :: 2>&1 | tr '\n' ' ')"
fi

summary
