# SPDX-License-Identifier: MIT
"""The boot cases' registry and their fixture. A case is a function of a
Case (one firmware kind of harness/kinds.ini, the build, a work folder),
registered with @case together with the kinds it runs on and what CTest
needs to know of it; run_case.py lists the matrix for the build and runs
one of it. What the cases share lives here too: the volumes of volumes/,
the report dirlist must print for one, and its checks (the Secure Boot
cases' own needs are in secure_boot.py)."""

import os
import re
import subprocess
import sys
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(TOP, "harness"))
import boot  # noqa: E402
import console  # noqa: E402
import efi_status  # noqa: E402
import manifest  # noqa: E402
import screen  # noqa: E402
from volume import DescriptionError, Volume  # noqa: E402


class Failure(Exception):
    pass


# What a case's failure is, as against a fault of the harness's own.
FAILURES = (Failure, boot.BootError, DescriptionError, subprocess.CalledProcessError)


@dataclass(frozen=True)
class Registered:
    name: str
    body: object  # the case: a function of a Case
    on: object  # the kinds it runs on: a function of a kind
    cost: object  # about its seconds on 2 cores (CTest starts the longest first)
    timeout: int
    fixtures: tuple  # the CTest fixtures it needs
    fails_with: str  # for the harness's own checks: the reason it must fail with
    shares: bool  # one boot that a start of the firmware may share with others (shared.py)


CASES = {}


# The architectures whose firmware the build gives no GRUB (the manifest's
# arches_without_grub): run_case.py sets them, from CMake's list or the
# build's manifest.
WITHOUT_GRUB = set()


def every(kind):
    return True


def without_grub(kind):
    return kind.arch in WITHOUT_GRUB


def only(*names):
    return lambda kind: kind.name in names


def case(name=None, on=every, cost=0, timeout=600, fixtures=(), fails_with="", shares=False):
    """Registers a case, under its function's name unless NAME is given."""
    def register(body):
        registered = Registered(name or body.__name__, body, on, cost, timeout, tuple(fixtures),
                                fails_with, shares)
        if registered.name in CASES:
            raise ValueError(f"two cases named {registered.name}")
        CASES[registered.name] = registered
        return body
    return register


def matrix(kinds):
    """Every (kind, case) pair that runs."""
    return [(kind, registered) for kind in kinds for registered in CASES.values() if registered.on(kind)]


class Case:
    """The fixture: one kind's boots in one work folder."""

    def __init__(self, kind, build, work):
        self.kind, self.build, self.work = kind, build, work
        self.family = kind.family

    def path(self, name):
        return os.path.join(self.work, name)

    @staticmethod
    def volume(name, fat=None, sector=None):
        """The description volumes/NAME, as FAT FAT and of SECTOR-byte
        sectors if given."""
        volume = Volume.read(os.path.join(HERE, "volumes", name))
        volume.fat = fat or volume.fat
        volume.sector = sector or volume.sector
        return volume

    def disk(self, volume, name):
        """VOLUME made as the disk image NAME; its path."""
        volume.make(self.path(name), self.build)
        return self.path(name)

    def boot(self, expected, log, **description):
        """Boots the kind as DESCRIPTION (see boot.Boot) says, which must end
        as EXPECTED: the console's lines and the files placed with the tools."""
        given = {"kind": self.kind.name, "build": self.build, "log": self.path(log),
                 "timeout": 240, **description}
        outcome = boot.boot(boot.Boot(**given))
        self.check_end(outcome, expected)
        return console.read(self.path(log)), outcome.placed

    @staticmethod
    def check_end(outcome, expected):
        if outcome.status != expected:
            raise Failure(f"boot ended with {outcome.status}, not {expected}: {outcome.why}")

    def expected_report(self, volume, depth=None):
        """VOLUME's report, with the firmware's line ends, when the walk goes
        DEPTH levels below the root (the build's bound if None)."""
        depth = depth or manifest.walk_depth(self.build)
        return [line[:-2] + self.family.line_end[:-1] for line in volume.report(depth)]

    @staticmethod
    def report(lines):
        """The report in the console: from its header line through its total."""
        out, on = [], False
        for line in lines:
            on = on or re.match(r"Name +Size\r+$", line)
            if on:
                out.append(line)
                if line.startswith("Total size : "):
                    break
        return out

    def check_report(self, lines, volume, depth=None, firmware_line=None, damaged=False):
        """The console shows VOLUME's report; with FIRMWARE_LINE, one line of
        the firmware's among it; DAMAGED, any total size."""
        expected, actual = self.expected_report(volume, depth), self.report(lines)
        if firmware_line:
            own = [line for line in actual if not re.search(firmware_line, line)]
            if len(actual) - len(own) != 1:
                raise Failure(f"not one line '{firmware_line}' from the firmware in the report")
            actual = own
        if damaged:
            if not actual or not re.match(r"Total size : .{15}\r+$", actual[-1]):
                raise Failure("no total size line")
            expected, actual = expected[:-1], actual[:-1]
        if expected != actual:
            diff = [f"-{e!r} +{a!r}" for e, a in zip(expected, actual) if e != a]
            raise Failure(f"report differs ({len(expected)} lines expected, {len(actual)} "
                          f"shown): {' '.join(diff[:3])}")

    def check_screen(self, entries):
        """The graphical console's pictures of the work folder, of a report
        of ENTRIES root entries that waits for a key: prompt.png, a second
        after its prompt, shows the report, its header in line with its
        rules; later.png is the same picture;
        menu.png, after the key, shows it no more."""
        rules = screen.rule_rows(self.path("prompt.png"))
        if len(rules) != 2 or (rules[1] - rules[0]) % (entries + 1):
            raise Failure(f"the graphical console shows no report: rule rows {rules}")
        if not screen.header_in_line(self.path("prompt.png")):
            raise Failure("the report's header is not in line with its rules")
        if screen.read(self.path("later.png")) != screen.read(self.path("prompt.png")):
            raise Failure("the graphical console changed while the prompt waited")
        if screen.rule_rows(self.path("menu.png")):
            raise Failure("the report is still on the graphical console after the key")

    def status(self, lines, label, expected):
        """The shell showed EXPECTED as LABEL's status; the line's index."""
        shown = self.family.status_at(lines, label)
        if not shown or shown[1] != expected:
            said = efi_status.name(shown[1]) if shown else "nothing"
            raise Failure(f"{label} returned {said}, not {efi_status.name(expected)}")
        return shown[0]

    def check_reset_after(self, lines, at):
        """After line AT the console shows nothing but what the firmware
        itself prints to start the next image and to reset: the image
        printed nothing, and the shell's next line never ran."""
        after = ""
        for line in lines[at + 1:]:
            if self.family.start_line and re.search(self.family.start_line, line):
                after = ""
            elif not any(re.search(own, line) for own in self.family.reset_lines):
                after += line
        if re.sub(r"[ \r]", "", after) != self.family.reset_text.replace(" ", ""):
            raise Failure(f"after {lines[at]!r}, text besides the reset: {after!r}")

    def images(self):
        """The build's images for the kind's architecture, one a tool."""
        return [manifest.image(self.build, self.kind.arch, t) for t in manifest.tools(self.build)]
