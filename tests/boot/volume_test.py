#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""volume_test.py BUILD: the reader of volume descriptions (harness/volume.py):
the report it stands for, the size field at each unit's boundary, the
volume it makes as mtools reads it back, and a fault in a description as
one line naming where."""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = os.path.join(HERE, "..", "..", "harness")
sys.path.insert(0, HARNESS)
from volume import Volume, size_field  # noqa: E402

build = sys.argv[1]
failures = []


def check(name, ok, said=""):
    if not ok:
        failures.append(f"FAIL {name}: {said!r}"[:2000])


# The size field: whole units and a truncated tenth, at each boundary.
for count, text in ((0, "0 B"), (1023, "1023 B"), (1024, "1.0 K"), (1126, "1.0 K"), (1127, "1.1 K"),
                    ((1 << 20) - 1, "1023.9 K"), (1 << 20, "1.0 M"), ((1 << 30) - 1, "1023.9 M"),
                    (1 << 30, "1.0 G"), (1 << 40, "1024.0 G"), ((1 << 64) - 1, "17179869183.9 G")):
    check(f"size field of {count}", size_field(count) == text.rjust(15), size_field(count))

# A report: entries in the order first named, a directory's files at any
# depth within the bound, nothing of the damage items.
TREE = """# a comment
file a.txt 10 hidden
dir  docs
file docs/x 1024
nest deep 3 100
dir  many
files many 3 7
dir  docs/inner
file docs/inner/y 2048
link docs/inner docs
"""
REPORT = ["Name" + " " * 39 + "Size", "-" * 62,
          "a.txt" + " " * 35 + "10 B".rjust(15),
          "docs" + " " * 36 + "<dir>".rjust(15),
          "deep" + " " * 36 + "<dir>".rjust(15),
          "many" + " " * 36 + "<dir>".rjust(15),
          "-" * 62, "Total files: 4"]


def report(total):
    return [line + "\r\n" for line in REPORT + ["Total size : " + total.rjust(15)]]


volume = Volume.parse(TREE)
check("report, walk unbounded", volume.report(64) == report("3.3 K"), volume.report(64))
# At depth 1: docs/x and deep's first level and many's files; docs/inner/y
# and deep's two deeper files are past it.
check("report, walk to depth 1", volume.report(1) == report("1.1 K"), volume.report(1))
check("report, walk to depth 0", volume.report(0) == report("10 B"), volume.report(0))
check("report of an empty root", Volume().report(64)[2:] == ["-" * 62 + "\r\n", "Total files: 0\r\n",
      "Total size : " + "0 B".rjust(15) + "\r\n"])
# dirlist's sums saturate at 2^64 - 1: a total exactly there, one past it
# and far past it.
for sizes in ([(1 << 63) - 1, 1 << 63], [1 << 63, 1 << 63], [1 << 63, 1 << 63, 1 << 63]):
    big = Volume.parse("".join(f"file d/f{i} {size}\n" for i, size in enumerate(sizes))).report(64)
    check(f"the total of {sizes}", big[-1] == "Total size : 17179869183.9 G\r\n", big[-1])
root = Volume.parse("files / 2 5\n").report(64)
check("files in the root", root[2:4] == ["f1".ljust(40) + "5 B".rjust(15) + "\r\n",
                                         "f2".ljust(40) + "5 B".rjust(15) + "\r\n"], root)

# A fault is one line: where, and what.
for text, fault in (("dir\n", "x.vol:1: dir: no path"),
                    ("dir a\nmkdir b\n", "x.vol:2: unknown item 'mkdir'"),
                    ("file a\n", "x.vol:1: file a: 0 words after the path"),
                    ("file a 1 hidden shiny\n", "x.vol:1: file a: unknown attribute 'shiny'"),
                    ("chain a b\n", "x.vol:1: chain a: 1 words after the path"),
                    ("fat 64\n", "x.vol:1: fat 64: not 12, 16 or 32")):
    try:
        Volume.parse(text, "x.vol")
        check(f"'{text.strip()}' refused", False)
    except Exception as error:  # noqa: B902 (the kind is checked next)
        check(f"'{text.strip()}' refused in one line", type(error).__name__ == "DescriptionError"
              and str(error) == fault, str(error))

# The volume made: mtools reads back each entry in the order given, with
# its size and attributes; FAT type as asked; damage through the build's tool.
with tempfile.TemporaryDirectory() as work:
    image = os.path.join(work, "v.img")
    source = os.path.join(work, "source")
    with open(source, "wb") as f:
        f.write(b"12345")
    made = Volume.parse(TREE.replace("link docs/inner docs", f"copy docs/copied {source}")
                        + "fat 12\n")
    made.make(image, build)
    listing = subprocess.run(["mdir", "-i", image, "-a", "-b", "-/", "::"], capture_output=True,
                             text=True).stdout.split()
    check("entries in order", listing[:7] == ["::/a.txt", "::/docs/", "::/deep/", "::/many/",
                                              "::/docs/x", "::/docs/inner/", "::/docs/copied"],
          listing)
    check("the copy's bytes", subprocess.run(["mtype", "-i", image, "::/docs/copied"],
                                             capture_output=True).stdout == b"12345")
    check("files DIR COUNT", [p for p in listing if p.startswith("::/many/f")] ==
          ["::/many/f1", "::/many/f2", "::/many/f3"], listing)
    check("nest", "::/deep/d/d/f" in listing and "::/deep/d/d/d/" not in listing, listing)
    attributes = subprocess.run(["mattrib", "-i", image, "::/a.txt"], capture_output=True,
                                text=True).stdout
    check("hidden attribute", attributes.split()[0] == "H" or "H" in attributes.split("::")[0],
          attributes)
    check("FAT12", b"FAT12" in open(image, "rb").read(64), "")
    Volume.parse("dir a\nfile a/b 1\ndir c\nlink c a\n").make(image, build)
    link = subprocess.run(["mdir", "-i", image, "-b", "::/c"], capture_output=True, text=True)
    check("the link's damage: c holds what a holds", link.stdout.split() == ["::/c/b"], link.stdout)
    # Sectors of 4096 bytes on an image of 512-byte blocks: the boot
    # sector says so, and mtools reads the entries back.
    large = Volume.parse("file a.txt 5000\ndir b\n")
    large.sector = 4096
    large.make(image)
    check("4096-byte sectors", open(image, "rb").read(13)[11:13] == (4096).to_bytes(2, "little"))
    back = subprocess.run(["mdir", "-i", image, "-b", "-/", "::"], capture_output=True, text=True)
    check("4096-byte sectors read back", back.stdout.split() == ["::/a.txt", "::/b/"], back.stdout)
    ext4 = os.path.join(work, "e.img")
    made = Volume.parse("file z 2\ndir a\nfile a/b 3\n").make_ext4(ext4)
    check("ext4", b"\x53\xef" == open(ext4, "rb").read(1082)[1080:1082])
    # The root's entries in the directory's order, as debugfs lists them.
    listed = subprocess.run(["debugfs", "-R", "ls /", ext4], capture_output=True, text=True).stdout
    order = [name for name in listed.split() if name in ("lost+found", "a", "z")]
    check("ext4 as made", [line.split()[0] for line in made.report(64)[2:5]] == order
          and made.report(64)[-1] == "Total size : " + "5 B".rjust(15) + "\r\n",
          (order, made.report(64)))

print("\n".join(failures) or "PASS: the report, the size field, faults, the volume made")
sys.exit(1 if failures else 0)
