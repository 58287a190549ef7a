# SPDX-License-Identifier: MIT
"""What a boot is (Boot: what is booted, what its shell is told, what a
person at the screen does, what is watched) and how it can end (Outcome)."""

from dataclasses import dataclass, field

RESET, UNTIL, POWER_OFF, LOST, TIMEOUT, FAILED = 0, 3, 4, 5, 124, 1


@dataclass(frozen=True)
class Action:
    """An action of a person at the screen: on, keys, pause, shot or shot-changed."""

    verb: str
    value: object
    nudge: str = ""  # for shot-changed: keys typed before each look


def on(regex):
    return Action("on", regex)


def keys(text):
    return Action("keys", text)


def pause(seconds):
    return Action("pause", float(seconds))


def shot(png):
    return Action("shot", png)


def shot_changed(png, nudge=""):
    """The picture once it has changed and holds still; NUDGE typed before
    each look, for a screen that a key stops, such as a countdown."""
    return Action("shot-changed", png, nudge)


@dataclass
class Boot:
    """One boot: what is booted, what its shell is told, what is watched."""

    kind: str  # the firmware kind, by its name in kinds.ini
    disks: list = field(default_factory=list)  # disk images, in this order
    steps: list = field(default_factory=list)  # for the firmware's shell (steps.py)
    build: str = None  # the build whose images, tools and kept stores are used
    images: dict = field(default_factory=dict)  # TOOL: an image in place of the build's
    files: dict = field(default_factory=dict)  # NAME: a file for the tools' volume besides
    tools_on: int = None  # the tools into this disk, not onto a volume of their own
    variant: str = ""  # "secure" or "vendor": a Secure Boot variant (kinds.ini)
    store: str = None  # the variable store to start from, not the kind's
    keep_store: str = None  # where to keep the variable store as the boot leaves it
    actions: list = field(default_factory=list)  # a person's actions, in order
    until: str = None  # stop at the first console line matching this regex
    screenshot: str = None  # with until: first save the graphical console
    devices: list = field(default_factory=list)  # more QEMU devices
    timeout: float = 120
    log: str = None  # the console as it came, escape sequences kept
    stamps: str = None  # every console line, after the host's time of arrival
    show: bool = False  # the console's lines on the terminal


@dataclass
class Outcome:
    status: int  # RESET, UNTIL, POWER_OFF, LOST, TIMEOUT or FAILED
    why: str = ""  # for all but RESET and UNTIL
    placed: dict = field(default_factory=dict)  # the tools' volume's files: their sizes


class BootError(Exception):
    """A description that cannot be booted: one line."""
