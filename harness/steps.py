# SPDX-License-Identifier: MIT
"""The lines the firmware's shell is given for a boot's STEPs, each in the
words of the kind's family (families.py):
  run NAME      start NAME.efi from the tools' volume
  status LABEL  print "LABEL-status S", S the last image's status as the
                shell shows it
  echo TEXT     print TEXT
  raw LINE      LINE to the shell as it is
  ls DISK       the shell's own listing of disk DISK's root
  ls-tree DISK  the same of every folder on it (EDK2's shell alone)
  repeat N      the steps up to the matching "end", N times over
"""


def script(kind, tools, steps):
    """The shell's lines for STEPS, with the tools on disk TOOLS."""
    family = kind.family
    blocks, counts = [[]], []
    for step in steps:
        verb, _, rest = step.partition(" ")
        if verb == "repeat":
            blocks.append([])
            counts.append(int(rest))
        elif verb == "end":
            if not counts:
                raise ValueError("an end step without its repeat")
            block = blocks.pop()
            blocks[-1] += family.loop(counts.pop(), block)
        else:
            blocks[-1] += family.lines(kind, tools, verb, rest)
    if counts:
        raise ValueError("a repeat step without its end")
    return family.head(kind, tools) + blocks[0]
