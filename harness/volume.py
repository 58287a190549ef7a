#!/usr/bin/python3
# SPDX-License-Identifier: MIT
r"""Volume descriptions (.vol files): their one reader. A description makes
a FAT volume (or, of dirs and files alone, an ext4 one) and stands for the
report dirlist must print for it. A folder of the host's is copied whole by
the build's volume writer (manifest key tool.fatwrite, host/fatwrite/),
which refuses, in one line that starts with WHO, what FAT cannot hold.

  volume.py make DESCRIPTION IMAGE [--fat N] [--build DIR]
  volume.py report DESCRIPTION --max-depth N

A description has one item a line, created in the order given, which is
the order the firmware reads them back in ('#' starts a comment):
  fat 12|16|32                FAT type (default 16)
  dir PATH [ATTR...]          a directory
  file PATH SIZE [ATTR...]    a file of SIZE zero bytes
  copy PATH SOURCE            a copy of the host file SOURCE
  files DIR COUNT SIZE        COUNT files DIR/f1 ... of SIZE bytes each (DIR /
                              for the root)
  nest PATH LEVELS SIZE       directories PATH, PATH/d, PATH/d/d, ... LEVELS
                              deep, each holding a file f of SIZE bytes
ATTR is hidden, system or readonly. PATH uses '/' and holds no spaces.
Damage, with the build's patch tool (manifest key tool.fatpatch; FAT16 only):
  link PATH TARGET            PATH's entry starts at TARGET's first cluster
  chain PATH                  PATH's cluster chain runs off the volume
"""

import argparse
import os
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

import manifest

ATTRIBUTES = {"hidden": "+h", "system": "+s", "readonly": "+r"}
# Each item's words after the path: (the least, the most; None for any).
WORDS = {"dir": (0, None), "file": (1, None), "copy": (1, 1), "files": (2, 2), "nest": (2, 2),
         "link": (1, 1), "chain": (0, 0)}
NAME_COLUMN, SIZE_FIELD = 40, 15  # dirlist's columns
MOST = (1 << 64) - 1  # dirlist's sums stop there: a UINT64 that saturates
RULE = "-" * 62
MiB = 1 << 20


class DescriptionError(Exception):
    """A fault in a description: one line."""


@dataclass(frozen=True)
class Item:
    verb: str
    path: str
    words: tuple = ()

    def top(self):
        """The root entry the item makes or adds to."""
        return self.path.strip("/").split("/")[0]

    def level(self):
        """How many directories below the root the item's path is."""
        return self.path.strip("/").count("/")

    def attributes(self):
        if self.verb not in ("dir", "file"):
            return []
        skip = 1 if self.verb == "file" else 0
        return [ATTRIBUTES[a] for a in self.words[skip:]]

    def files(self):
        """The files the item makes: (level below the root, size) each."""
        if self.verb == "file":
            return [(self.level(), int(self.words[0]))]
        if self.verb == "copy":
            return [(self.level(), os.path.getsize(self.words[0]))]
        if self.verb not in ("files", "nest"):
            return []
        count, size = int(self.words[0]), int(self.words[1])
        if self.verb == "files":
            below = 0 if self.path == "/" else self.level() + 1
            return [(below, size)] * count
        return [(self.level() + i, size) for i in range(1, count + 1)]


@dataclass
class Volume:
    items: list = field(default_factory=list)
    fat: int = 16
    sector: int = 512  # the bytes of a logical sector, whatever the disk's blocks

    @classmethod
    def read(cls, path):
        with open(path) as f:
            return cls.parse(f.read(), path)

    @classmethod
    def parse(cls, text, where="description"):
        volume = cls()
        for number, line in enumerate(text.splitlines(), 1):
            words = line.split("#", 1)[0].split()
            if words:
                try:
                    volume.add(*words)
                except DescriptionError as error:
                    raise DescriptionError(f"{where}:{number}: {error}") from None
        return volume

    def add(self, verb, *words):
        """One item, as its line's words."""
        if verb == "fat":
            if words not in (("12",), ("16",), ("32",)):
                raise DescriptionError(f"fat {' '.join(words)}: not 12, 16 or 32")
            self.fat = int(words[0])
            return
        if verb not in WORDS or not words:
            raise DescriptionError(f"unknown item '{verb}'" if verb not in WORDS else
                                   f"{verb}: no path")
        least, most = WORDS[verb]
        rest = words[1:]
        if len(rest) < least or (most is not None and len(rest) > most):
            raise DescriptionError(f"{verb} {words[0]}: {len(rest)} words after the path")
        item = Item(verb, words[0], tuple(rest))
        if verb in ("dir", "file"):
            unknown = [a for a in rest[1 if verb == "file" else 0:] if a not in ATTRIBUTES]
            if unknown:
                raise DescriptionError(f"{verb} {words[0]}: unknown attribute '{unknown[0]}'")
        self.items.append(item)

    def bytes(self):
        """About what the files take: each with a cluster's slack where many."""
        total = 0
        for item in self.items:
            files = item.files()
            slack = 4096 if item.verb in ("files", "nest") else 0
            total += sum(size + slack for _, size in files)
        return total

    def make(self, image, build=None):
        """The FAT volume at IMAGE; its damage needs BUILD's patch tool."""
        floor = {12: 8, 16: 32, 32: 64}[self.fat]  # what mkfs.fat needs for the type
        if os.path.exists(image):
            os.remove(image)
        with open(image, "wb") as f:
            f.truncate((floor + self.bytes() // MiB * 11 // 10) * MiB)
        # Beyond 512 bytes, a cluster of one sector: mkfs.fat's own choice
        # leaves FAT16's floor too few clusters for the type.
        sectors = [] if self.sector == 512 else ["-S", str(self.sector), "-s", "1"]
        _run("mkfs.fat", "-F", str(self.fat), *sectors, "-n", "DATA", image, quiet=True)
        with tempfile.TemporaryDirectory(prefix="volume.") as work:
            for item in self.items:
                _make(item, image, work, build)
        _run("fallocate", "--dig-holes", image)  # the zeros need no room on the host

    def make_ext4(self, image):
        """An ext4 volume at IMAGE holding the dirs and files; the volume
        as made, its root's entries in the order of its directory, which
        holds mkfs.ext4's lost+found too."""
        with tempfile.TemporaryDirectory(prefix="ext4.") as tree:
            for item in self.items:
                path = os.path.join(tree, item.path)
                if item.verb == "dir":
                    os.makedirs(path)
                elif item.verb == "file":
                    with open(path, "wb") as out:
                        out.truncate(int(item.words[0]))
                else:
                    raise DescriptionError(f"no ext4 form of the item {item.verb}")
            _run("mkfs.ext4", "-q", "-d", tree, image, "8M", quiet=True)
        listed = subprocess.run(["debugfs", "-R", "ls -p /", image], check=True,
                                capture_output=True, text=True).stdout
        # One "/INODE/MODE/UID/GID/NAME/SIZE/" a line.
        names = [line.split("/")[5] for line in listed.splitlines() if line.startswith("/")]
        return self.in_order([name for name in names if name not in (".", "..")])

    def in_order(self, names):
        """The volume with its root's entries in the order of NAMES; a name
        it has no item for, an empty directory."""
        volume = Volume(fat=self.fat, sector=self.sector)
        for name in names:
            volume.items += [item for item in self.items if item.top() == name] or [Item("dir", name)]
        return volume

    def report(self, max_depth):
        """The lines dirlist prints for the volume, each ending in CR LF, when
        its walk goes at most MAX_DEPTH levels below the root. The damage
        items are passed over: on a damaged volume only the total size
        cannot be known."""
        order, is_dir, below = [], {}, {}

        def entry(name, directory, size):
            if name not in is_dir:
                order.append(name)
                is_dir[name], below[name] = False, 0
            is_dir[name] = is_dir[name] or directory
            below[name] += size

        for item in self.items:
            if item.verb in ("link", "chain"):
                continue
            files = item.files()
            if item.verb == "files" and item.path == "/":
                for number, (_, size) in enumerate(files, 1):
                    entry(f"f{number}", False, size)
                continue
            name = item.top()
            directory = item.verb in ("dir", "files", "nest") or item.path.strip("/") != name
            entry(name, directory, sum(size for level, size in files if level <= max_depth))
        total = min(sum(below[name] for name in order), MOST)
        lines = ["Name" + " " * 39 + "Size", RULE]
        lines += [name.ljust(NAME_COLUMN) + ("<dir>".rjust(SIZE_FIELD) if is_dir[name]
                                             else size_field(below[name])) for name in order]
        lines += [RULE, f"Total files: {len(order)}", f"Total size : {size_field(total)}"]
        return [line + "\r\n" for line in lines]


def size_field(count):
    """A byte count as dirlist's size field: whole units and a truncated
    tenth, right-aligned."""
    for shift, unit in ((30, "G"), (20, "M"), (10, "K")):
        if count >= 1 << shift:
            whole = count >> shift
            tenth = (count - (whole << shift)) * 10 >> shift
            return f"{whole}.{tenth} {unit}".rjust(SIZE_FIELD)
    return f"{count} B".rjust(SIZE_FIELD)


def folder(build, source, image, who="volume.py"):
    """A FAT32 volume at IMAGE holding a copy of the folder SOURCE; the
    writer's exit status (its refusal said)."""
    writer = manifest.tool(build, "fatwrite")
    return subprocess.run([writer, "--as", who, source, image]).returncode


def _run(*argv, quiet=False):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL if quiet else None)


def _zeros(work, size):
    path = os.path.join(work, f"zeros-{size}")
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.truncate(size)
    return path


def _make(item, image, work, build):
    at = "::" + item.path
    if item.verb == "dir":
        _run("mmd", "-i", image, at)
    elif item.verb == "file":
        _run("mcopy", "-i", image, _zeros(work, int(item.words[0])), at)
    elif item.verb == "copy":
        _run("mcopy", "-i", image, item.words[0], at)
    elif item.verb == "files":
        _many_files(image, item, work)
    elif item.verb == "nest":
        path = item.path
        for _ in range(int(item.words[0])):
            _run("mmd", "-i", image, "::" + path)
            _run("mcopy", "-i", image, _zeros(work, int(item.words[1])), f"::{path}/f")
            path += "/d"
    else:
        if build is None:
            raise DescriptionError(f"{item.verb} {item.path}: damage needs the build's fatpatch")
        _run(manifest.tool(build, "fatpatch"), image, item.verb, item.path, *item.words)
    if item.attributes():
        _run("mattrib", "-i", image, *item.attributes(), at)


def _many_files(image, item, work):
    """COUNT files f1 ... in one folder, in that order, by few mcopy runs:
    one a file would take minutes."""
    folder = os.path.join(work, "many")
    os.makedirs(folder, exist_ok=True)
    count, size = int(item.words[0]), int(item.words[1])
    paths = [os.path.join(folder, f"f{i + 1}") for i in range(count)]
    for path in paths:
        with open(path, "wb") as f:
            f.truncate(size)
    target = "::" + item.path
    for start in range(0, count, 1000):
        _run("mcopy", "-i", image, *paths[start:start + 1000], target)
    for path in paths:
        os.remove(path)


def main(argv):
    p = argparse.ArgumentParser(prog="volume.py", description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="command", required=True)
    make = sub.add_parser("make")
    make.add_argument("description")
    make.add_argument("image")
    make.add_argument("--fat", choices=("12", "16", "32"))
    make.add_argument("--build")
    report = sub.add_parser("report")
    report.add_argument("description")
    report.add_argument("--max-depth", type=int, required=True)
    args = p.parse_args(argv)
    try:
        volume = Volume.read(args.description)
        if args.command == "make":
            if args.fat:
                volume.fat = int(args.fat)
            volume.make(args.image, args.build)
        else:
            sys.stdout.write("".join(volume.report(args.max_depth)))
    except (DescriptionError, OSError) as error:
        print(f"volume.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
