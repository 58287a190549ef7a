# SPDX-License-Identifier: MIT
"""The boots of dirlist and coldreset, each on the kinds it runs on. A
listing boots the volumes of volumes/ as the disks in that order, the tools
on a volume of their own after them; the shell runs dirlist, then
coldreset. It checks the first volume's report, byte for byte; status
success; and that after it nothing but the reset follows, which ends the
boot."""

import os
import subprocess
from dataclasses import dataclass

import boot
import console
import efi_status
import manifest
import shared
import volume
from shared import LISTING
from suite import TOP, Case, Failure, Registered, Volume, case, every, only


@dataclass(frozen=True)
class Limit:
    """Where a firmware cannot do what a test needs: its limit, and what the
    test checks instead."""

    reason: str  # "{depth}" in it stands for the depth
    depth: dict = None  # the walk goes only this many levels below the root, by release
    line: str = None  # the firmware prints one line matching this among the report's
    cost: int = 0  # the seconds the limit costs

    def depth_on(self, release):
        """How deep the walk goes on the firmware's RELEASE: None for the
        build's bound."""
        if self.depth is None:
            return None
        if release not in self.depth:
            raise Failure(f"no depth measured on release '{release}', only on "
                          f"{', '.join(self.depth)}")
        return self.depth[release]


# U-Boot's x86 builds, 64- and 32-bit, share both limits.
X86_UBOOT = ("x64-uboot", "ia32-uboot")
DEPTH_LIMITS = dict.fromkeys(X86_UBOOT, Limit(
    "U-Boot x86's 2 MiB heap holds {depth} open directories, each with a 64 KiB cluster buffer: "
    "a deeper Open or Read fails and adds nothing", depth={"2023.01": 27, "2025.01": 29}))
CHAIN_LIMITS = dict.fromkeys(X86_UBOOT, Limit(
    "U-Boot's AHCI driver prints 'timeout exit!' after a 10 s wait for a read past the "
    "disk's end", line="^timeout exit!", cost=12))


def listing(c: Case, *names, fat=None, tools_on=None, images=None, damaged=False, limits=None):
    """Lists the first of the volumes NAMES (with the tools on volume
    TOOLS_ON, if given; IMAGES in place of the build's), then coldreset."""
    limit = (limits or {}).get(c.kind.name) or Limit("")
    depth = limit.depth_on(c.family.release(c.kind))
    if limit.reason:
        print(f"firmware limit: {limit.reason.format(depth=depth)}")
    volumes = [c.volume(name, fat) for name in names]
    disks = [c.disk(v, f"volume{i}.img") for i, v in enumerate(volumes)]
    lines, placed = c.boot(boot.RESET, "log", disks=disks, steps=list(LISTING),
                           tools_on=tools_on, images=images or {})
    if tools_on == 0:
        for name, size in placed.items():
            volumes[0].add("file", name, str(size))
    c.check_report(lines, volumes[0], depth, limit.line, damaged)
    c.check_reset_after(lines, c.status(lines, "dirlist", efi_status.SUCCESS))


def listing_case(name, *volumes, on=every, limits=None, cost=0, **options):
    """A listing of VOLUMES, registered as the case NAME; it shares a start
    of the firmware unless it is about where the tools are."""
    def costs(kind):
        return (limits or {}).get(kind.name, Limit("", cost=cost)).cost
    case(name, on=on, cost=costs, shares="tools_on" not in options)(
        lambda c: listing(c, *volumes, limits=limits, **options))


# Every kind.
listing_case("example", "example.vol")
listing_case("edge_cases", "edge.vol")  # FAT16, the builder's default
listing_case("fat12", "example.vol", fat=12)
listing_case("fat32", "edge.vol", fat=32)
listing_case("empty_root", "empty.vol")
listing_case("first_of_two_started_from_second", "first.vol", "second.vol", tools_on=1)
# Volumes damaged on purpose: each listing must still end with its totals.
listing_case("directory_loop", "loop.vol", damaged=True)
listing_case("cross_linked_directories", "crosslinked.vol", damaged=True)
listing_case("chain_off_the_end", "chain-off-end.vol", damaged=True, limits=CHAIN_LIMITS)
listing_case("deeper_than_the_bound", "deep.vol", limits=DEPTH_LIMITS)
# The rest on OVMF x86-64.
listing_case("fat16", "edge.vol", fat=16, on=only("x64-edk2"))
listing_case("large_files", "large.vol", on=only("x64-edk2"), cost=11)
listing_case("first_of_two_started_from_first", "first.vol", "second.vol", tools_on=0,
             on=only("x64-edk2"))
listing_case("several_thousand_entries", "many-entries.vol", on=only("x64-edk2"))


def test_image(c, tool, name):
    """TOOL's place taken by the build's test image NAME (images/)."""
    return {tool: manifest.test_image(c.build, c.kind.arch, name)}


# The harness's own checks: a coldreset that powers off fails on an EDK2
# and a U-Boot kind and on each firmware that resets its own way (LoongArch's
# EDK2, RISC-V's through SBI), a dirlist that faults fails on every kind,
# each with the reason, long before the timeout.
@case(on=only("x64-edk2", "aa64-uboot", "loongarch64-edk2", "riscv64-edk2"),
      fails_with="powered off instead of resetting")
def coldreset_that_powers_off(c):
    coldreset(c, test_image(c, "coldreset", "poweroff"))


@case(fails_with="the platform is lost")
def dirlist_that_faults(c):
    listing(c, "example.vol", images=test_image(c, "dirlist", "fault"))


# The shared starts' own check, on a kind whose disks are SATA and one whose
# are virtio: in one start, a dirlist that fails and one that crashes fail
# alone, and the case after each lists its own volume with its own status,
# the one after the crash in a start of its own. Each part: its volume, the
# test image in dirlist's place (None for dirlist), the reason it fails
# with (None for a pass).
KEPT_APART = (("example.vol", None, None), ("example.vol", "fails", "report differs"),
              ("empty.vol", None, None), ("example.vol", "fault", "the platform is lost"),
              ("edge.vol", None, None))


@case(on=only("x64-edk2", "aa64-edk2"))
def one_start_keeps_cases_apart(c):
    def part(volume, image):
        return lambda s: listing(s, volume, images=image and test_image(s, "dirlist", image))
    parts, starts = shared.together(c.kind, c.build, c.work, [
        Registered(f"part{i}", part(volume, image), every, 0, 600, (), "", True)
        for i, (volume, image, _) in enumerate(KEPT_APART)], c.work)
    for (volume, image, reason), ran in zip(KEPT_APART, parts):
        if (ran.failure is None) != (reason is None) or reason and reason not in ran.failure:
            raise Failure(f"{ran.registered.name} ({volume}, {image or 'dirlist'}) "
                          f"{ran.failure or 'passed'}, not {reason or 'a pass'}")
    if starts != 2:
        raise Failure(f"{starts} starts, not 2: one, and one after the crash")


@case(on=only("x64-edk2"))
def coldreset(c, images=None):
    """The shell runs coldreset alone: a reset at once, no text."""
    disk = c.disk(c.volume("example.vol"), "volume0.img")
    lines, _ = c.boot(boot.RESET, "log", disks=[disk], images=images or {},
                      steps=["echo before coldreset", "run coldreset", "echo after coldreset"])
    if "before coldreset\r" not in lines:
        raise Failure("no line 'before coldreset'")
    c.check_reset_after(lines, lines.index("before coldreset\r"))


def listed_or_unread(c, disk, volume, unread="", line=None):
    """dirlist, then coldreset, on DISK: VOLUME's report and success; or,
    where the firmware does not read it (UNREAD says why), the report of
    nothing, with the firmware's LINE among it if given, and the failing
    status of the root's first Read (EFI_DEVICE_ERROR): an unread volume is
    not taken for an empty one."""
    status = efi_status.SUCCESS
    if unread:
        print(f"firmware limit: {unread}")
        volume, status = c.volume("empty.vol"), efi_status.error(efi_status.DEVICE_ERROR)
    lines, _ = c.boot(boot.RESET, "log", disks=[disk], steps=list(LISTING))
    c.check_report(lines, volume, firmware_line=line)
    c.check_reset_after(lines, c.status(lines, "dirlist", status))


# U-Boot reads ext4 (load, ls); its UEFI layer lists an ext4 volume from
# 2025.01 on, lost+found first, and fails every Read of an ext4 directory
# before.
@case(on=lambda kind: kind.family.reads_ext4, shares=True)
def ext4_volume(c):
    made = c.volume("example.vol").make_ext4(c.path("ext4.img"))
    unread = "" if c.family.lists_ext4(c.kind) else (
        f"the UEFI layer of release {c.family.release(c.kind)} reads no ext4 directory")
    listed_or_unread(c, c.path("ext4.img"), made, unread)


# A FAT volume of 4096-byte sectors on a disk of 512-byte blocks, as one
# made for a 4Kn disk and copied to another. EDK2 lists it. U-Boot's FAT
# driver, on every release, takes it for FAT but reads no volume whose
# sectors are not the disk's blocks: its UEFI layer opens the root without
# reading and fails its first Read, after the driver's line.
@case(shares=True)
def fat_of_4096_byte_sectors(c):
    volume = c.volume("example.vol", sector=4096)
    unread = c.family.sector_mismatch and (
        "the FAT driver reads no volume whose sectors are not the disk's blocks")
    listed_or_unread(c, c.disk(volume, "volume0.img"), volume, unread,
                     c.family.sector_mismatch or None)


# Names from several scripts, in the byte order of their UTF-8, the order
# make run VOLUME= writes a folder's entries in: Latin with accents; ASCII;
# Greek; Cyrillic; CJK whose units' low bytes are ',', a line feed, a
# carriage return, a backspace, a tab and an escape; and a character beyond
# the Basic Multilingual Plane, a surrogate pair in UTF-16 whose halves'
# low bytes are '=' and 0.
NAMES = ["café-naïve.txt", "plain.txt", "Ωμέγα.txt", "Привет.txt", "本上不丈三丛.txt",
         "😀-smile.txt"]


def units(text):
    """TEXT's UTF-16 units."""
    data = text.encode("utf-16-le")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def unit_by_unit(text):
    """TEXT as EDK2's VT-UTF8 terminal writes it: each UTF-16 unit as UTF-8
    on its own, a surrogate pair's halves too."""
    return b"".join(chr(unit).encode("utf-8", "surrogatepass") for unit in units(text))


# dirlist, then coldreset, on a volume of NAMES written as make run VOLUME=
# writes a folder (by fatwrite: mtools cannot write a surrogate pair), each
# file one byte longer than the one before: the report's bytes on the serial
# console, each unit of a name as UTF-8 on its own, as EDK2's VT-UTF8
# terminal writes it; the harness's text of it shows the names as the
# volume holds them. Where the firmware keeps only the low byte of each
# unit, only the lines that hold no name beyond ASCII are whole, and no
# such name shows as the volume holds it.
@case(shares=True)
def names_beyond_ascii(c):
    folder, image = c.path("names"), c.path("names.img")
    os.makedirs(folder)
    for size, name in enumerate(NAMES, 1):
        with open(os.path.join(folder, name), "wb") as f:
            f.truncate(size)
    if volume.folder(c.build, folder, image) != 0:
        raise Failure("the volume writer refused the names")
    lines, _ = c.boot(boot.RESET, "log", disks=[image], steps=list(LISTING))
    check_names(c, lines)
    c.check_reset_after(lines, c.status(lines, "dirlist", efi_status.SUCCESS))


def check_names(c, lines):
    """The report of NAMES: that of ASCII stand-ins of the same lengths in
    UTF-16 units, the names put in their place."""
    stand_ins = Volume()
    for size, name in enumerate(NAMES, 1):
        stand_ins.add("file", f"{size - 1}".ljust(len(units(name)), "x"), str(size))
    expected = c.expected_report(stand_ins)
    for i, name in enumerate(NAMES, 2):
        expected[i] = name + expected[i][len(units(name)):]
    if c.family.narrow_names_limit:
        print(f"firmware limit: {c.family.narrow_names_limit}")
        whole = [line for line in expected if line.isascii()]
        shown = [name for name in NAMES if not name.isascii() and any(name in line for line in lines)]
        if not set(whole) <= set(lines) or shown:
            raise Failure(f"not the report of garbled names: {lines[-20:]!r}")
        return
    with open(c.path("log"), "rb") as f:
        serial = console.ESCAPES.sub(b"", f.read()).split(b"\n")
    if expected[0] not in lines:
        raise Failure("no report")
    at = lines.index(expected[0])
    if serial[at:at + len(expected)] != [unit_by_unit(line) for line in expected]:
        raise Failure(f"not these bytes on the serial console: {serial[at:at + len(expected)]!r}")
    if lines[at:at + len(expected)] != expected:
        raise Failure(f"the names not shown as the volume holds them: {lines[at:]!r}")


# make run ARCH=.. FIRMWARE=..: the sample report, what dirlist returned,
# the reset that ended QEMU, exit status 0, no terminal control sequence of
# the firmware's (a screen-clear would wipe the person's terminal), the
# firmware's first line first, and, where the harness knows where EDK2's
# shell is, no countdown: it starts at once, not after a busy second.
@case(timeout=400)
def make_run(c):
    run = subprocess.run([os.path.join(TOP, "harness", "make_run.py"), "tools", c.build, c.kind.arch,
                          c.kind.firmware], capture_output=True)
    shown = (run.stdout + run.stderr).decode(errors="replace")
    if run.returncode != 0:
        raise Failure(f"make run failed: {shown.splitlines()[-5:]}")
    lines = shown.split("\n")
    report = [line[:-2] for line in c.volume("example.vol").report(manifest.walk_depth(c.build))]
    for line in report + [f"dirlist returned {efi_status.name(efi_status.SUCCESS)}",
                          "coldreset reset the platform: QEMU ended"]:
        if line not in lines:
            raise Failure(f"no line {line!r}")
    if "\x1b" in shown:
        raise Failure("a terminal control sequence reached the terminal")
    if not lines[0].strip():
        raise Failure("a blank line before the firmware's first")
    if (c.kind.get("shell_file") or c.kind.shell_image) and "Press ESC in" in shown:
        raise Failure("the shell counted down")
