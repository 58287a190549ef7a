# SPDX-License-Identifier: MIT
"""EDK2's serial console as a VT-UTF8 terminal, which writes a text's
characters beyond ASCII as UTF-8; its other types write each unit's low
byte, so that 上 (U+4E0A) comes out as a line feed.

The terminal driver makes one terminal per serial port and takes its type
from the vendor node that ends the port's device path in ConOut, ConIn and
ErrOut, changing it for each instance it is connected with, in the order the
instances stand. At every boot the firmware adds its own type's instance
where it is missing (PC-ANSI on OVMF, VT100 on AAVMF, EDK2's TTY type on
RISC-V), at the end, and drops
the instances it cannot connect. So a VT-UTF8 copy of the firmware's serial
instance, after every instance the firmware put there, stays and is the
type the terminal is left with.
"""

import struct
import uuid

VARIABLES = ("ConOut", "ConIn", "ErrOut")
# The terminal types other than VT-UTF8: the UEFI standard's PC-ANSI, VT100
# and VT100+, and EDK2's own TTY type (RISC-V's build).
OTHER_TYPES = [uuid.UUID(text).bytes_le for text in (
    "E0C14753-F9BE-11D2-9A0C-0090273FC14D",
    "DFA66065-B419-11D3-9A2D-0090273FC14D",
    "7BAEC70B-57E0-4C76-8E87-2F9E28088343",
    "7D916D80-5BB1-458C-A48F-E25FDD51EF94")]
VT_UTF8 = uuid.UUID("AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88").bytes_le
# A terminal type's node: messaging, vendor, 20 bytes long, then its GUID.
TYPE_NODE = struct.pack("<BBH", 3, 10, 20)
END = 0x7F
END_INSTANCE, END_ENTIRE = struct.pack("<BBH", END, 1, 4), struct.pack("<BBH", END, 0xFF, 4)


def _instances(path):
    """The instances of a device path, each without its end node."""
    instances, start, at = [], 0, 0
    while at + 4 <= len(path):
        kind, subtype, length = struct.unpack_from("<BBH", path, at)
        if length < 4:
            break  # not a node: the rest cannot be read
        at += length
        if kind == END:
            instances.append(path[start:at - length])
            start = at
            if subtype == END_ENTIRE[1]:
                break
    return instances


def with_vt_utf8(path):
    """The console device path PATH with a VT-UTF8 copy of each terminal of
    another type after all its instances; None if it names no such terminal."""
    instances = _instances(path)
    copies = [i[:-16] + VT_UTF8 for i in instances
              if i[-20:-16] == TYPE_NODE and i[-16:] in OTHER_TYPES]
    if not copies:
        return None
    return END_INSTANCE.join(instances + copies) + END_ENTIRE
