#!/usr/bin/python3
# SPDX-License-Identifier: MIT
r"""boot.py --kind KIND [options] DISK... [-- STEP...]

Boots a firmware kind (kinds.ini) under QEMU (TCG, headless) with the disk
images attached in that order (a DISK usb:PATH as a USB stick, cd:PATH as a
CD: see qemu.Medium), and has its shell carry out the STEPs (see
steps.py). With steps, the tools (the images of --build for KIND's
architecture, and for EDK2 the startup.nsh that holds the steps) go on a
volume of their own after the disks. The waits a person would skip are
skipped: a key ends EDK2's countdown to startup.nsh and U-Boot's to its
autoboot. The console is read as it arrives, a whole line at a time.

A boot can also be driven as a person at the screen would, with actions
carried out in the order given:
  --on REGEX       wait for a console line matching REGEX
  --keys KEYS      type KEYS (Python's string escapes: \r for Enter,
                   \x1b for Esc, \x1b[B for the down arrow)
  --pause SECONDS  go on reading the console for that long
  --shot FILE      save the graphical console as PNG
  --shot-changed FILE  the same, once the picture differs from the one the
                   last shot saved and has held still from one look to the
                   next (two looks a second), as a redrawn screen does
For example: --on 'Press enter to boot' --keys '\r' --on 'Press any key'
--pause 3 --shot report.png --keys ' '. --device adds a QEMU device, such as
a display for a machine that has none.

--status LABEL says, after the boot, what the shell showed as the status of
a "status LABEL" step: "LABEL returned EFI_SUCCESS (0x0)" or the like.

Exit status, with one line on the error output for each but 0 and 3:
  0    the platform reset (QEMU ends on it: -no-reboot)
  3    the console showed a line matching --until
  4    the platform powered off instead
  5    the firmware printed a text that means the platform is lost
  124  the timeout passed first
  1    anything else: QEMU failed, a bad argument

The same as a library: boot(Boot(...)) boots the description and returns
its Outcome.
"""

import argparse
import collections
import os
import re
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field, replace

import console
import efi_status
import kinds
import load_option
import manifest
import steps
import stores
from qemu import Medium, Qemu, QemuError, firmware_args
from volume import Volume

RESET, UNTIL, POWER_OFF, LOST, TIMEOUT, FAILED = 0, 3, 4, 5, 124, 1
# The states of query-status in which QEMU has stopped a machine on an error.
STOPPED_ON_ERROR = ("internal-error", "io-error", "guest-panicked")


@dataclass(frozen=True)
class Action:
    """An action of a person at the screen: on, keys, pause, shot or shot-changed."""

    verb: str
    value: object


def on(regex):
    return Action("on", regex)


def keys(text):
    return Action("keys", text)


def pause(seconds):
    return Action("pause", float(seconds))


def shot(png):
    return Action("shot", png)


def shot_changed(png):
    return Action("shot-changed", png)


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


def tool_images(boot, kind):
    """TOOL.efi and its image, for every tool the volume holds."""
    images = {t: manifest.image(boot.build, kind.arch, t) for t in manifest.tools(boot.build)}
    return {**images, **boot.images}


def place_tools(boot, kind, work):
    """The tools and the steps on a volume: their own after the disks, or
    disk tools_on. Returns the disks, the lines to type and what was placed."""
    disks = list(boot.disks)
    if not boot.steps:
        return disks, [], {}
    tools = boot.tools_on if boot.tools_on is not None else len(disks)
    files = {**{f"{t}.efi": p for t, p in tool_images(boot, kind).items()}, **boot.files}
    try:
        given, typed = kind.family.deliver(steps.script(kind, tools, boot.steps))
    except ValueError as error:
        raise BootError(str(error)) from None
    for name, data in given.items():
        files[name] = os.path.join(work, name)
        with open(files[name], "wb") as f:
            f.write(data)
    if boot.tools_on is None:
        volume = Volume()
        for name, path in files.items():
            volume.add("copy", name, path)
        disks.append(os.path.join(work, "tools.img"))
        volume.make(disks[-1])
    else:
        for name, path in files.items():
            subprocess.run(["mcopy", "-i", disks[tools], path, f"::{name}"], check=True)
    return disks, typed, {name: os.path.getsize(path) for name, path in files.items()}


def shell_first(boot, kind):
    """Whether the boot starts EDK2's shell first and at once: for steps,
    on the plain firmware."""
    return bool(boot.steps and (kind.shell_image or kind.get("shell_file")) and not boot.variant)


def place_shell(boot, kind, work, disks):
    """The shell's own disk, last, where it is an image rather than built in."""
    if not (shell_first(boot, kind) and kind.shell_image):
        return disks
    volume = Volume()
    volume.add("copy", load_option.SHELL_IMAGE, kind.shell_image)
    volume.make(os.path.join(work, "shell.img"))
    return disks + [os.path.join(work, "shell.img")]


def first_boot(kind, variant):
    """How stores.kept makes KIND's store: the firmware booted from
    SOURCE with no disk to where its boot manager starts an option; the
    store it leaves, at PATH."""
    def boot_once(source, path):
        until = Boot(kind=kind.name, until=kind.family.settled)
        work = tempfile.mkdtemp(prefix="first-boot.")
        try:
            with Qemu(kind, firmware_args(kind, work, variant, source), [], work) as qemu:
                outcome = Session(until, kind, qemu, []).run(time.monotonic() + until.timeout)
            if outcome.status != UNTIL:
                raise BootError(f"{kind.name}: a first boot from {source} did not reach the "
                                f"boot manager: {outcome.why}")
            shutil.copy(os.path.join(work, "vars.fd"), path)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return boot_once


def start_store(boot, kind):
    """The variable store the boot starts from, if the kind has one: the one
    given or the kind's, as after a first boot where there is a build to
    keep it in; with steps, EDK2's shell first and at once."""
    store = boot.store or kind.of(boot.variant, "vars")
    if not store or not boot.build:
        return store
    variables = stores.shell_first(kind) if shell_first(boot, kind) else []
    return stores.kept(boot.build, kind, boot.variant, store, first_boot(kind, boot.variant),
                       variables)


class Session:
    """What the harness does with the console and QEMU's events as they come."""

    def __init__(self, boot, kind, qemu, typed):
        self.boot, self.family, self.qemu, self.typed = boot, kind.family, qemu, list(typed)
        self.lines = console.Lines()
        self.log = open(boot.log, "wb") if boot.log else None
        self.stamps = open(boot.stamps, "w") if boot.stamps else None
        self.pressed = False  # the key that ends the countdown
        self.answered = False  # a line typed at the prompt being shown
        self.shown = False  # a line with text on the terminal: blank ones may follow
        self.last = []  # the last lines, for a report
        self.actions = collections.deque(boot.actions)
        self.resume = None  # the end of a pause under way
        self.last_shot = None  # the picture the last shot saved
        self.looked = None  # the picture of the last look, for shot-changed

    def console(self, data):
        """Takes console bytes; an outcome once one is decided."""
        if self.log:
            self.log.write(data)
            self.log.flush()
        for line in self.lines.feed(data):
            outcome = self.line(line)
            if outcome:
                return outcome
        self.prompt(self.lines.unfinished())
        return None

    def line(self, line):
        self.last = (self.last + [line])[-5:]
        self.answered = False
        if self.stamps:
            self.stamps.write(f"{time.time():.6f} {line}\n")
            self.stamps.flush()
        self.show(line.rstrip("\r"))
        for lost in self.family.lost:
            if re.search(lost, line.rstrip("\r")):
                return Outcome(LOST, f"the platform is lost: {line.strip()}")
        if self.boot.until and re.search(self.boot.until, line):
            if self.boot.screenshot:
                self.qemu.screendump(os.path.abspath(self.boot.screenshot))
            return Outcome(UNTIL)
        self.countdown(line)
        self.act(line)
        return None

    def show(self, text):
        """TEXT on the terminal, from the firmware's first line with any."""
        self.shown = self.shown or bool(text.strip())
        if self.boot.show and self.shown:
            print(text, flush=True)

    def act(self, line=None):
        """Carries out the actions that can go now: LINE, if any, may be the
        one the next action waits for."""
        while self.actions:
            verb, value = self.actions[0].verb, self.actions[0].value
            if verb == "on":
                if line is None or not re.search(value, line):
                    return
                line = None
            elif verb == "pause":
                self.resume = self.resume or time.monotonic() + value
                if time.monotonic() < self.resume:
                    return
                self.resume = None
            elif verb == "keys":
                self.qemu.type(value)
            elif verb == "shot":
                self.last_shot = self.shot(value)
            elif verb == "shot-changed":
                if self.resume and time.monotonic() < self.resume:
                    return
                picture = self.shot(value)
                settled = picture != self.last_shot and picture == self.looked
                self.looked = picture
                if not settled:
                    self.resume = time.monotonic() + 0.5
                    return
                self.resume, self.last_shot, self.looked = None, picture, None
            self.actions.popleft()

    def shot(self, path):
        """The graphical console saved at PATH; its bytes."""
        self.qemu.screendump(os.path.abspath(path))
        with open(path, "rb") as f:
            return f.read()

    def countdown(self, text):
        """A key once the countdown shows: a person would not wait."""
        if not self.pressed and self.family.countdown in text:
            self.qemu.type(" ")
            self.pressed = True

    def prompt(self, text):
        """The next typed line at a fresh prompt, once the countdown is over."""
        self.countdown(text)
        if self.pressed and self.typed and text == self.family.prompt and not self.answered:
            self.qemu.type(self.typed.pop(0) + "\r")
            self.answered = True

    def run(self, deadline):
        self.deadline = deadline  # a subclass may move it as the boot goes on
        try:
            return self.watch()
        finally:
            for f in (self.log, self.stamps):
                if f:
                    f.close()

    def watch(self):
        selector = selectors.DefaultSelector()
        selector.register(self.qemu.serial, selectors.EVENT_READ, self.serial)
        selector.register(self.qemu.events, selectors.EVENT_READ, self.events)
        self.shutdown = None
        while selector.get_map():
            left = self.deadline - time.monotonic()
            if left <= 0:
                return Outcome(TIMEOUT, f"no end after {self.boot.timeout:g} s; last lines: " +
                               " | ".join(line.strip() for line in self.last))
            if self.resume:
                left = min(left, max(self.resume - time.monotonic(), 0))
            # Events that came with a command's reply wait for no more data.
            outcome = self.happened(self.qemu.queued_events())
            if outcome:
                return outcome
            for key, _ in selector.select(left):
                outcome = key.data(selector, key.fileobj)
                if outcome:
                    return outcome
            self.act()
        return self.ended()

    def serial(self, selector, fd):
        data = os.read(fd, 65536)
        if data:
            return self.console(data)
        selector.unregister(fd)
        return None

    def events(self, selector, fd):
        events = self.qemu.pending_events()
        if events is None:
            selector.unregister(fd)
        return self.happened(events or [])

    def happened(self, events):
        """Takes QEMU's events; an outcome once one is decided."""
        for name, data in events:
            if name == "SHUTDOWN":
                self.shutdown = data.get("reason", "")
            elif name == "STOP":
                outcome = self.stopped()
                if outcome:
                    return outcome
        return None

    def stopped(self):
        """A machine QEMU has stopped on an error of its own (KVM's, a disk's)
        never goes on: the boot fails at once, with QEMU's words."""
        state = self.qemu.run_state()
        if state in STOPPED_ON_ERROR:
            return Outcome(FAILED, f"QEMU stopped the machine ({state}): "
                                   f"{self.qemu.errors() or 'no words'}")
        return None

    def ended(self):
        """Why QEMU ended, once both its console and QMP have closed."""
        if self.qemu.triple_faulted():
            return Outcome(LOST, "the platform is lost: the processor triple-faulted, "
                                 "which resets it")
        if self.shutdown == "guest-reset":
            return Outcome(RESET)
        if self.shutdown == "guest-shutdown":
            return Outcome(POWER_OFF, "the platform powered off instead of resetting")
        reason = self.shutdown or "no shutdown event"
        return Outcome(FAILED, f"QEMU ended ({reason}): {self.qemu.errors()}")


def firmware(boot):
    """The kind BOOT names, checked for what the boot needs of it."""
    kind = kinds.kind(boot.kind)
    if kind is None:
        raise BootError(f"no firmware kind '{boot.kind}'; the kinds: {' '.join(kinds.names())}")
    if boot.variant and not kind.has(boot.variant):
        raise BootError(f"{boot.kind} has no {boot.variant} Secure Boot variant")
    why = kinds.left_out(kind, manifest.left_out(boot.build) if boot.build else ())
    if why:
        raise BootError(why)
    missing, absent = kind.missing_file(), kind.uninstalled(optional=True)
    if missing:
        raise BootError(missing + (f" (not installed: {' '.join(absent)})" if absent else ""))
    return kind


def boot(description, session=Session):
    """Boots DESCRIPTION (a Boot), its console and events watched by a
    SESSION (a Session or a subclass); its Outcome."""
    kind = firmware(description)
    work = tempfile.mkdtemp(prefix="boot.")
    try:
        disks, typed, placed = place_tools(description, kind, work)
        disks = place_shell(description, kind, work, disks)
        try:
            machine = firmware_args(kind, work, description.variant,
                                    start_store(description, kind))
            with Qemu(kind, machine, disks, work, description.devices) as qemu:
                outcome = session(description, kind, qemu, typed).run(
                    time.monotonic() + description.timeout)
        except QemuError as error:
            raise BootError(str(error)) from None
        if description.keep_store:
            shutil.copy(os.path.join(work, "vars.fd"), description.keep_store)
        return replace(outcome, placed=placed)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def shown_status(description, label):
    """What the shell showed, in the console log of the boot DESCRIPTION,
    as LABEL's status: the status's name, or that it showed none."""
    kind = kinds.kind(description.kind)
    shown = kind and os.path.exists(description.log) and \
        kind.family.status_at(console.read(description.log), label)
    return efi_status.name(shown[1]) if shown else "nothing the shell showed"


class _Action(argparse.Action):
    """Keeps the order of a person's actions across their options."""

    MAKE = {"--on": on, "--pause": pause, "--shot": shot, "--shot-changed": shot_changed,
            "--keys": lambda text: keys(
                text.encode("latin-1", "backslashreplace").decode("unicode_escape"))}

    def __call__(self, parser, namespace, value, option=None):
        # A list of this parse's own: the default is shared by every parse.
        namespace.actions = namespace.actions + [self.MAKE[option](value)]


def _arguments():
    p = argparse.ArgumentParser(prog="boot.py", usage=__doc__.splitlines()[0])
    p.add_argument("--kind", required=True, help="the firmware kind")
    p.add_argument("--build", help="the build folder")
    p.add_argument("--image", action="append", default=[], metavar="TOOL=PATH",
                   help="put PATH on the tools' volume as TOOL.efi instead of the build's")
    p.add_argument("--tools-on", type=int, help="put the tools into disk N instead")
    p.add_argument("--secure", action="store_const", const="secure", default="",
                   dest="variant", help="the Secure Boot variant with the test keys")
    p.add_argument("--vendor-keys", action="store_const", const="vendor", dest="variant",
                   help="the Secure Boot variant with the keys PCs ship with")
    p.add_argument("--vars", dest="store",
                   help="start from this variable store instead of the kind's")
    p.add_argument("--keep-vars", dest="keep_store", metavar="FILE",
                   help="keep the variable store as the boot leaves it, as FILE")
    p.add_argument("--log", help="the console as it came, escape sequences kept")
    p.add_argument("--show", action="store_true", help="the console's lines on the terminal")
    p.add_argument("--until", help="stop at the first console line matching this regex")
    p.add_argument("--screenshot", help="with --until: first save the graphical console")
    p.add_argument("--stamps", help="every console line, after the host's time of arrival")
    p.set_defaults(actions=[])
    for option, meta in (("--on", "REGEX"), ("--keys", "KEYS"), ("--pause", "SECONDS"),
                         ("--shot", "FILE"), ("--shot-changed", "FILE")):
        p.add_argument(option, action=_Action, dest="actions", metavar=meta,
                       help="an action (see above)")
    p.add_argument("--device", action="append", default=[], dest="devices",
                   help="-device DEVICE for QEMU")
    p.add_argument("--timeout", type=float, default=120)
    p.add_argument("disks", nargs="+")
    return p


def parse(argv):
    """The Boot that ARGV describes."""
    given, typed = (argv[: argv.index("--")], argv[argv.index("--") + 1:]) if "--" in argv \
        else (argv, [])
    args = vars(_arguments().parse_args(given))
    images = dict(item.partition("=")[::2] for item in args.pop("image"))
    args["disks"] = [_disk(disk) for disk in args["disks"]]
    return Boot(**args, images=images, steps=typed)


def _disk(given):
    """A disk of the command line: a path, or usb:PATH or cd:PATH."""
    form, _, path = given.partition(":")
    return Medium(path, form) if form in ("usb", "cd") and path else given


def status_option(argv):
    """--status LABEL, the command line's alone: after the boot, say what
    the shell showed as the status of a "status LABEL" step. The label (or
    None) and the rest of ARGV."""
    if "--status" not in argv[:argv.index("--") if "--" in argv else len(argv)]:
        return None, argv
    at = argv.index("--status")
    if at + 1 == len(argv):
        raise SystemExit("boot.py: --status needs a LABEL")
    return argv[at + 1], argv[:at] + argv[at + 2:]


def main():
    # A harness that is told to stop cleans up; one that is killed takes
    # QEMU with it all the same (see qemu.py).
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda n, _: sys.exit(128 + n))
    # A character that the terminal's encoding cannot hold shows as "?"
    # instead of ending the boot.
    sys.stdout.reconfigure(errors="replace")
    label, argv = status_option(sys.argv[1:])
    description = parse(argv)
    with tempfile.TemporaryDirectory(prefix="boot-log.") as work:
        if label and not description.log:
            description.log = os.path.join(work, "log")
        try:
            outcome = boot(description)
        except BootError as error:
            outcome = Outcome(FAILED, str(error))
        if label:
            print(f"{label} returned {shown_status(description, label)}")
    if outcome.why:
        print(f"boot.py: {description.kind}: {outcome.why}", file=sys.stderr)
    return outcome.status


if __name__ == "__main__":
    sys.exit(main())
