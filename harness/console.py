# SPDX-License-Identifier: MIT
"""The firmware console as it arrives: whole lines, and the unfinished one."""

import re

# Terminal control sequences, and the cursor's save and restore.
ESCAPES = re.compile(rb"\x1b\[[0-9;?=]*[A-Za-z]|\x1b[78]")
# Where a line ends: at a line feed, or where the cursor is moved to a
# place of its own, as a dialog drawn on the screen does.
LINE_ENDS = re.compile(rb"\n|\x1b\[[0-9]*;[0-9]*[Hf]")
# A character beyond the Basic Multilingual Plane as EDK2's VT-UTF8 terminal
# writes it: each half of its UTF-16 surrogate pair as UTF-8 on its own.
HALVES = re.compile(rb"\xed[\xa0-\xaf][\x80-\xbf]\xed[\xb0-\xbf][\x80-\xbf]")


def _joined(halves):
    pair = halves.group().decode("utf-8", "surrogatepass").encode("utf-16-le", "surrogatepass")
    return pair.decode("utf-16-le").encode()


def text(data):
    """Console bytes as plain text: escape sequences removed, a surrogate
    pair's halves joined into their character."""
    return HALVES.sub(_joined, ESCAPES.sub(b"", data)).decode("utf-8", errors="replace")


def read(log):
    """A console log's lines as plain text, each without its "\\n"."""
    with open(log, "rb") as f:
        return text(f.read()).split("\n")


class Lines:
    """Collects console bytes; hands out each line once it is whole."""

    def __init__(self):
        self._pending = b""

    def feed(self, data):
        """The lines DATA completes, as plain text without their "\\n"."""
        *whole, self._pending = LINE_ENDS.split(self._pending + data)
        return [text(line) for line in whole]

    def unfinished(self):
        """The line still being written, such as a prompt, as plain text."""
        return text(self._pending)
