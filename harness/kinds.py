#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The firmware kinds of kinds.ini: the table's one reader, but for the
packages fields that scripts/deps.sh reads before Python is installed. The
build and the shell scripts reach it through this file as a command:

  kinds.py [--table FILE] list [--arches "A B ..."] [--left-out "A ..."]
                                [--field F[=V]] [--all]
      every kind that runs here (whose entry has field F, or has it with
      the value V), one a line, once the whole table is checked: against the
      build's architectures where they are given (and those it left out),
      and every firmware file where its packages are installed; each kind
      left out (see left_out) is one line on the error output instead. With
      --all, every kind of the table, none left out
  kinds.py field KIND F     the value of F in KIND's entry, empty if none
  kinds.py takes KIND STEP  status 0 if KIND's shell takes the step verb STEP

A fault in the table is one line naming the file, the kind and the field
(status 1).
"""

import argparse
import configparser
import glob
import os
import pathlib
import platform
import re
import subprocess
import sys
from dataclasses import dataclass

from families import FAMILIES, VARIANTS

TABLE = pathlib.Path(__file__).with_name("kinds.ini")
APT_LISTS = "/var/lib/apt/lists/*_Packages*"  # the archives apt knows, if any
NEEDS = ("qemu", "machine", "disks", "family", "packages")  # every kind's fields
MAY = ("cpu", "display", "since")
FILES = ("code", "vars", "bios", "kernel") + tuple(f"{v}_{f}" for v in VARIANTS for f in ("code", "vars"))
# How QEMU attaches disk INDEX for each value of the disks field.
DISKS = {"sata": "ide-hd,bus=ide.{index}", "virtio": "virtio-blk-pci,addr={slot:x}"}
# How many disks each way attaches at most: q35's AHCI has six ports; the
# PCI slots are more than any boot needs.
MOST_DISKS = {"sata": 6, "virtio": 24}
# And as a CD: on its SATA port, or on a SCSI controller of its own.
CDS = {"sata": ["ide-cd,bus=ide.{index}"],
       "virtio": ["virtio-scsi-pci,id=scsi{index}", "scsi-cd,bus=scsi{index}.0"]}


class TableError(Exception):
    """A fault in the table: one line."""


@dataclass(frozen=True)
class Kind:
    name: str
    fields: dict

    @property
    def arch(self):
        return self.name.partition("-")[0]

    @property
    def firmware(self):
        """What make run's FIRMWARE= calls it: edk2, uboot, opensbi."""
        return self.name.partition("-")[2]

    @property
    def family(self):
        return FAMILIES[self.fields["family"]]

    def get(self, key, default=""):
        return self.fields.get(key, default)

    def of(self, variant, key):
        """KEY of the Secure Boot VARIANT ("secure" or "vendor", see
        kinds.ini; "" for the plain firmware): its own, else the plain one's."""
        return (variant and self.get(f"{variant}_{key}")) or self.get(key)

    def has(self, variant):
        return bool(self.get(f"{variant}_code"))

    @property
    def shell_image(self):
        """The shell as an image of its own, where the release ships it so
        and it is installed; else None (the firmware's built-in shell)."""
        path = self.get("shell_image")
        return path if path and os.path.exists(path) else None

    def disk_device(self, index):
        """QEMU's device for disk INDEX."""
        return DISKS[self.get("disks")].format(index=index, slot=index + 1)

    def cd_devices(self, index):
        """QEMU's devices for disk INDEX as a CD, the last one the drive's."""
        return [device.format(index=index) for device in CDS[self.get("disks")]]

    def missing_file(self):
        """The first firmware file of the entry that is not there, as a
        line naming the field, or None."""
        for key in FILES:
            path = self.get(key)
            if path and not os.path.exists(path):
                return f"[{self.name}] {key}: no file {path}"
        return None

    def uninstalled(self, optional=False):
        """The kind's packages that are not installed, but for those only
        some releases have (NAME?), which it does without, unless OPTIONAL."""
        return [p.rstrip("?") for p in self.get("packages").split()
                if (optional or not p.endswith("?")) and p.rstrip("?") not in installed()]

    def lacking(self):
        """For a kind that only some releases have (since), where its
        firmware is not here: its packages of those (NAME?) that are not
        installed and that this release does not offer."""
        if not self.get("since") or not self.missing_file():
            return []
        optional = [p[:-1] for p in self.get("packages").split() if p.endswith("?")]
        absent = [p for p in optional if p not in installed()]
        return [p for p in absent if p not in offered(absent)]


def left_out(kind, arches_left_out=()):
    """Why KIND cannot run here, as one line: its architecture is one the
    build leaves out (cmake/arches.cmake says why), or it is a kind of
    later releases than this one (Kind.lacking); None where it runs."""
    reasons = []
    if kind.arch in arches_left_out:
        reasons.append(f"the build has no {kind.arch} images")
    lacking = kind.lacking()
    if lacking:
        them = "them" if len(lacking) > 1 else "it"
        reasons.append(f"{release()} has no {', '.join(lacking)} ({kind.get('since')} has {them})")
    return f"{kind.name} left out: {'; '.join(reasons)}" if reasons else None


_installed = None


def installed():
    """The Debian packages installed on this machine."""
    global _installed
    if _installed is None:
        out = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Status}\n"],
                             capture_output=True, text=True).stdout
        _installed = {line.split()[0].partition(":")[0] for line in out.splitlines()
                      if line.endswith(" installed")}
    return _installed


def release():
    """This machine's release, as its os-release names it."""
    try:
        return platform.freedesktop_os_release().get("PRETTY_NAME", "this release")
    except OSError:
        return "this release"


_offered = {}


def offered(packages):
    """Those of PACKAGES that apt offers to install (a candidate in its
    lists); all of them where apt has no lists, which tells nothing."""
    ask = [p for p in packages if p not in _offered]
    if ask and glob.glob(APT_LISTS):
        try:
            out = subprocess.run(["apt-cache", "policy", *ask], capture_output=True,
                                 text=True).stdout
        except FileNotFoundError:
            out = None
        if out is not None:
            candidates = set(re.findall(r"^(\S+):\n(?: .*\n)*?  Candidate: (?!\(none\))", out, re.M))
            _offered.update((p, p in candidates) for p in ask)
    return {p for p in packages if _offered.get(p, True)}


def _check(name, fields, arches, arches_left_out=()):
    """The first fault of the entry NAME, as a line, or None."""
    arch, _, firmware = name.partition("-")
    if not firmware:
        return f"[{name}]: not named ARCH-FIRMWARE"
    if arches is not None and arch not in arches and arch not in arches_left_out:
        return f"[{name}]: '{arch}' is none of the build's architectures: {' '.join(arches)}"
    return _family_fault(name, fields) or _field_fault(name, fields, FAMILIES[fields["family"]])


def _family_fault(name, fields):
    """A field no family knows, or no family or an unknown one, as a line."""
    known = set(NEEDS + MAY).union(*(f.needs + f.may for f in FAMILIES.values()))
    unknown = [key for key in fields if key not in known]
    if unknown:
        return f"[{name}] {unknown[0]}: unknown field"
    if not fields.get("family"):
        return f"[{name}] family: missing"
    if fields["family"] not in FAMILIES:
        return f"[{name}] family: '{fields['family']}' is none of {' '.join(FAMILIES)}"
    return None


def _field_fault(name, fields, family):
    """A field of no use to FAMILY, one it needs left out, or a disks value
    it cannot name, as a line."""
    foreign = [key for key in fields if key not in NEEDS + MAY + family.needs + family.may]
    if foreign:
        return f"[{name}] {foreign[0]}: not a field of the {family.name} family"
    needs = list(NEEDS + family.needs)
    needs += [f"{v}_{f}" for v in VARIANTS for f in ("code", "vars")
              if any(key.startswith(v + "_") for key in fields)]
    missing = [key for key in needs if not fields.get(key)]
    if missing:
        return f"[{name}] {missing[0]}: missing"
    if fields.get("since") and "?" not in fields["packages"]:
        return f"[{name}] since: none of its packages is one only some releases have (NAME?)"
    if fields["disks"] not in DISKS or fields["disks"] not in family.disk_names:
        return f"[{name}] disks: '{fields['disks']}' is none of {' '.join(family.disk_names)}"
    return None


def _label(table):
    return "harness/kinds.ini" if table == TABLE else str(table)


def load(table=TABLE, arches=None, arches_left_out=()):
    """Every kind of TABLE, in its order; TableError at the first fault."""
    parser = configparser.ConfigParser(interpolation=None)
    try:
        with open(table) as f:
            parser.read_file(f)
    except (OSError, configparser.Error) as error:
        raise TableError(f"{_label(table)}: {' '.join(str(error).split())}") from None
    kinds = []
    for name in parser.sections():
        fields = dict(parser[name])
        fault = _check(name, fields, arches, arches_left_out)
        if fault:
            raise TableError(f"{_label(table)}: {fault}")
        kinds.append(Kind(name, fields))
    return kinds


def checked(table=TABLE, arches=None, arches_left_out=()):
    """Every kind, as load gives them, once every firmware file is found
    where the kind's packages are installed."""
    kinds = load(table, arches, arches_left_out)
    for k in kinds:
        fault = k.missing_file()
        if fault and not k.uninstalled(optional=True):
            raise TableError(f"{_label(table)}: {fault}")
    return kinds


def names(table=TABLE):
    return sorted(k.name for k in load(table))


def kind(name, table=TABLE):
    """The kind NAME, or None if the table has no such entry."""
    return next((k for k in load(table) if k.name == name), None)


def default_firmware(kinds, arch):
    """make run's FIRMWARE for ARCH: its first kind's, whatever the family;
    "" where it has none."""
    return next((k.firmware for k in kinds if k.arch == arch), "")


def pair_problem(kinds, arch, firmware):
    """Nothing when ARCH-FIRMWARE has an entry that runs here, else one line
    naming what would do, or why it is left out."""
    arches = sorted({k.arch for k in kinds})
    firmwares = sorted({k.firmware for k in kinds})
    if arch not in arches:
        return f"unknown ARCH '{arch}'; the valid ones: {' '.join(arches)}"
    if firmware not in firmwares:
        return f"unknown FIRMWARE '{firmware}'; the valid ones: {' '.join(firmwares)}"
    if not any(k.name == f"{arch}-{firmware}" for k in kinds):
        valid = " ".join(sorted(k.firmware for k in kinds if k.arch == arch))
        return f"no FIRMWARE '{firmware}' for ARCH '{arch}'; the valid ones for {arch}: {valid}"
    return left_out(next(k for k in kinds if k.name == f"{arch}-{firmware}"))


def _takes(kind, verb):
    try:
        kind.family.lines(kind, 0, verb, "0")
        return True
    except ValueError:
        return False


def _matches(kind, test):
    key, equals, value = test.partition("=")
    return bool(kind.get(key)) and (not equals or kind.get(key) == value)


def here(kinds, arches_left_out=(), table=TABLE):
    """Those of KINDS that run here; for each of the others, its line on
    the error output."""
    running = []
    for k in kinds:
        why = left_out(k, arches_left_out)
        if why:
            print(f"{_label(table)}: {why}", file=sys.stderr)
        else:
            running.append(k)
    return running


def main(argv):
    p = argparse.ArgumentParser(prog="kinds.py", description=__doc__.splitlines()[0])
    p.add_argument("--table", default=TABLE)
    sub = p.add_subparsers(dest="command", required=True)
    listing = sub.add_parser("list")
    listing.add_argument("--arches", type=str.split)
    listing.add_argument("--left-out", type=str.split, default=[])
    listing.add_argument("--field", default="")
    listing.add_argument("--all", action="store_true")
    sub.add_parser("field").add_argument("words", nargs=2)
    sub.add_parser("takes").add_argument("words", nargs=2)
    args = p.parse_args(argv)
    try:
        kinds = (checked if args.command == "list" else load)(
            args.table, getattr(args, "arches", None), getattr(args, "left_out", ()))
    except TableError as error:
        print(error, file=sys.stderr)
        return 1
    label = _label(args.table)
    by_name = {k.name: k for k in kinds}
    if args.command == "list":
        every = sorted(kinds, key=lambda k: k.name)
        print("\n".join(k.name for k in (every if args.all else here(every, args.left_out, args.table))
                        if not args.field or _matches(k, args.field)))
    elif args.command == "field":
        name, key = args.words
        if name not in by_name:
            print(f"{label}: no kind {name}", file=sys.stderr)
            return 1
        print(by_name[name].get(key))
    elif args.command == "takes":
        name, verb = args.words
        return 0 if name in by_name and _takes(by_name[name], verb) else 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
