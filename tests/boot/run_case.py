#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""run_case.py KIND MODE BUILD_DIR [options] VOLUME...: boots the firmware
kind KIND (see harness/kinds.ini) and checks what the console shows. The
volumes (descriptions, see harness/fatimage.sh, in volumes/) are the disks
in that order; the tools go on a volume of their own after them.
  listing    the shell runs dirlist, then coldreset: the first volume's
             report, byte for byte; status success; after it nothing but
             the reset, which ends the boot
  damaged    the same on a damaged first volume, whose total size alone
             cannot be known
  coldreset  the shell runs coldreset alone: a reset at once, no text
  signed     Secure Boot, images signed with the test key, each booted
             from the removable-media path: both run
  unsigned   the same with unsigned images: both refused
  unreadable the first volume is ext4, which U-Boot's file system drivers
             read but its UEFI layer cannot list: the report of no entry,
             then the failing status of the root's read (EFI_DEVICE_ERROR)
  names      as listing, on a volume of names from several scripts that
             make run VOLUME= writes (NAMES): the report's bytes on the
             serial console, each unit of a name as UTF-8 on its own, as
             EDK2's VT-UTF8 terminal writes it; the harness's text of it
             shows the names as the volume holds them
  shim       Secure Boot with the keys PCs ship with, through Debian's
             Microsoft-signed shim from the removable-media path, with the
             test key's certificate added to db: dirlist signed with the
             test key as shim's second stage lists the first volume, exact;
             coldreset so signed resets; dirlist signed with another key
             is refused
Options:
  --fat N          build the volumes as FAT N
  --tools-on N     put the tools on volume N instead
  --image TOOL=NAME  boot the build's test image NAME as TOOL
and for a limit of the firmware, stated as REASON:
  --depth N REASON   the firmware lets the walk go only N levels below the
                     root: the report is the one of a walk bounded there
  --firmware-line PATTERN REASON  the firmware prints one line matching
                     PATTERN (a regex) among the report's lines
  --low-bytes REASON the firmware keeps the low byte of each unit of a long
                     name: of the names mode's report, only the lines that
                     hold no name beyond ASCII are whole, and no such name
                     shows as the volume holds it
"""

import os
import re
import subprocess
import sys
import tempfile

from case_support import (HARNESS, HERE, TOP, boot_file, expected_report, peer, untrusted_key,
                          vendor_store)
import boot  # noqa: E402 (the harness's, on the path case_support sets)
import console  # noqa: E402
import kinds  # noqa: E402
import manifest  # noqa: E402
from qemu import disk_path  # noqa: E402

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


class Failure(Exception):
    pass


class Case:
    def __init__(self, argv):
        self.kind = kinds.kind(argv[0])
        if self.kind is None:
            raise Failure(f"no firmware kind {argv[0]}")
        self.name, self.mode, self.build = argv[0], argv[1], argv[2]
        self.shell = self.kind.shell
        self.fat = self.tools_on = self.firmware_line = None
        self.low_bytes = False
        self.images = []
        self.max_depth = None  # the build's bound, unless --depth says the firmware's
        self.volumes = self.options(argv[3:])
        self.work = tempfile.mkdtemp(prefix="case.")

    def options(self, args):
        while args and args[0].startswith("--"):
            option, value = args[0], args[1]
            if option == "--fat":
                self.fat = value
            elif option == "--tools-on":
                self.tools_on = value
            elif option == "--image":
                tool, _, name = value.partition("=")
                self.images.append(f"{tool}={manifest.read(self.build)[f'test_image.{self.kind.arch}.{name}']}")
            elif option == "--low-bytes":
                print(f"firmware limit: {value}")
                self.low_bytes = True
            elif option in ("--depth", "--firmware-line"):
                print(f"firmware limit: {args[2]}")
                if option == "--depth":
                    self.max_depth = value
                else:
                    self.firmware_line = value
                args = args[1:]
            else:
                raise Failure(f"unknown option {option}")
            args = args[2:]
        return args

    def path(self, name):
        return os.path.join(self.work, name)

    def build_disks(self):
        self.disks = []
        for i, volume in enumerate(self.volumes):
            with open(os.path.join(HERE, "volumes", volume)) as f:
                description = f.read()
            if self.fat:
                description += f"fat {self.fat}\n"
            with open(self.path(f"volume{i}.vol"), "w") as f:
                f.write(description)
            self.fatimage(self.path(f"volume{i}.vol"), self.path(f"volume{i}.img"))
            self.disks.append(self.path(f"volume{i}.img"))

    def fatimage(self, description, image):
        env = dict(os.environ, FATPATCH=manifest.read(self.build)["tool.fatpatch"])
        subprocess.run([os.path.join(HARNESS, "fatimage.sh"), description, image], env=env,
                       check=True)

    def ext4_disk(self, description, image):
        """An ext4 volume holding the dirs and files of DESCRIPTION."""
        tree = self.path("tree")
        os.makedirs(tree)
        with open(description) as f:
            for item in (line.split() for line in f if line.strip() and line[0] != "#"):
                path = os.path.join(tree, item[1])
                if item[0] == "dir":
                    os.makedirs(path)
                elif item[0] == "file":
                    with open(path, "wb") as out:
                        out.truncate(int(item[2]))
                else:
                    raise Failure(f"no ext4 form of the item {item[0]}")
        subprocess.run(["mkfs.ext4", "-q", "-d", tree, image, "8M"], check=True,
                       stdout=subprocess.DEVNULL)

    def boot(self, log, expected, *args):
        argv = ["--firmware", self.name, "--build", self.build, "--log", log, "--timeout", "240"]
        argv += [f"--image={image}" for image in self.images] + list(args)
        status, why = boot.boot(boot.parse(argv))
        if status != expected:
            raise Failure(f"boot ended with {status}, not {expected}: {why}")
        with open(log, "rb") as f:
            return console.text(f.read()).split("\n")

    # The report in the console: from its header line through its total.
    @staticmethod
    def report(lines):
        out, on = [], False
        for line in lines:
            on = on or re.match(r"Name +Size\r+$", line)
            if on:
                out.append(line)
                if line.startswith("Total size : "):
                    break
        return out

    def expected_report(self):
        """The first volume's report as computed from its description (with
        what the boot added to it), with the firmware's line ends."""
        lines = expected_report(self.build, self.path("volume0.vol"), self.max_depth)
        end = self.shell.line_end[:-1]
        return [line[:-1] + end for line in lines]

    def check_report(self, lines, damaged=False):
        expected, actual = self.expected_report(), self.report(lines)
        if self.firmware_line:
            own = [line for line in actual if not re.search(self.firmware_line, line)]
            if len(actual) - len(own) != 1:
                raise Failure(f"not one line '{self.firmware_line}' from the firmware in the report")
            actual = own
        if damaged:
            if not actual or not re.match(r"Total size : .{15}\r+$", actual[-1]):
                raise Failure("no total size line")
            expected, actual = expected[:-1], actual[:-1]
        if expected != actual:
            diff = [f"-{e!r} +{a!r}" for e, a in zip(expected, actual) if e != a]
            raise Failure(f"report differs ({len(expected)} lines expected, {len(actual)} "
                          f"shown): {' '.join(diff[:3])}")

    def check_reset_after(self, lines, marker):
        """After the line MARKER the console shows nothing but what the
        firmware itself prints to start the next image and to reset: the
        image printed nothing, and the shell's next line never ran."""
        if marker not in lines:
            raise Failure(f"no line {marker!r}")
        after = ""
        for line in lines[lines.index(marker) + 1:]:
            if self.shell.start_line and re.search(self.shell.start_line, line):
                after = ""
            else:
                after += line
        if re.sub(r"[ \r]", "", after) != self.shell.reset_text.replace(" ", ""):
            raise Failure(f"after {marker!r}, text besides the reset: {after!r}")

    def boot_steps(self, *steps, first_disk=None):
        """Boots the disks with the tools after them; FIRST_DISK, an image,
        before the others."""
        tools = []
        if self.tools_on is not None:
            tools = ["--tools-on", self.tools_on, "--added", self.path("added.vol")]
        self.build_disks()
        if first_disk:
            self.disks.insert(0, first_disk)
        lines = self.boot(self.path("log"), boot.RESET, *tools, *self.disks, "--", *steps)
        if self.tools_on == "0":
            with open(self.path("added.vol")) as added, open(self.path("volume0.vol"), "a") as f:
                f.write(added.read())
        return lines

    def check_success_then_reset(self, lines):
        status = f"dirlist-status {self.shell.status_ok}\r"
        if status not in lines:
            raise Failure("dirlist did not return success")
        self.check_reset_after(lines, status)

    def listing(self, damaged=False):
        lines = self.boot_steps("run dirlist", "status dirlist", "run coldreset",
                                "echo after coldreset")
        self.check_report(lines, damaged)
        self.check_success_then_reset(lines)

    def names(self):
        """dirlist, then coldreset, on a volume of NAMES written as make run
        VOLUME= writes a folder (by fatwrite: mtools cannot write a surrogate
        pair), each file one byte longer than the one before."""
        folder, volume = self.path("names"), self.path("names.img")
        os.makedirs(folder)
        for size, name in enumerate(NAMES, 1):
            with open(os.path.join(folder, name), "wb") as f:
                f.truncate(size)
        env = dict(os.environ, FATWRITE=manifest.tool(self.build, "fatwrite"))
        subprocess.run([os.path.join(HARNESS, "fatimage.sh"), "--folder", folder, volume], env=env,
                       check=True)
        lines = self.boot_steps("run dirlist", "status dirlist", "run coldreset",
                                "echo after coldreset", first_disk=volume)
        self.check_names(lines)
        self.check_success_then_reset(lines)

    def check_names(self, lines):
        """The report of NAMES: that of ASCII stand-ins of the same lengths in
        UTF-16 units, the names put in their place."""
        stand_ins = [f"{i}".ljust(len(units(name)), "x") for i, name in enumerate(NAMES)]
        with open(self.path("volume0.vol"), "w") as f:
            f.writelines(f"file {s} {size}\n" for size, s in enumerate(stand_ins, 1))
        expected = self.expected_report()
        for i, (stand_in, name) in enumerate(zip(stand_ins, NAMES), 2):
            expected[i] = name + expected[i][len(stand_in):]
        if self.low_bytes:
            whole = [line for line in expected if line.isascii()]
            shown = [name for name in NAMES
                     if not name.isascii() and any(name in line for line in lines)]
            if not set(whole) <= set(lines) or shown:
                raise Failure(f"not the report of garbled names: {lines[-20:]!r}")
            return
        with open(self.path("log"), "rb") as f:
            serial = console.ESCAPES.sub(b"", f.read()).split(b"\n")
        if expected[0] not in lines:
            raise Failure("no report")
        at = lines.index(expected[0])
        serial = serial[at:at + len(expected)]
        if serial != [unit_by_unit(line) for line in expected]:
            raise Failure(f"not these bytes on the serial console: {serial!r}")
        if lines[at:at + len(expected)] != expected:
            raise Failure(f"the names not shown as the volume holds them: {lines[at:]!r}")

    def unreadable(self):
        self.volumes, first = self.volumes[1:], self.volumes[0]
        self.ext4_disk(os.path.join(HERE, "volumes", first), self.path("ext4.img"))
        lines = self.boot_steps("run dirlist", "status dirlist", "run coldreset",
                                "echo after coldreset", first_disk=self.path("ext4.img"))
        open(self.path("volume0.vol"), "w").close()  # the report of no entry
        self.check_report(lines)
        if "## Application failed, r = 7\r" not in lines:
            raise Failure("dirlist did not return EFI_DEVICE_ERROR (7)")
        self.check_reset_after(lines, "dirlist-status 1\r")

    def coldreset(self):
        lines = self.boot_steps("echo before coldreset", "run coldreset", "echo after coldreset")
        self.check_reset_after(lines, "before coldreset\r")

    def boot_disk(self, image, disk):
        """A disk whose removable-media boot path holds IMAGE."""
        with open(self.path("boot.vol"), "w") as f:
            f.write(f"dir EFI\ndir EFI/BOOT\ncopy EFI/BOOT/{boot_file(self.kind.arch)} {image}\n")
        self.fatimage(self.path("boot.vol"), disk)

    def refused(self, lines, disk):
        """The boot manager refused the image on disk DISK."""
        pattern = re.escape(disk_path(self.kind, disk)) + r".*Access Denied"
        if not any(re.search(pattern, line) for line in lines):
            raise Failure(f"image on disk {disk} not refused: {lines[-5:]}")

    def secure(self, signed):
        images = [manifest.image(self.build, self.kind.arch, t) for t in ("dirlist", "coldreset")]
        if signed:
            subprocess.run([os.path.join(TOP, "scripts", "sign.sh"), "--test-key",
                            self.path("signed"), *images], check=True, stdout=subprocess.DEVNULL)
            images = [self.path(f"signed/{os.path.basename(i)}") for i in images]
        self.build_disks()
        self.boot_disk(images[0], self.path("dirlist.img"))
        self.boot_disk(images[1], self.path("coldreset.img"))
        refused = "No bootable option or device was found"
        if signed:
            lines = self.boot(self.path("list.log"), boot.UNTIL, "--secure", "--until",
                              "Total size", self.disks[0], self.path("dirlist.img"))
            self.check_report(lines)
            self.boot(self.path("reset.log"), boot.RESET, "--secure", self.path("coldreset.img"))
        else:
            # The boot manager tries both disks in one boot, and says it
            # found nothing to boot once each image is refused.
            lines = self.boot(self.path("refused.log"), boot.UNTIL, "--secure", "--until", refused,
                              self.disks[0], self.path("dirlist.img"), self.path("coldreset.img"))
            self.refused(lines, 1)
            self.refused(lines, 2)
            if self.report(lines):
                raise Failure("unsigned dirlist ran")

    def shim_disk(self, image, disk):
        """The removable-media path holds shim, MokManager beside it, and
        IMAGE under the name of shim's second stage."""
        arch = self.kind.arch
        shim = peer(self.build, arch, "shim")
        with open(self.path("shim.vol"), "w") as f:
            f.write(f"dir EFI\ndir EFI/BOOT\n"
                    f"copy EFI/BOOT/{boot_file(arch)} {shim}/shim{arch}.efi.signed\n"
                    f"copy EFI/BOOT/mm{arch}.efi {shim}/mm{arch}.efi.signed\n"
                    f"copy EFI/BOOT/grub{arch}.efi {image}\n")
        self.fatimage(self.path("shim.vol"), disk)

    def shim(self):
        vendor_store(self.build, self.kind, self.path("vars.fd"))
        images = [manifest.image(self.build, self.kind.arch, t) for t in ("dirlist", "coldreset")]
        sign = os.path.join(TOP, "scripts", "sign.sh")
        subprocess.run([sign, "--test-key", self.path("signed"), *images], check=True,
                       stdout=subprocess.DEVNULL)
        key, cert = self.path("other.key"), self.path("other.pem")
        untrusted_key(key, cert)
        subprocess.run([sign, key, cert, self.path("other"), images[0]], check=True,
                       stdout=subprocess.DEVNULL)
        signed = [self.path(f"signed/{os.path.basename(i)}") for i in images]
        self.build_disks()
        keys = ["--vendor-keys", "--vars", self.path("vars.fd")]
        self.shim_disk(signed[0], self.path("dirlist.img"))
        lines = self.boot(self.path("list.log"), boot.UNTIL, *keys, "--until", "Total size",
                          self.disks[0], self.path("dirlist.img"))
        self.check_report(lines)
        self.shim_disk(signed[1], self.path("coldreset.img"))
        self.boot(self.path("reset.log"), boot.RESET, *keys, self.disks[0], self.path("coldreset.img"))
        self.shim_disk(self.path(f"other/{os.path.basename(images[0])}"), self.path("other.img"))
        lines = self.boot(self.path("other.log"), boot.UNTIL, *keys, "--until",
                          r"Verification failed: \(0x1A\) Security Violation", self.disks[0],
                          self.path("other.img"))
        if self.report(lines):
            raise Failure("dirlist signed with a key shim does not trust ran")

    def run(self):
        modes = {
            "listing": self.listing,
            "damaged": lambda: self.listing(damaged=True),
            "coldreset": self.coldreset,
            "signed": lambda: self.secure(signed=True),
            "unsigned": lambda: self.secure(signed=False),
            "shim": self.shim,
            "unreadable": self.unreadable,
            "names": self.names,
        }
        if self.mode not in modes:
            raise Failure(f"unknown mode {self.mode}")
        modes[self.mode]()


def main(argv):
    case = None
    try:
        case = Case(argv)
        case.run()
    except (Failure, subprocess.CalledProcessError) as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        if case:
            subprocess.run(["rm", "-rf", case.work])
    print(f"PASS: {' '.join(argv)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
