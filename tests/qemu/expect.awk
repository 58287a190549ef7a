# awk -f expect.awk DESCRIPTION: the report dirlist must print for a volume
# built from DESCRIPTION (see scripts/fatimage.sh), with CR LF line ends.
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

function file_size(kind, source,    size) {
  if (kind != "copy") return source
  ("stat -c %s '" source "'") | getline size
  return size
}

/^[ \t]*(#|$)/ || $1 == "fat" { next }
{
  top = $2
  sub(/\/.*/, "", top)
  if (!(top in kind)) { order[++count] = top; kind[top] = "file" }
  if ($2 == top && $1 == "dir") kind[top] = "dir"
  if ($1 != "dir") { size = file_size($1, $3); below[top] += size; total += size }
}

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
