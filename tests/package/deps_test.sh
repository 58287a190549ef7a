#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# deps_test.sh: with every package missing, plain `make`, `make install`,
# `make dist`, `make deb` and a package build name the apt-get line and stop;
# `make deps` and the sets of `make run`, `make test` and `make bench`
# install as root, without the packages' recommendations, in a line that
# names what and why; apt's own output goes to a log, whose end is shown
# only when apt fails; the apt-get line says sudo only to another user, on
# a system that has sudo; the sets that boot name every firmware kind's
# packages. Who is root and whether sudo exists are the test's: an id that
# says so, and a PATH with or without a sudo.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
deps=$tree_top/scripts/deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/sudo"
commands_without "$work/system" sudo
# A dpkg-query that finds nothing installed; an apt-get that records its
# calls, writes 100 lines and fails if it is the one of $APT_FAILS; an id
# that makes the user $AS_UID; a sudo that is never to be run.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh
echo "$*" >>"%s"
seq -f "apt-get $1 line %%g" 100
[ "$1" != "$APT_FAILS" ]
' "$work/apt-get-calls" >"$work/bin/apt-get"
printf '#!/bin/sh\n[ "$1" = -u ] && echo "$AS_UID" || exec /usr/bin/id "$@"\n' >"$work/bin/id"
# An apt-cache whose lists hold every package but those of $APT_LACKS, and
# until apt-get update has run, those of $APT_LEARNS; its answer goes on
# long after the candidate, as a real version table can.
printf '#!/bin/sh
lacks=" $APT_LACKS "
grep -qs "^update" "%s" || lacks="$lacks $APT_LEARNS "
shift
for p in "$@"; do
  case "$lacks" in *" $p "*) candidate="(none)" ;; *) candidate=1.0 ;; esac
  printf "%%s:\n  Installed: (none)\n  Candidate: %%s\n" "$p" "$candidate"
  seq -f "     %%g 500 http://deb.debian.org/debian main amd64 Packages" 20000
done
' "$work/apt-get-calls" >"$work/bin/apt-cache"
printf '#!/bin/sh\nexit 1\n' >"$work/sudo/sudo"
chmod +x "$work/bin"/* "$work/sudo/sudo"

# run UID SUDO COMMAND...: COMMAND as user UID, with sudo on the PATH or not
# (yes or no); its output and errors together.
run() {
  local path=$work/bin:$work/system
  [ "$2" = no ] || path=$work/sudo:$path
  rm -f "$work/apt-get-calls"
  AS_UID=$1 APT_FAILS=${APT_FAILS:-} APT_LACKS=${APT_LACKS:-} APT_LEARNS=${APT_LEARNS:-} \
    PATH=$path "${@:3}" 2>&1
}

# names_and_stops UID SUDO HINT COMMAND...: fails with the one line that
# names the apt-get command as HINT gives it, calls no apt-get.
names_and_stops() {
  local out
  out=$(run "$1" "$2" "${@:4}") && { echo "succeeded"; return 1; }
  [[ $out == *"missing packages; $3 -y --no-install-recommends "* ]] &&
    [ ! -e "$work/apt-get-calls" ] || { echo "said: $out"; return 1; }
}

# installs COMMAND...: as root it installs, apt-get's output in a log.
installs() {
  run 0 no "$@" >/dev/null &&
    grep -q '^install -y -q --no-install-recommends ' "$work/apt-get-calls"
}

in_tree() { make -C "$tree_top" BUILD="$work/build" "$@"; }

check "make" names_and_stops 0 no "run: apt-get install" in_tree
for target in install dist deb; do
  check "make $target" names_and_stops 0 no "run: apt-get install" in_tree "$target"
done
check "a package build" names_and_stops 0 no "run: apt-get install" \
  env DEB_RULES_REQUIRES_ROOT=no "$deps" deb "$work/apt.log"
check "make deps" eval 'installs in_tree deps && grep -q "^apt-get install line 100$" "$work/build/apt.log"'
for set in run test bench; do
  check "deps.sh $set" installs "$deps" "$set" "$work/apt.log"
done

# The sets that boot name every kind's packages as kinds.py reads them:
# deps.sh reads the table without Python, which a fresh system lacks. A
# package only some releases have (NAME?) is named where apt knows it,
# and only there.
kinds=$tree_top/harness/kinds.py
optional=$(for kind in $("$kinds" list --all); do "$kinds" field "$kind" packages; done |
  tr ' ' '\n' | sed -n 's/?$//p' | sort -u | xargs)
names_every_kinds_packages() { # SET
  local set kind package
  set=" $(run 0 no "$deps" --list "$1") "
  for kind in $("$kinds" list --all); do
    for package in $("$kinds" field "$kind" packages); do
      if [[ $package == *\? && " ${APT_LACKS:-} " == *" ${package%\?} "* ]]; then
        [[ $set != *" ${package%\?} "* ]] || { echo "${package%\?} named"; return 1; }
      else
        [[ $set == *" ${package%\?} "* ]] || { echo "no $package ($kind)"; return 1; }
      fi
    done
  done
}
for set in run test bench; do
  check "deps.sh $set names every kind's packages" names_every_kinds_packages "$set"
  APT_LACKS=$optional check "deps.sh $set names every kind's packages but $optional" \
    names_every_kinds_packages "$set"
done

# As root, a package this release lacks is left out in a line that says
# so, and one that the lists learn of on apt-get update is installed too.
installs_optional() { # LACKS LEARNS LINE
  local said
  said=$(APT_LACKS=$1 APT_LEARNS=$2 run 0 no "$deps" run "$work/apt.log")
  grep -qxF "$3" <<<"$said" || { echo "said: $said"; return 1; }
  local calls
  calls=" $(grep '^install' "$work/apt-get-calls") "
  [[ -n $1 && $calls != *" $1 "* || -n $2 && $calls == *" $2 "* ]] || { echo "apt-get: $calls"; return 1; }
}
release=$(. /etc/os-release && echo "$PRETTY_NAME")
for package in $optional; do
  check "deps.sh run without $package" installs_optional "$package" "" \
    "$release has no package $package: the firmware kinds that name it do without it, or are left out"
  check "deps.sh run learning of $package" installs_optional "" "$package" \
    "installing $package too: this release has it"
done

# The apt-get line, whole, for each user: UID, sudo on the PATH, the
# words given to deps.sh (LOG for a log), how the command is named.
while IFS='|' read -r uid sudo words hint; do
  read -ra args <<<"${words//LOG/$work/apt.log}"
  expected="missing packages; $hint -y --no-install-recommends $(run 0 no "$deps" --list run)"
  said=$(run "$uid" "$sudo" "$deps" "${args[@]}")
  check "uid $uid, sudo $sudo, deps.sh $words: $said" \
    eval '[ "$said" = "$expected" ] && [ ! -e "$work/apt-get-calls" ]'
done <<'HINTS'
1000|yes|run LOG|run: sudo apt-get install
1000|no|run LOG|as root, run: apt-get install
1000|yes|--check run|run: sudo apt-get install
1000|no|--check run|as root, run: apt-get install
0|yes|--check run|run: apt-get install
0|no|--check run|run: apt-get install
HINTS

says_why() { # SET PATTERN: as root, the first line deps.sh SET says
  run 0 no "$deps" "$1" "$work/apt.log" >"$work/said"
  grep -Eq -- "$2" <(head -n 1 "$work/said") || { cat "$work/said"; false; }
}
check "make bench says what it installs and why" says_why bench "^installing make cmake .* \
valgrind gnuplot-nox \(for make bench: QEMU and the firmware to time the tools, \
valgrind to count their instructions, gnuplot-nox to plot\); apt's log: $work/apt\.log$"

# apt's output: none shown when it succeeds, all of it in the log (here in
# a folder that does not exist yet); when the call of FAILS fails, the
# log's last 40 lines and where it is, and no call after it.
log=$work/logs/apt.log
first="installing $("$deps" --list build) (to build the images); apt's log: $log"
said=$(run 0 no "$deps" build "$log")
check "apt's output only in the log" eval '[ "$said" = "$first" ] &&
  diff <(seq -f "apt-get update line %g" 100; seq -f "apt-get install line %g" 100) "$log"'
while read -r fails calls; do
  said=$(APT_FAILS=$fails run 0 no "$deps" build "$log") && { fail "apt-get $fails failing"; continue; }
  expected=$(echo "$first"
    seq -f "apt-get $fails line %g" 61 100
    echo "deps.sh: apt-get $fails failed; the whole log: $log")
  check "apt-get $fails failing: $said" \
    eval '[ "$said" = "$expected" ] && [ "$(cut -d" " -f1 "$work/apt-get-calls" | xargs)" = "$calls" ]'
done <<'FAILING'
update   update
install  update install
FAILING
summary
