# SPDX-License-Identifier: MIT
"""What QEMU's screendump shows: its PNG (8-bit RGB, as QEMU writes it) read
with the standard library, and the report's rule lines found in it."""

import struct
import zlib

RULE_DASHES = 62  # the report's rule: a line of 62 dashes


def _paeth(a, b, c):
    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def _unfilter(kind, line, prev, bpp):
    if kind == 0:
        return line
    for i in range(len(line)):
        a = line[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        line[i] = (line[i] + (a, b, (a + b) // 2, _paeth(a, b, c))[kind - 1]) & 255
    return line


def read(path):
    """The picture as (width, height, rows), each row bytes of R, G, B."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, packed = 8, b""
    while pos < len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + size]
        pos += 12 + size
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 2, 0):
                raise ValueError(f"{path}: not 8-bit RGB without interlace")
        elif kind == b"IDAT":
            packed += body
    raw, stride = zlib.decompress(packed), width * 3
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        prev = _unfilter(raw[start], bytearray(raw[start + 1:start + 1 + stride]), prev, 3)
        rows.append(bytes(prev))
    return width, height, rows


def _runs(row):
    """The runs of lit pixels in a row, as (start, length)."""
    runs, start = [], None
    for x in range(len(row) // 3):
        lit = row[3 * x] + row[3 * x + 1] + row[3 * x + 2] > 192
        if lit and start is None:
            start = x
        elif not lit and start is not None:
            runs.append((start, x - start))
            start = None
    if start is not None:
        runs.append((start, len(row) // 3 - start))
    return runs


def _is_rule(runs):
    """RULE_DASHES dashes of one width, one character cell apart."""
    if len(runs) != RULE_DASHES or len({length for _, length in runs}) != 1:
        return False
    return len({b[0] - a[0] for a, b in zip(runs, runs[1:])}) == 1


def rule_rows(path):
    """The pixel rows that are a rule of the report: a row of dashes with
    nothing lit on the rows just above and below."""
    _, height, rows = read(path)
    lit = [any(sum(row[i:i + 3]) > 192 for i in range(0, len(row), 3)) for row in rows]
    found = []
    for y in range(1, height - 1):
        if lit[y] and not lit[y - 1] and not lit[y + 1] and _is_rule(_runs(rows[y])):
            found.append(y)
    return found


def header_in_line(path):
    """The report's header (the text just above its first rule) starts in
    the character cell where the rule starts, and ends within the rule."""
    _, _, rows = read(path)
    rules = rule_rows(path)
    if not rules:
        return False
    dashes = _runs(rows[rules[0]])
    left, right, cell = dashes[0][0], dashes[-1][0] + dashes[-1][1], dashes[1][0] - dashes[0][0]
    y = rules[0] - 1
    while y >= 0 and not _runs(rows[y]):
        y -= 1
    header = []
    while y >= 0 and _runs(rows[y]):
        header += _runs(rows[y])
        y -= 1
    if not header:
        return False
    start, end = min(x for x, _ in header), max(x + n for x, n in header)
    return left - cell < start <= left and end <= right
