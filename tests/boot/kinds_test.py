#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The firmware table's reader, as the build calls it (harness/kinds.py
list) on tables of one entry each: a sound entry of each family is listed,
a faulty one stops it with one line naming the kind and the field, and one
that cannot run here is left out in one line that says why. Then what each
family makes of a boot's steps and of the status its shell shows."""

import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = os.path.join(HERE, "..", "..", "harness")
sys.path.insert(0, HARNESS)
import efi_status  # noqa: E402
import kinds  # noqa: E402
import load_option  # noqa: E402
import steps  # noqa: E402
import stores  # noqa: E402

FILE = os.path.abspath(__file__)  # a file that is there
EDK2 = f"""[x64-edk2]
qemu = x86_64
machine = q35
disks = sata
family = edk2
code = {FILE}
vars = {FILE}
packages = python3
"""
UBOOT = f"""[aa64-uboot]
qemu = aarch64
machine = virt
disks = virtio
family=uboot
bios={FILE}
packages = python3
"""
ARCHES = "x64 aa64"

# An entry (or a change to one: text replaced), and the line that stops the
# listing, or None where it must list the kind.
TABLES = [
    (EDK2, None),
    (UBOOT, None),  # written without spaces: valid INI
    (EDK2 + "cpu = max\nshell_file = A/B\n", None),
    (EDK2 + "shell_image = /no/such/shell.efi\n", None),  # a package this release lacks
    (UBOOT + "shell_image = /a.efi\n", "[aa64-uboot] shell_image: not a field of the uboot family"),
    (EDK2.replace("family = edk2", "famly = edk2"), "[x64-edk2] famly: unknown field"),
    (EDK2 + "kernel = " + FILE + "\n", "[x64-edk2] kernel: not a field of the edk2 family"),
    (UBOOT + "shell_file = A/B\n", "[aa64-uboot] shell_file: not a field of the uboot family"),
    (EDK2.replace("family = edk2\n", ""), "[x64-edk2] family: missing"),
    (EDK2.replace("family = edk2", "family = coreboot"),
     "[x64-edk2] family: 'coreboot' is none of edk2 uboot"),
    (EDK2.replace(f"vars = {FILE}\n", ""), "[x64-edk2] vars: missing"),
    (EDK2.replace("qemu = x86_64", "qemu ="), "[x64-edk2] qemu: missing"),
    (UBOOT.replace(f"bios={FILE}\n", ""), "[aa64-uboot] bios: missing"),
    (EDK2 + f"secure_code = {FILE}\n", "[x64-edk2] secure_vars: missing"),
    (EDK2 + "vendor_machine = q35,smm=on\n", "[x64-edk2] vendor_code: missing"),
    (EDK2.replace("disks = sata", "disks = usb"), "[x64-edk2] disks: 'usb' is none of sata virtio"),
    (EDK2.replace("[x64-edk2]", "[loongarch64-edk2]"),
     "[loongarch64-edk2]: 'loongarch64' is none of the build's architectures: x64 aa64"),
    (EDK2.replace("[x64-edk2]", "[x64]"), "[x64]: not named ARCH-FIRMWARE"),
    (EDK2.replace(f"code = {FILE}", "code = /no/such/OVMF_CODE.fd"),
     "[x64-edk2] code: no file /no/such/OVMF_CODE.fd"),
    (EDK2 + "secure_code = /no/such/code.fd\nsecure_vars = /no/such/vars.fd\n",
     "[x64-edk2] secure_code: no file /no/such/code.fd"),
    # Where the firmware's package is not installed its files cannot be
    # there: the kind is listed all the same (make test installs them first).
    (EDK2.replace("code = " + FILE, "code = /no/such/OVMF_CODE.fd")
     .replace("packages = python3", "packages = python3 no-such-firmware-package"), None),
    (EDK2 + "qemu = i386\n", "option 'qemu' in section 'x64-edk2' already exists"),
    (EDK2 + "since = Debian 13\n",
     "[x64-edk2] since: none of its packages is one only some releases have (NAME?)"),
    # A kind of later releases, its firmware here: listed, whatever apt offers.
    (EDK2.replace("packages = python3", "packages = python3 no-such-firmware-package?")
     + "since = Debian 13\n", None),
]

# A kind of later releases (since) whose firmware is not here, or of an
# architecture the build leaves out: the options for kinds.py list, the
# packages apt offers (a stand-in for apt-cache), and the line that leaves
# it out, or None where it is listed.
LATER = EDK2.replace(f"code = {FILE}", "code = /no/such/CODE.fd").replace(
    "packages = python3", "packages = python3 no-such-firmware? no-such-shell?") + "since = Debian 13\n"
RELEASE = kinds.release()
LEFT_OUT = [
    (LATER, [], "", f"x64-edk2 left out: {RELEASE} has no no-such-firmware, no-such-shell "
                    "(Debian 13 has them)"),
    (LATER, [], "no-such-shell", f"x64-edk2 left out: {RELEASE} has no no-such-firmware "
                                 "(Debian 13 has it)"),
    # All it lacks is offered: make test installs it first.
    (LATER, [], "no-such-firmware no-such-shell", None),
    (EDK2.replace("[x64-edk2]", "[loongarch64-edk2]"), ["--left-out", "loongarch64"], "",
     "loongarch64-edk2 left out: the build has no loongarch64 images"),
    (LATER.replace("[x64-edk2]", "[loongarch64-edk2]"), ["--left-out", "ia32 loongarch64"], "",
     f"loongarch64-edk2 left out: the build has no loongarch64 images; {RELEASE} has no "
     "no-such-firmware, no-such-shell (Debian 13 has them)"),
]
# apt-cache policy as apt answers for the packages of APT_OFFERS, and for
# no others.
APT_CACHE = """#!/bin/sh
shift
for p in "$@"; do
  case " $APT_OFFERS " in
    *" $p "*) printf '%s:\\n  Installed: (none)\\n  Candidate: 1.0\\n' "$p" ;;
    *) echo "N: Unable to locate package $p" >&2 ;;
  esac
done
"""


def listed(table, *options, env=None):
    with tempfile.NamedTemporaryFile("w", suffix=".ini") as f:
        f.write(table)
        f.flush()
        return subprocess.run([os.path.join(HARNESS, "kinds.py"), "--table", f.name, *options],
                              capture_output=True, text=True, env=env)


def problem_of_pair(table, arch, firmware, env):
    """What make run says of ARCH-FIRMWARE with TABLE, in a process of its
    own: the reader keeps apt's answers for the process."""
    with tempfile.NamedTemporaryFile("w", suffix=".ini") as f:
        f.write(table)
        f.flush()
        code = f"import kinds; print(kinds.pair_problem(kinds.load({f.name!r}), {arch!r}, {firmware!r}))"
        return subprocess.run([sys.executable, "-c", code], cwd=HARNESS, capture_output=True,
                              text=True, env=env).stdout


failures = []


def check(name, ok, said=""):
    if not ok:
        failures.append(f"FAIL {name}: {said}")


for table, fault in TABLES:
    name = table.split("\n")[0] + (f" -> {fault}" if fault else " listed")
    run = listed(table, "list", "--arches", ARCHES)
    if fault is None:
        check(name, run.returncode == 0 and run.stdout.strip() == table[1:table.index("]")],
              run.stderr)
    else:
        lines = run.stderr.splitlines()
        check(name, run.returncode == 1 and len(lines) == 1 and lines[0].endswith(fault),
              run.stderr)

with tempfile.TemporaryDirectory() as bin:
    with open(os.path.join(bin, "apt-cache"), "w") as f:
        f.write(APT_CACHE)
    os.chmod(os.path.join(bin, "apt-cache"), 0o755)
    for table, options, offers, line in LEFT_OUT:
        env = dict(os.environ, PATH=f"{bin}:{os.environ['PATH']}", APT_OFFERS=offers)
        name = f"{table.splitlines()[0]} {' '.join(options)} offered '{offers}'"
        run = listed(table, "list", "--arches", ARCHES, *options, env=env)
        lines = run.stderr.splitlines()
        if line is None:
            check(f"{name}: listed", run.returncode == 0 and run.stdout.strip() and not lines,
                  run.stderr)
            continue
        check(f"{name}: left out", run.returncode == 0 and not run.stdout.strip()
              and len(lines) == 1 and lines[0].endswith(": " + line), run.stderr)
        if not options:
            every = listed(table, "list", "--all", env=env)
            check(f"{name}: listed with --all", every.stdout.strip() == "x64-edk2", every.stderr)
            refused = problem_of_pair(table, "x64", "edk2", env)
            check(f"{name}: make run refuses it", refused == line + "\n", refused)

# Where apt has no lists it cannot tell what the release has: nothing is
# taken for lacking.
kinds.APT_LISTS = "/no/such/lists/*"
check("no apt lists: all offered", kinds.offered(["no-such-firmware"]) == {"no-such-firmware"})

check("family=uboot found by its field", listed(UBOOT, "list", "--field", "family=uboot").stdout
      == "aa64-uboot\n")


def load(table):
    with tempfile.NamedTemporaryFile("w", suffix=".ini") as f:
        f.write(table)
        f.flush()
        return kinds.load(f.name)


def kind(table):
    return load(table)[0]


# make run's default for an architecture is its first entry, whatever the family.
both = load(UBOOT.replace("aa64", "x64") + EDK2)
check("default: the first entry", kinds.default_firmware(both, "x64") == "uboot")
check("default: none for an architecture without one", kinds.default_firmware(both, "aa64") == "")


edk2, uboot = kind(EDK2), kind(UBOOT)
# Each family's lines for the same steps, the tools on disk 1.
STEPS = ["run dirlist", "status dirlist", "repeat 2", "echo @@", "ls 0", "end"]
check("EDK2's lines", steps.script(edk2, 1, STEPS) == [
    "@echo -off", "FS1:", "dirlist.efi", 'echo "dirlist-status %lasterror%"',
    "for %r in 1 2", 'echo "@@"', "ls FS0:\\", "endfor"], steps.script(edk2, 1, STEPS))
check("U-Boot's lines: a loop on one", steps.script(uboot, 1, STEPS) == [
    "virtio scan", "load virtio 1 ${loadaddr} dirlist.efi", "bootefi ${loadaddr}:${filesize}",
    'echo "dirlist-status $?"', 'for r in 1 2; do echo "@@"; ls virtio 0 /; done'],
    steps.script(uboot, 1, STEPS))
check("EDK2 steps go in startup.nsh", edk2.family.deliver(["a", "b"]) ==
      ({"startup.nsh": b"a\r\nb\r\n"}, []))
check("U-Boot steps are typed", uboot.family.deliver(["a", "b"]) == ({}, ["a", "b"]))
check("sata is U-Boot's scsi", steps.script(kind(UBOOT.replace("virtio", "sata")), 0, [])
      == ["scsi scan"])
for family, bad in ((edk2, "repeat 2"), (edk2, "end"), (uboot, "ls-tree 0"), (uboot, "jump x")):
    try:
        steps.script(family, 0, [bad])
        check(f"{family.name}: {bad} refused", False)
    except ValueError:
        pass

# The status each shell shows, as a status word: (kind, console lines, word).
STATUSES = [
    (edk2, ["dirlist-status 0x0\r"], 0),
    (edk2, ["x", "dirlist-status 0x800000000000000E\r"], efi_status.error(14)),
    (edk2, ["dirlist-status 0x8000000E\r"], 0x8000000E),  # IA32's word
    (uboot, ["dirlist-status 0\r\r"], 0),
    (uboot, ["## Application failed, r = 7\r\r", "dirlist-status 1\r\r"], efi_status.error(7)),
    # Logged after the function's name, as Debian 13's x86 builds log.
    (uboot, ["     do_bootefi_exec() ## Application failed, r = 7\r", "dirlist-status 1\r\r"],
     efi_status.error(7)),
    # The failure line of an earlier image does not count after the status.
    (uboot, ["dirlist-status 1\r\r", "## Application failed, r = 3\r\r"], efi_status.error(0)),
    (uboot, ["dirlist-status\r\r"], None),
    (edk2, ["other-status 0x0\r"], None),
]
for k, lines, word in STATUSES:
    shown = k.family.status_at(lines, "dirlist")
    check(f"{k.family.name} status of {lines}", (shown and shown[1]) == word if word is not None
          else shown is None, shown)
for word, text in ((0, "EFI_SUCCESS (0x0)"), (efi_status.error(7), "EFI_DEVICE_ERROR (0x8000000000000007)"),
                   (0x8000000E, "EFI_NOT_FOUND (0x8000000E)"), (1, "EFI_WARN_UNKNOWN_GLYPH (0x1)"),
                   (efi_status.error(28), "EFI_END_OF_MEDIA (0x800000000000001C)"),
                   (efi_status.error(29), "EFI_error 29 (0x800000000000001D)")):
    check(f"the name of {word:#x}", efi_status.name(word) == text, efi_status.name(word))

# U-Boot's lines as each release and build shows them, as measured: (the
# family's pattern, the line, whether it is that line).
LOGGED = [
    ("start_line", "Booting /MemoryMapped(0x0,0x40200000,0x600)\r", True),
    ("start_line", "       efi_run_image() Booting /MemoryMapped(0x0,0x2000000,0x2000600)\r", True),
    ("start_line", "Booting: virtio 0\r", False),  # 2025.01's boot manager, before the image
    ("start_line", "=> bootefi ${loadaddr}:${filesize}\r", False),
    ("sector_mismatch", "Error: FAT sector size mismatch (fs=4096, dev=512)\r", True),  # 2023.01
    ("sector_mismatch", "FAT sector size mismatch (fs=4096, dev=512)\r", True),  # 2025.01
    ("sector_mismatch", "         get_fs_info() FAT sector size mismatch (fs=4096, dev=512)\r", True),
    ("sector_mismatch", "readme.txt                                        1.5 K\r\r", False),
]
for name, line, matches in LOGGED:
    check(f"U-Boot's {name} and {line!r}",
          bool(re.search(getattr(uboot.family, name), line)) == matches)

# The U-Boot release, from its banner in the image (the kernel's, where
# OpenSBI comes first); its UEFI layer lists ext4 from 2025.01.
with tempfile.TemporaryDirectory() as work:
    for banner, release in ((b"U-Boot SPL 2025.01-3\0U-Boot 2025.01-3+deb13u1 (Jun", "2025.01"),
                            (b"U-Boot 2023.01+dfsg-2+deb12u3 (", "2023.01"), (b"OpenSBI", "")):
        with open(os.path.join(work, "u-boot.bin"), "wb") as f:
            f.write(b"\0" * 64 + banner + b"\0")
        for table in (UBOOT.replace(FILE, f.name), UBOOT + f"kernel = {f.name}\n"):
            k = kind(table)
            check(f"the release of {banner!r}", k.family.release(k) == release, k.family.release(k))
            check(f"ext4 lists with {banner!r}", k.family.lists_ext4(k) == (release == "2025.01"))


# The shell that starts first: its own image where that is installed, found
# on a disk by its file path alone; else the firmware's own file.
FV, FV_FILE = "7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1", "7C04A583-9E3E-4F1C-AD65-E05268D0B4D1"
SHELL_NAME = load_option.SHELL_IMAGE.encode("utf-16-le")
FIRMWARE_PATH = (bytes([4, 7, 20, 0]) + bytes.fromhex("c9bdb87cebf8344faaea3ee4af6516a1")
                 + bytes([4, 6, 20, 0]) + bytes.fromhex("83a5047c3e9e1c4fad65e05268d0b4d1")
                 + bytes([0x7F, 0xFF, 4, 0]))
DISK_PATH = bytes([4, 4, 8 + len(SHELL_NAME), 0]) + b"\\\0" + SHELL_NAME + b"\0\0" + bytes([0x7F, 0xFF, 4, 0])


def first_path(k):
    """The device path of the option that starts K's shell first."""
    (name, _, option), (_, _, following) = stores.shell_first(k)
    length = int.from_bytes(option[4:6], "little")
    start = 6 + len(f"{load_option.NAME}\0".encode("utf-16-le"))  # past the description
    check(f"{name} is BootNext's", following == bytes.fromhex("0001"), following)
    return option[start:start + length]


with_file = EDK2 + f"shell_file = {FV}/{FV_FILE}\n"
for table, path in ((with_file, FIRMWARE_PATH),
                    (with_file + "shell_image = /no/such/shell.efi\n", FIRMWARE_PATH),
                    (with_file + f"shell_image = {FILE}\n", DISK_PATH)):
    shown = first_path(kind(table))
    check(f"the shell first: {table.splitlines()[-1]}", shown == path, shown.hex())

print("\n".join(failures) or f"PASS: {len(TABLES)} tables, the families' lines and statuses")
sys.exit(1 if failures else 0)
