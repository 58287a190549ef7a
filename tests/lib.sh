# SPDX-License-Identifier: MIT
# Shared by the script tests: sourced, not run. Each case passes or fails
# with a line saying why; summary ends the test.

# Recursive makes from a test must not take the calling make's job server,
# nor the variables given to it.
unset MAKEFLAGS MFLAGS MAKELEVEL

passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }

# check NAME COMMAND...: one case, which passes when COMMAND succeeds.
# (Its locals are named so as not to hide a caller's variables.)
check() {
  local check_title=$1
  shift
  if "$@"; then pass; else fail "$check_title"; fi
}

# expect_error NAME PATTERN COMMAND...: COMMAND fails with one line on
# stderr, matching PATTERN (an extended regex).
expect_error() {
  local error_title=$1 error_pattern=$2 error_said error_status=0
  shift 2
  error_said=$("$@" 2>&1 >/dev/null) || error_status=$?
  if [ "$error_status" -ne 0 ] && [ "$(printf '%s\n' "$error_said" | wc -l)" -eq 1 ] &&
     [[ $error_said =~ $error_pattern ]]; then
    pass
  else
    fail "$error_title: status $error_status, said: $error_said"
  fi
}

# commands_without DIR NAME...: DIR holds the system's commands but NAMEs,
# for a PATH on which those are missing.
commands_without() {
  local commands_dir=$1 command_name
  shift
  mkdir -p "$commands_dir"
  ln -s -t "$commands_dir" /usr/bin/* /usr/sbin/* 2>/dev/null
  for command_name in "$@"; do
    rm -f "$commands_dir/$command_name"
  done
}

summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
