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
import os
import shutil
import signal
import sys
import tempfile
import time
from dataclasses import replace

import console
import efi_status
import kinds
import manifest
# The description's names too, for the callers of boot() as a library.
from description import (FAILED, LOST, POWER_OFF, RESET, TIMEOUT, UNTIL, Action, Boot,  # noqa: F401
                         BootError, Outcome, keys, on, pause, shot, shot_changed)
from placing import place_shell, place_tools
from qemu import Medium, Qemu, QemuError, firmware_args
from session import Session
from start_store import start_store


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


def as_command():
    """Readies a command that boots: one that is told to stop cleans up; one
    that is killed takes QEMU with it all the same (see qemu.py). A
    character that the terminal's encoding cannot hold shows as "?" instead
    of ending the boot."""
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda n, _: sys.exit(128 + n))
    sys.stdout.reconfigure(errors="replace")


def run(description, label=None):
    """Boots DESCRIPTION as the command line does: a line for what the
    shell showed as LABEL's status, if given, and for why the boot did not
    end as described, if it did not; the exit status."""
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


def main():
    as_command()
    label, argv = status_option(sys.argv[1:])
    return run(parse(argv), label)

if __name__ == "__main__":
    sys.exit(main())
