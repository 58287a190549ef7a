# SPDX-License-Identifier: MIT
"""The firmware kinds of kinds.ini, and what each family's shell needs.
(The shell scripts and the build read the table through kinds.sh.)"""

import configparser
import pathlib
from dataclasses import dataclass, field

TABLE = pathlib.Path(__file__).with_name("kinds.ini")


@dataclass(frozen=True)
class Shell:
    """How a family's shell takes commands and reports back."""

    status_ok: str  # the status an image that returned success leaves
    line_end: str  # the end of every line an image prints
    reset_text: str  # what the firmware prints when an image resets it
    start_line: str  # the firmware's line before an image starts, if any
    countdown: str  # after this text, a key ends the wait for the shell
    prompt: str  # the shell's prompt, where commands are typed
    settled: str = ""  # a line after which a first boot writes no more variables
    no_wait: list = field(default_factory=list)  # QEMU arguments that end other waits
    # Texts that mean the platform is lost: the harness stops at the first.
    lost: list = field(default_factory=list)


SHELLS = {
    # QEMU's boot menu setting is the EDK2 boot manager's wait for a key:
    # AAVMF would otherwise wait 5 s at every boot.
    "edk2": Shell(
        status_ok="0x0",
        line_end="\r\n",
        reset_text="",
        start_line="",
        countdown="startup.nsh or any other key",
        prompt="",
        settled=r"^BdsDxe: (starting|No bootable option)",
        no_wait=["-boot", "menu=on,splash-time=0"],
        lost=[
            r"^!!!! (X64|IA32) Exception Type - ",
            r"^(Synchronous|IRQ|FIQ|SError) Exception at 0x",
            r" Exception PC at 0x",
            r"^ASSERT \[",
        ],
    ),
    # U-Boot's console turns every "\n" into "\r\n", also after an "\r".
    "uboot": Shell(
        status_ok="0",
        line_end="\r\r\n",
        reset_text="resetting ...",
        start_line=r"^Booting /",
        countdown="Hit any key to stop autoboot",
        prompt="=> ",
        lost=[
            r"Synchronous Abort",
            r"^(undefined instruction|prefetch abort|data abort)$",
            r"^Unhandled exception",
            r"Unknown Relocation",
            r"^## Error:",
            r"^### ERROR ###",
            r"^Exception \d+:",
        ],
    ),
}


@dataclass(frozen=True)
class Kind:
    name: str
    arch: str
    fields: dict

    def get(self, key, default=""):
        return self.fields.get(key, default)

    def of(self, variant, key):
        """KEY of the Secure Boot VARIANT ("secure" or "vendor", see
        kinds.ini; "" for the plain firmware): its own, else the plain one's."""
        return (variant and self.get(f"{variant}_{key}")) or self.get(key)

    @property
    def shell(self):
        return SHELLS[self.fields["shell"]]


def _table():
    parser = configparser.ConfigParser(interpolation=None)
    parser.read(TABLE)
    return parser


def names():
    return sorted(_table().sections())


def kind(name):
    """The kind NAME, or None if the table has no such entry."""
    table = _table()
    if name not in table:
        return None
    return Kind(name, name.split("-")[0], dict(table[name]))
