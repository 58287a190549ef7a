#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
r"""boot.py --firmware KIND [options] DISK... [-- STEP...]

Boots a firmware kind (kinds.ini) under QEMU (TCG, headless) with the disk
images attached in that order, and has its shell carry out the STEPs (see
steps.py). With steps, the tools (the images of --build for KIND's
architecture, and for EDK2 the startup.nsh that holds the steps) go on a
volume of their own after the disks. The waits a person would skip are
skipped: a key ends EDK2's countdown to startup.nsh and U-Boot's to its
autoboot. The console is read as it arrives, a whole line at a time.

A boot can also be driven as a person at the screen would, with steps
carried out in the order given:
  --on REGEX       wait for a console line matching REGEX
  --keys KEYS      type KEYS (Python's string escapes: \r for Enter,
                   \x1b for Esc, \x1b[B for the down arrow)
  --pause SECONDS  go on reading the console for that long
  --shot FILE      save the graphical console as PNG
  --shot-changed FILE  the same, once the picture differs from the one the
                   last shot saved and has held still from one look to the
                   next (two looks a second), as a redrawn screen does
For example: --on 'Welcome to GRUB' --keys '\r' --on 'Press any key'
--pause 3 --shot report.png --keys ' '. --device adds a QEMU device, such as
a display for a machine that has none.

Exit status, with one line on the error output for each but 0 and 3:
  0    the platform reset (QEMU ends on it: -no-reboot)
  3    the console showed a line matching --until
  4    the platform powered off instead
  5    the firmware printed a text that means the platform is lost
  124  the timeout passed first
  1    anything else: QEMU failed, a bad argument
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

import console
import kinds
import manifest
import steps
import stores
from qemu import Qemu, firmware_args

HERE = os.path.dirname(os.path.abspath(__file__))
RESET, UNTIL, POWER_OFF, LOST, TIMEOUT, FAILED = 0, 3, 4, 5, 124, 1


class Step(argparse.Action):
    """Keeps the order of the steps across their options."""

    def __call__(self, parser, namespace, value, option=None):
        if option == "--pause":
            value = float(value)
        elif option == "--keys":
            value = value.encode("latin-1", "backslashreplace").decode("unicode_escape")
        # A list of this parse's own: the default is shared by every parse.
        namespace.actions = namespace.actions + [(option[2:], value)]


def parse(argv):
    given, typed = (argv[: argv.index("--")], argv[argv.index("--") + 1 :]) if "--" in argv \
        else (argv, [])
    p = argparse.ArgumentParser(prog="boot.py", usage=__doc__.splitlines()[0])
    p.add_argument("--firmware", required=True, help="the firmware kind")
    p.add_argument("--build", help="the build folder")
    p.add_argument("--image", action="append", default=[], metavar="TOOL=PATH",
                   help="put PATH on the tools' volume as TOOL.efi instead of the build's")
    p.add_argument("--tools-on", type=int, help="put the tools into disk N instead")
    p.add_argument("--added", help="write FILE the volume description items of what "
                   "went into that disk, as files of their sizes")
    p.add_argument("--secure", action="store_const", const="secure", default="",
                   dest="variant", help="the Secure Boot variant with the test keys")
    p.add_argument("--vendor-keys", action="store_const", const="vendor", dest="variant",
                   help="the Secure Boot variant with the keys PCs ship with")
    p.add_argument("--vars", help="start from this variable store instead of the kind's")
    p.add_argument("--log", help="the console as it came, escape sequences kept")
    p.add_argument("--show", action="store_true", help="the console's lines on the terminal")
    p.add_argument("--until", help="stop at the first console line matching this regex")
    p.add_argument("--screenshot", help="with --until: first save the graphical console")
    p.add_argument("--stamps", help="every console line, after the host's time of arrival")
    p.set_defaults(actions=[])
    for option, meta in (("--on", "REGEX"), ("--keys", "KEYS"), ("--pause", "SECONDS"),
                         ("--shot", "FILE"), ("--shot-changed", "FILE")):
        p.add_argument(option, action=Step, metavar=meta, help="a step (see above)")
    p.add_argument("--device", action="append", default=[], help="-device DEVICE for QEMU")
    p.add_argument("--timeout", type=float, default=120)
    p.add_argument("disks", nargs="+")
    args = p.parse_args(given)
    args.steps = typed
    return args


def tool_images(args, kind):
    """TOOL.efi and its image, for every tool the volume holds."""
    images = {t: manifest.image(args.build, kind.arch, t) for t in ("dirlist", "coldreset")}
    for item in args.image:
        tool, _, path = item.partition("=")
        images[tool] = path
    return images


def place_tools(args, kind, work):
    """The tools and the steps on a volume: their own after the disks, or
    disk --tools-on. Returns the disks and the lines to type."""
    disks = list(args.disks)
    if not args.steps:
        return disks, []
    tools = args.tools_on if args.tools_on is not None else len(disks)
    files = {f"{t}.efi": p for t, p in tool_images(args, kind).items()}
    lines = steps.script(kind, tools, args.steps)
    typed = lines
    if kind.get("shell") == "edk2":
        files["startup.nsh"] = os.path.join(work, "startup.nsh")
        with open(files["startup.nsh"], "w", newline="") as f:
            f.write(steps.startup_nsh(lines))
        typed = []
    if args.tools_on is None:
        description = os.path.join(work, "tools.vol")
        with open(description, "w") as f:
            f.writelines(f"copy {name} {path}\n" for name, path in files.items())
        disks.append(os.path.join(work, "tools.img"))
        subprocess.run([os.path.join(HERE, "fatimage.sh"), description, disks[-1]], check=True)
    else:
        for name, path in files.items():
            subprocess.run(["mcopy", "-i", disks[tools], path, f"::{name}"], check=True)
    if args.added:
        with open(args.added, "w") as f:
            f.writelines(f"file {n} {os.path.getsize(p)}\n" for n, p in files.items())
    return disks, typed


def first_boot(kind, variant):
    """How stores.kept makes KIND's store: the firmware booted from
    SOURCE with no disk to where its boot manager starts an option; the
    store it leaves, at PATH."""
    def boot_once(source, path):
        until = argparse.Namespace(until=kind.shell.settled, log=None, stamps=None, show=False,
                                   screenshot=None, actions=[], timeout=120)
        work = tempfile.mkdtemp(prefix="first-boot.")
        try:
            qemu = Qemu(kind, firmware_args(kind, work, variant, source), [], work)
            try:
                status, why = Boot(until, kind, qemu, []).run(time.monotonic() + until.timeout)
            finally:
                qemu.stop()
            if status != UNTIL:
                raise SystemExit(f"{kind.name}: a first boot from {source} did not reach the "
                                 f"boot manager: {why}")
            shutil.copy(os.path.join(work, "vars.fd"), path)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return boot_once


def start_store(args, kind):
    """The variable store the boot starts from, if the kind has one: the one
    given or the kind's, as after a first boot where there is a build to
    keep it in; with steps, EDK2's shell first and at once."""
    store = args.vars or kind.of(args.variant, "vars")
    if not store or not args.build:
        return store
    shell = bool(args.steps and kind.get("shell_file") and not args.variant)
    return stores.kept(args.build, kind, args.variant, store, first_boot(kind, args.variant), shell)


class Boot:
    """What the harness does with the console and QEMU's events as they come."""

    def __init__(self, args, kind, qemu, typed):
        self.args, self.shell, self.qemu, self.typed = args, kind.shell, qemu, list(typed)
        self.lines = console.Lines()
        self.log = open(args.log, "wb") if args.log else None
        self.stamps = open(args.stamps, "w") if args.stamps else None
        self.pressed = False  # the key that ends the countdown
        self.answered = False  # a line typed at the prompt being shown
        self.last = []  # the last lines, for a report
        self.actions = collections.deque(args.actions)
        self.resume = None  # the end of a pause under way
        self.last_shot = None  # the picture the last shot saved
        self.looked = None  # the picture of the last look, for --shot-changed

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
        if self.args.show:
            print(line.rstrip("\r"), flush=True)
        for lost in self.shell.lost:
            if re.search(lost, line.rstrip("\r")):
                return LOST, f"the platform is lost: {line.strip()}"
        if self.args.until and re.search(self.args.until, line):
            if self.args.screenshot:
                self.qemu.screendump(os.path.abspath(self.args.screenshot))
            return UNTIL, ""
        self.countdown(line)
        self.step(line)
        return None

    def step(self, line=None):
        """Carries out the steps that can go now: LINE, if any, may be the
        one the next step waits for."""
        while self.actions:
            verb, value = self.actions[0]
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
        if not self.pressed and self.shell.countdown in text:
            self.qemu.type(" ")
            self.pressed = True

    def prompt(self, text):
        """The next typed line at a fresh prompt, once the countdown is over."""
        self.countdown(text)
        if self.pressed and self.typed and text == self.shell.prompt and not self.answered:
            self.qemu.type(self.typed.pop(0) + "\r")
            self.answered = True

    def run(self, deadline):
        selector = selectors.DefaultSelector()
        selector.register(self.qemu.serial, selectors.EVENT_READ, self.serial)
        selector.register(self.qemu.events, selectors.EVENT_READ, self.events)
        self.shutdown = None
        while selector.get_map():
            left = deadline - time.monotonic()
            if left <= 0:
                return TIMEOUT, f"no end after {self.args.timeout:g} s; last lines: " + \
                    " | ".join(line.strip() for line in self.last)
            if self.resume:
                left = min(left, max(self.resume - time.monotonic(), 0))
            for key, _ in selector.select(left):
                outcome = key.data(selector, key.fileobj)
                if outcome:
                    return outcome
            self.step()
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
        for name, data in events or []:
            if name == "SHUTDOWN":
                self.shutdown = data.get("reason", "")
        return None

    def ended(self):
        """Why QEMU ended, once both its console and QMP have closed."""
        if self.qemu.triple_faulted():
            return LOST, "the platform is lost: the processor triple-faulted, which resets it"
        if self.shutdown == "guest-reset":
            return RESET, ""
        if self.shutdown == "guest-shutdown":
            return POWER_OFF, "the platform powered off instead of resetting"
        reason = self.shutdown or "no shutdown event"
        return FAILED, f"QEMU ended ({reason}): {self.qemu.errors()}"


def boot(args):
    kind = kinds.kind(args.firmware)
    if kind is None:
        raise SystemExit(f"no firmware kind '{args.firmware}'; the kinds: {' '.join(kinds.names())}")
    if args.variant and not kind.get(args.variant + "_code"):
        raise SystemExit(f"{args.firmware} has no {args.variant} Secure Boot variant")
    work = tempfile.mkdtemp(prefix="boot.")
    qemu = None
    try:
        disks, typed = place_tools(args, kind, work)
        qemu = Qemu(kind, firmware_args(kind, work, args.variant, start_store(args, kind)),
                    disks, work, args.device)
        return Boot(args, kind, qemu, typed).run(time.monotonic() + args.timeout)
    finally:
        if qemu:
            qemu.stop()
        shutil.rmtree(work, ignore_errors=True)


def main():
    # A harness that is told to stop cleans up; one that is killed takes
    # QEMU with it all the same (see qemu.py).
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda n, _: sys.exit(128 + n))
    # A character that the terminal's encoding cannot hold shows as "?"
    # instead of ending the boot.
    sys.stdout.reconfigure(errors="replace")
    args = parse(sys.argv[1:])
    status, why = boot(args)
    if why:
        print(f"boot.py: {args.firmware}: {why}", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
