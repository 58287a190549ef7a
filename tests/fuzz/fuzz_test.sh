#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# fuzz_test.sh FUZZER CRASHING_FUZZER SEEDS: what fuzz.sh says and leaves
# behind. A run ends in one verdict line, with the fuzzer's output in a log,
# and leaves nothing in the temporary folder, with a finding or without; a
# duration that is not a whole number of seconds from 1 to 999999999 is one
# line; a replay of a missing or empty folder fails.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"
fuzzer=$1 crashing=$2 seeds=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp" "$work/harmless" "$work/crashing" "$work/empty"
echo fine >"$work/harmless/fine"
printf '!x' >"$work/crashing/bang"

# fuzz [ARGUMENTS...]: fuzz.sh with its own temporary folder; what it
# printed is in $work/said, its status in $status.
fuzz() {
  rm -rf "$work/findings"
  status=0
  TMPDIR=$work/tmp "$here/fuzz.sh" "$@" >"$work/said" 2>&1 || status=$?
}
said_only() { # PATTERN: the run printed one line, matching PATTERN
  [ "$(wc -l <"$work/said")" -eq 1 ] && grep -Eq -- "$1" "$work/said" ||
    { echo "said: $(cat "$work/said")"; false; }
}
nothing_left() { [ -z "$(ls -A "$work/tmp")" ] || { ls "$work/tmp"; false; }; }
verdict="^fuzzing: [0-9]+ inputs run( in [0-9]+ s)?; new coverage: (none|[0-9]+ edges \([0-9]+ to [0-9]+\))"
log="; the fuzzer's log: $work/findings/fuzz.log$"

# The shortest run there is, on the real fuzzer.
before=$(ls -l "$seeds" | sha256sum)
fuzz "$fuzzer" 1 "$seeds" "$work/findings"
check "a run of 1 s succeeds" test "$status" -eq 0
check "a run of 1 s: one verdict line" said_only "$verdict; findings: none$log"
check "a run of 1 s: the fuzzer's log" grep -q '^stat::number_of_executed_units: ' \
  "$work/findings/fuzz.log"
check "a run of 1 s: nothing left in the temporary folder" nothing_left
check "a run of 1 s: the seeds as they were" test "$before" = "$(ls -l "$seeds" | sha256sum)"

fuzz "$crashing" 60 "$work/crashing" "$work/findings"
check "a finding fails the run" test "$status" -ne 0
check "a finding: named in the verdict" said_only \
  "$verdict; findings: $work/findings/crash-[0-9a-f]{40} \(libFuzzer: deadly signal\)$log"
check "a finding: kept" eval 'cmp "$work/crashing/bang" "$work/findings"/crash-*'
check "a finding: nothing left in the temporary folder" nothing_left

# Durations: refused (one line, and nothing run) or accepted.
for seconds in abc '' 0 -1 1.5 10s ' 5' 1000000000; do
  rm -rf "$work/findings"
  expect_error "FUZZ_SECONDS='$seconds'" \
    "^fuzz.sh: FUZZ_SECONDS=$seconds: not a whole number of seconds from 1 to 999999999$" \
    env TMPDIR="$work/tmp" "$here/fuzz.sh" "$crashing" "$seconds" "$work/harmless" "$work/findings"
  check "FUZZ_SECONDS='$seconds' runs nothing" eval '[ ! -e "$work/findings" ] && nothing_left'
done
for seconds in 1 007 999999999; do
  check "FUZZ_SECONDS=$seconds accepted" eval \
    '[ -z "$("$here/fuzz.sh" --check "$seconds" 2>&1)" ]'
done

# Replays: a folder that replays nothing fails, and so does a finding.
expect_error "replay of a missing folder" "^fuzz.sh: $work/none: no such folder of inputs to replay$" \
  "$here/fuzz.sh" "$crashing" replay "$work/none"
expect_error "replay of an empty folder" "^fuzz.sh: $work/empty: no inputs to replay$" \
  "$here/fuzz.sh" "$crashing" replay "$work/empty"
check "replay of a harmless input" eval '"$here/fuzz.sh" "$crashing" replay "$work/harmless" \
  >/dev/null 2>&1'
check "replay of a finding fails" eval '! "$here/fuzz.sh" "$crashing" replay "$work/crashing" \
  >/dev/null 2>&1'
summary
