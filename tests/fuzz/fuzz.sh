#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# fuzz.sh FUZZER SECONDS SEEDS [FINDINGS]: fuzzes for SECONDS (a whole number
# from 1 to 999999999) from the seed corpus. New inputs go to a scratch
# corpus, removed at the end, so the tree's seeds stay as they are; a finding
# is kept in FINDINGS (default: the current folder) as crash-*, oom-*,
# timeout-* or leak-*, to be replayed and kept as a regression once mended.
# The fuzzer's own output goes to FINDINGS/fuzz.log; the run ends with one
# verdict line (inputs run, new coverage, findings) and fails on a finding.
# fuzz.sh --check SECONDS: nothing if SECONDS will do, else the one-line
# error, before anything is built.
# fuzz.sh FUZZER replay DIR: runs every input in DIR once; a missing or
# empty DIR fails, as it replays nothing.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"

seconds_error() { # SECONDS
  [[ $1 =~ ^[0-9]{1,9}$ ]] && [ $((10#$1)) -ge 1 ] ||
    echo "FUZZ_SECONDS=$1: not a whole number of seconds from 1 to 999999999"
}

if [ "${1:-}" = --check ]; then
  problem=$(seconds_error "${2:-}")
  [ -z "$problem" ] || { echo "make fuzz: $problem" >&2; exit 2; }
  exit 0
fi
fuzzer=$1 seconds=$2 dir=$3 findings=${4:-.}

if [ "$seconds" = replay ]; then
  [ -d "$dir" ] || die "$dir: no such folder of inputs to replay"
  inputs=("$dir"/*)
  [ -e "${inputs[0]}" ] || die "$dir: no inputs to replay"
  exec "$fuzzer" -runs=1 "${inputs[@]}"
fi

problem=$(seconds_error "$seconds")
[ -z "$problem" ] || die "$problem"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$findings"
log=$findings/fuzz.log
status=0
"$fuzzer" -max_total_time=$((10#$seconds)) -timeout=60 -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$findings/" "$scratch" "$dir" >"$log" 2>&1 || status=$?

# The verdict, from libFuzzer's log: its status lines ("#N INITED cov: E
# ..."), its last words, the sanitizer's summary of a finding and the names
# of the inputs it wrote.
awk -v status="$status" -v logfile="$log" '
  /^#[0-9]+\t/ && match($0, /cov: [0-9]+/) {
    edges = substr($0, RSTART + 5, RLENGTH - 5)
    if (first == "") first = edges
  }
  /^Done [0-9]+ runs in [0-9]+ second/ { took = " in " $5 " s" }
  /^stat::number_of_executed_units:/ { runs = $2 }
  /^SUMMARY: / && why == "" { why = " (" substr($0, 10) ")" }
  /Test unit written to / { found = found (found == "" ? "" : " ") $NF }
  END {
    new = edges > first ? sprintf("%d edges (%d to %d)", edges - first, first, edges) : "none"
    if (found != "") found = found why
    else if (status != 0) found = "the fuzzer failed (status " status ") and kept no input"
    else found = "none"
    printf "fuzzing: %d inputs run%s; new coverage: %s; findings: %s; the fuzzer'\''s log: %s\n",
           runs, took, new, found, logfile
  }' "$log"
exit "$status"
