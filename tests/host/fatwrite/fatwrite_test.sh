#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# fatwrite_test.sh BUILD_DIR: the volumes that fatwrite writes pass
# fsck.fat and read back, with mtools, as the folders they copy: long and
# non-ASCII names, either case, sizes, contents, nesting, empty files and
# folders, folders that fill their clusters; each folder in the byte order
# of its names, with short names unique within it, and long names only
# where an 8.3 name cannot say it (entries_test.cpp reads the entries).
set -uo pipefail
source "$(dirname "$0")/../../../scripts/lib.sh"
# mtools reads names back in the locale's character set: UTF-8, whatever the
# caller's locale (under LANG=C it gives '_' for every other character).
export LC_ALL=C.UTF-8
fatwrite=$(manifest "$1" tool.fatwrite) || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

check() { # NAME COMMAND...: COMMAND succeeds
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $name"
  fi
}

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

mkdir "$work/nothing"
check "an empty folder" "$fatwrite" "$work/nothing" "$work/empty.img"
check "an empty volume passes fsck.fat" fsck_clean "$work/empty.img"
check "an empty volume reads back empty" [ -z "$(mdir -i "$work/empty.img" -b ::/ 2>&1)" ]

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
