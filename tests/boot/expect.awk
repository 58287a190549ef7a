# SPDX-License-Identifier: MIT
# awk -v max_depth=N -f expect.awk DESCRIPTION: the report dirlist must
# print for a volume built from DESCRIPTION (see harness/fatimage.sh), with
# CR LF line ends, when its walk goes at most N levels below the root. The
# damage items (link, chain) are passed over: on a damaged volume only the
# last line, the total size, cannot be known.
# Sizes stay far below 2^53, so awk's numbers hold them exactly.

function field(n,    shift, letter, whole, tenth, text) {
  if (n >= 2 ^ 30) { shift = 30; letter = "G" }
  else if (n >= 2 ^ 20) { shift = 20; letter = "M" }
  else if (n >= 2 ^ 10) { shift = 10; letter = "K" }
  if (letter == "") {
    text = sprintf("%.0f B", n)
  } else {
    whole = int(n / 2 ^ shift)
    tenth = int((n - whole * 2 ^ shift) * 10 / 2 ^ shift)
    text = sprintf("%.0f.%d %s", whole, tenth, letter)
  }
  return sprintf("%15s", text)
}

function file_size(source,    size) {
  ("stat -c %s '" source "'") | getline size
  return size
}

# A root entry, listed once, in the order first named.
function entry(path, is_dir,    top) {
  top = path
  sub(/\/.*/, "", top)
  if (!(top in kind)) { order[++count] = top; kind[top] = "file" }
  if (is_dir || path != top) kind[top] = "dir"
  return top
}

# Adds SIZE bytes for a file in a directory LEVEL levels below the root.
function add(top, level, size) {
  if (level <= max_depth) { below[top] += size; total += size }
}

function level(path) { return gsub(/\//, "/", path) }

/^[ \t]*(#|$)/ || $1 == "fat" || $1 == "link" || $1 == "chain" { next }
$1 == "dir" { entry($2, 1); next }
$1 == "file" { add(entry($2, 0), level($2), $3); next }
$1 == "copy" { add(entry($2, 0), level($2), file_size($3)); next }
$1 == "files" { top = entry($2, 1); for (i = 0; i < $3; i++) add(top, level($2) + 1, $4); next }
$1 == "nest" { top = entry($2, 1); for (i = 1; i <= $3; i++) add(top, level($2) + i, $4); next }
{ print "expect.awk: unknown item " $1 > "/dev/stderr"; exit 1 }

END {
  printf "Name%39sSize\r\n", ""
  rule = sprintf("%62s", ""); gsub(/ /, "-", rule)
  printf "%s\r\n", rule
  for (i = 1; i <= count; i++) {
    name = order[i]
    printf "%-40s%s\r\n", name, kind[name] == "dir" ? sprintf("%15s", "<dir>") : field(below[name])
  }
  printf "%s\r\nTotal files: %d\r\nTotal size : %s\r\n", rule, count, field(total)
}
