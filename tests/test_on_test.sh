#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# test_on_test.sh: make test-on's root and its mounts, with debootstrap,
# mount, umount and chroot as stand-ins that record what they are asked:
# the root is made once, with this machine's apt sources renamed for the
# release; the tree goes into it as it stands; whatever the run inside
# does (passes, fails, is interrupted), no mount is left; a root whose
# debootstrap failed is not kept.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
tree_top=$(cd "$(dirname "$0")/.." && pwd)
test_on=$tree_top/scripts/test_on.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# Each stand-in logs its call; mount and umount keep the list of what is
# mounted in $work/mounted. chroot does as $CHROOT says: pass, fail (status
# 2) or interrupt (a TERM to the script, as a Ctrl-C would).
stand_in() { # NAME BODY
  printf '#!/bin/bash\necho "%s $*" >>"%s"\n%s\n' "$1" "$work/calls" "$2" >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}
stand_in id '[ "$1" = -u ] && echo 0 || exec /usr/bin/id "$@"'
stand_in debootstrap '[ -z "$DEBOOTSTRAP_FAILS" ] || exit 1
mkdir -p "$4"/{proc,sys,dev,etc/apt/sources.list.d} && touch "$4/etc/apt/sources.list"'
stand_in mount '[ "$1" = --make-rslave ] || echo "${@: -1}" >>"'"$work"'/mounted"'
stand_in umount 'grep -vxF "${@: -1}" "'"$work"'/mounted" >"'"$work"'/left"; mv "'"$work"'/left" "'"$work"'/mounted"'
stand_in chroot 'ls "$1"/src/Makefile >/dev/null || exit 3
case $CHROOT in fail) exit 2 ;; interrupt) kill -TERM $PPID ;; esac'

# The release the root is made of: another than this machine's.
host=$(. /etc/os-release && echo "$VERSION_CODENAME")
dist=trixie
[ "$host" != trixie ] || dist=bookworm
# run CHROOT [DEBOOTSTRAP_FAILS]: make test-on's script for $dist; its
# output in $work/said, its status returned.
run() {
  : >"$work/calls"
  : >"$work/mounted"
  CHROOT=$1 DEBOOTSTRAP_FAILS=${2:-} PATH=$work/bin:$PATH \
    "$test_on" "$work/build" "$dist" >"$work/said" 2>&1
}
root=$work/build/roots/$dist

# ended STATUS VERDICT: the run ended so, its last line says VERDICT, and
# it mounted proc, sys and dev and left none of them.
ended() {
  local status=$1 verdict=$2
  [ "$status" = "$3" ] || { echo "status $3, said: $(cat "$work/said")"; return 1; }
  [[ $(tail -n 1 "$work/said") =~ ^"make test on Debian $dist: $verdict in 0 min "[0-9]+" s"$ ]] ||
    { echo "said: $(tail -n 1 "$work/said")"; return 1; }
  [ "$(grep -c '^mount ' "$work/calls")" -ge 3 ] && [ ! -s "$work/mounted" ] ||
    { echo "left mounted: $(cat "$work/mounted")"; return 1; }
}

while read -r chroot status verdict; do
  run "$chroot"
  check "inside, the tests $chroot: no mount left" ended "$status" "$verdict" $?
done <<'RUNS'
pass       0    passed
fail       2    failed (status 2)
interrupt  130  failed (status 130)
RUNS
# The root is made once, and keeps this machine's sources for the release.
renamed_sources() {
  local file
  for file in "$root"/etc/apt/sources.list.d/*; do
    grep -q "$dist" "$file" && ! grep -q "$host" "$file" || { cat "$file"; return 1; }
  done
  [ ! -e "$root/etc/apt/sources.list" ] && [ -e "$file" ]
}
check "the root's apt sources name $dist where this machine's name $host" renamed_sources
check "the root is made once" eval '! grep -q "^debootstrap" "$work/calls"'
check "the tree as it stands" cmp -s "$tree_top/Makefile" "$root/src/Makefile"

rm -rf "$work/build"
run pass yes
status=$?
check "a failed debootstrap: status 1, no root, nothing mounted" \
  eval '[ $status -eq 1 ] && [ ! -e "$root" ] && [ ! -s "$work/mounted" ] && ! grep -q "^chroot" "$work/calls"'
summary
