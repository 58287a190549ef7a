#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# deps_test.sh: with every package missing, plain `make`, `make install`,
# `make dist`, `make deb` and a package build name the apt-get line and stop;
# `make deps` and the sets of `make run`, `make test` and `make bench`
# install as root, without the packages' recommendations, in a line that
# names what and why.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

# A dpkg-query that finds nothing installed, an apt-get that records its calls.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\necho "$*" >>"%s"\n' "$work/apt-get-calls" >"$work/bin/apt-get"
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get"

run() { rm -f "$work/apt-get-calls"; PATH="$work/bin:$PATH" "$@" 2>&1; }

names_and_stops() { # COMMAND...: fails naming the apt-get line, calls no apt-get
  local out
  out=$(run "$@") && { echo "succeeded"; return 1; }
  [[ $out == *"run: sudo apt-get install -y "* ]] && [ ! -e "$work/apt-get-calls" ]
}

installs() { # COMMAND...: as root it installs; as anyone else it names the line
  [ "$(id -u)" -eq 0 ] || { names_and_stops "$@"; return; }
  run "$@" >/dev/null && grep -q '^install -y -q --no-install-recommends ' "$work/apt-get-calls"
}

in_tree() { make -C "$tree_top" BUILD="$work/build" "$@"; }

check "make" names_and_stops in_tree
for target in install dist deb; do
  check "make $target" names_and_stops in_tree "$target"
done
check "a package build" names_and_stops env DEB_RULES_REQUIRES_ROOT=no "$tree_top/scripts/deps.sh" deb
check "make deps" installs in_tree deps
for set in run test bench; do
  check "deps.sh $set" installs "$tree_top/scripts/deps.sh" "$set"
done
says_why() { # SET PATTERN: as root, the first line deps.sh SET says
  [ "$(id -u)" -eq 0 ] || return 0
  run "$tree_top/scripts/deps.sh" "$1" >"$work/said"
  grep -Eq -- "$2" <(head -n 1 "$work/said") || { cat "$work/said"; false; }
}
check "make bench says what it installs and why" says_why bench "^installing make cmake .* \
valgrind gnuplot-nox \(for make bench: QEMU and the firmware to time the tools, \
valgrind to count their instructions, gnuplot-nox to plot\)$"
summary
