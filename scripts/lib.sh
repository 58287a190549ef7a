# Shared by the scripts: sourced, not run.

# The firmware console as plain text: terminal escape sequences removed.
console_text() {
  sed -e 's/\x1b\[[0-9;?=]*[A-Za-z]//g' "$@"
}

die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}
