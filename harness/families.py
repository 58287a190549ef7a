# SPDX-License-Identifier: MIT
"""The firmware families, one class each: the fields their kinds of
kinds.ini need, how a boot's steps reach the firmware (steps.py), how it
names a disk, how it shows an image's status, its countdown and prompt,
and the texts that mean the platform is lost. Nothing outside this file
asks which family a kind is of."""

import re

import efi_status

VARIANTS = ("secure", "vendor")  # the Secure Boot variants, see kinds.ini


class Family:
    name = ""
    needs = ()  # the fields its kinds must have, besides every kind's
    may = ()  # the fields they may have besides
    line_end = "\r\n"  # the end of every line an image prints
    reset_text = ""  # what the firmware prints when an image resets it
    reset_lines = ()  # lines it may print as well as it resets (regexes)
    start_line = ""  # the firmware's line before an image starts, if any
    countdown = ""  # after this text, a key ends the wait for the shell
    prompt = ""  # the shell's prompt, where commands are typed
    settled = ""  # a line after which a first boot writes no more variables
    no_wait = ()  # QEMU arguments that end other waits
    lost = ()  # texts that mean the platform is lost: the harness stops at the first
    reads_ext4 = False  # its drivers read ext4, whatever its UEFI layer lists (lists_ext4)
    # The line its FAT driver prints where a volume's sectors are not the
    # disk's blocks, a volume it then does not read; "" where it reads one.
    sector_mismatch = ""
    narrow_names_limit = ""  # why its FAT keeps only the low byte of a long name's units
    disk_names = {}  # its name for each way disks attach (kinds.ini's disks)
    usb_sticks = True  # it boots from a USB stick on QEMU's xHCI controller
    # Its console takes an escape sequence (an arrow key) as one key only if
    # its bytes come within moments of each other; QEMU's serial port hands
    # them over a byte at a time, late on a loaded machine.
    splits_escapes = False
    # Its shell can take a volume away between two images, so that one
    # start serves several listings (shared.py): the hooks below it fills.
    shares_starts = False

    # The hooks below that raise are each family's to fill; the others are
    # what a family does that has nothing of its own.

    def head(self, kind, tools):
        """The shell's first lines, before the steps: the tools on disk TOOLS."""
        raise NotImplementedError(f"{self.name}: head")

    def loop(self, count, lines):
        """The shell's lines that run LINES COUNT times."""
        raise NotImplementedError(f"{self.name}: loop")

    def status_word(self, before, shown):
        """The UEFI status word of a status the shell SHOWED, the console's
        lines BEFORE it at hand."""
        raise NotImplementedError(f"{self.name}: status_word")

    def disk_path(self, kind, index):
        """How the boot manager names disk INDEX in a device path."""
        raise NotImplementedError(f"{self.name}: disk_path")

    # A family that shares_starts fills these too.
    list_volumes = ""  # the shell's command that lists the file systems' handles
    most_handles = 0  # how many handles a script can be given

    def volume_handles(self, kind, lines, count):
        """The handles list_volumes showed in LINES for disks 0 to COUNT - 1,
        in order; None for a disk it did not show."""
        raise NotImplementedError(f"{self.name}: volume_handles")

    def script(self, lines):
        """A shell script of LINES, as the file's bytes."""
        raise NotImplementedError(f"{self.name}: script")

    def take_away(self):
        """A script's lines that take away the volume whose handle is its
        first argument, and drop that argument."""
        raise NotImplementedError(f"{self.name}: take_away")

    def taken_away(self, handle):
        """The line (a regex) take_away prints where it took HANDLE's volume
        away."""
        raise NotImplementedError(f"{self.name}: taken_away")

    def lines(self, kind, tools, verb, rest):
        """The shell's lines for one step (steps.py), the tools on disk TOOLS."""
        if verb == "echo":
            return [f'echo "{rest}"']
        if verb == "raw":
            return [rest]
        raise ValueError(f"no step '{f'{verb} {rest}'.strip()}' for {self.name}")

    def status_at(self, lines, label):
        """Where the console LINES show the status of a "status LABEL" step,
        and that status as a UEFI status word: (index, status), or None."""
        pattern = re.compile(rf"^{re.escape(label)}-status ([0-9A-Fa-fx]+)\r*$")
        for index, line in enumerate(lines):
            shown = pattern.match(line)
            if shown:
                return index, self.status_word(lines[:index], shown.group(1))
        return None

    def deliver(self, lines):
        """How the shell gets LINES: (files for the tools' volume, lines to type)."""
        return {}, list(lines)

    def release(self, kind):
        """The release of the firmware KIND boots, where the harness tells
        releases apart ("" elsewhere)."""
        return ""

    def lists_ext4(self, kind):
        """Its UEFI layer lists the directories of an ext4 volume."""
        return False


class Edk2(Family):
    """EDK2 and its UEFI shell, which runs startup.nsh from the tools' volume."""

    name = "edk2"
    needs = ("code", "vars")
    may = ("shell_file", "shell_image") + tuple(f"{v}_{f}" for v in VARIANTS for f in ("code", "vars", "machine"))
    countdown = "startup.nsh or any other key"
    # The boot manager's line as it starts an option; RISC-V's build prints
    # none, and its first boot ends in the built-in shell.
    settled = r"^BdsDxe: (starting|No bootable option)|^UEFI Interactive Shell"
    # A build that reports its status codes on the serial line (LoongArch's)
    # reports the runtime services' reset, EFI_SW_RS_PC_RESET_SYSTEM.
    reset_lines = (r"^PROGRESS CODE: V0311100A I0\r*$",)
    # QEMU's boot menu setting is the boot manager's wait for a key: AAVMF
    # would otherwise wait 5 s at every boot.
    no_wait = ("-boot", "menu=on,splash-time=0")
    lost = (
        r"^!!!! (X64|IA32|LoongArch64|RISCV64) Exception Type - ",
        r"^(Synchronous|IRQ|FIQ|SError) Exception at 0x",
        r" Exception PC at 0x",
        r"^ASSERT \[",
    )
    # The boot manager's device path node of disk INDEX.
    disk_names = {"sata": "Sata(0x{index:X},", "virtio": "Pci(0x{slot:X},0x0)"}

    quiet = "@echo -off"  # a script's first line: its commands are not shown

    def head(self, kind, tools):
        return [self.quiet, f"FS{tools}:"]

    def lines(self, kind, tools, verb, rest):
        if verb == "run":
            return [f"{rest}.efi"]
        if verb == "status":
            return [f'echo "{rest}-status %lasterror%"']
        if verb == "ls":
            return [f"ls FS{rest}:\\"]
        if verb == "ls-tree":
            return [f"ls -r FS{rest}:\\"]
        return super().lines(kind, tools, verb, rest)

    def loop(self, count, lines):
        return [f"for %r in {' '.join(str(i + 1) for i in range(count))}", *lines, "endfor"]

    # One start, several listings: the shell names each file system's handle
    # with its device path, and disconnect takes the drivers off a handle, so
    # that its volume is no file system any more and the next one is first.
    shares_starts = True
    list_volumes = "dh -p SimpleFileSystem"
    most_handles = 9  # a script's arguments that shift reaches: %1 to %9

    def volume_handles(self, kind, lines, count):
        shown = [re.match(r"^ *([0-9A-F]+): SimpleFileSystem .*DevicePath\((.*)\) *\r*$", line)
                 for line in lines]
        return [next((m.group(1) for m in shown if m and self.disk_path(kind, index) in m.group(2)),
                     None) for index in range(count)]

    def take_away(self):
        return ["disconnect %1", "shift"]

    def taken_away(self, handle):
        return rf"^Disconnect - \({handle},.*\) Result Success\.\r*$"

    def deliver(self, lines):
        return {"startup.nsh": self.script(lines)}, []

    @staticmethod
    def script(lines):
        return "".join(line + "\r\n" for line in lines).encode()

    def status_word(self, before, shown):
        # %lasterror%: the status in hex, as wide as the firmware's word.
        return int(shown, 16)

    def disk_path(self, kind, index):
        return self.disk_names[kind.get("disks")].format(index=index, slot=index + 1)


class UBoot(Family):
    """U-Boot, whose commands are typed on its serial console."""

    name = "uboot"
    needs = ("bios",)
    may = ("kernel",)
    # U-Boot's console turns every "\n" into "\r\n", also after an "\r".
    line_end = "\r\r\n"
    # What it logs, rather than prints, may follow the function's name,
    # right-aligned in 20 columns, and "() ": Debian 13's x86 builds log so
    # (CONFIG_LOGF_FUNC).
    logged = r"^(?: *\w+\(\) )?"
    reset_text = "resetting ..."
    start_line = logged + "Booting /"
    countdown = "Hit any key to stop autoboot"
    prompt = "=> "
    lost = (
        r"Synchronous Abort",
        r"^(undefined instruction|prefetch abort|data abort)$",
        r"^Unhandled exception",
        r"Unknown Relocation",
        r"^## Error:",
        r"^### ERROR ###",
        r"^Exception \d+:",
    )
    reads_ext4 = True
    # 2023.01 prints it after "Error: ", 2025.01 logs it.
    sector_mismatch = logged + r"(?:Error: )?FAT sector size mismatch \(fs=\d+, dev=\d+\)"
    narrow_names_limit = (
        "U-Boot's FAT driver keeps the low byte of each unit of a long name: a name beyond "
        "ASCII reaches dirlist garbled, and one that holds a unit whose low byte is a line "
        "feed splits its line")
    disk_names = {"sata": "scsi", "virtio": "virtio"}  # its block interfaces
    splits_escapes = True
    # Debian's builds find no xHCI controller ("No working controllers
    # found"); the RISC-V ones have no usb command at all.
    usb_sticks = False

    def interface(self, kind):
        return self.disk_names[kind.get("disks")]

    def head(self, kind, tools):
        return [f"{self.interface(kind)} scan"]

    def lines(self, kind, tools, verb, rest):
        # The ADDR:SIZE form: after a plain bootefi of an image loaded from a
        # disk, U-Boot's $? is 1 whatever the image returned.
        if verb == "run":
            return [f"load {self.interface(kind)} {tools} ${{loadaddr}} {rest}.efi",
                    "bootefi ${loadaddr}:${filesize}"]
        if verb == "status":
            return [f'echo "{rest}-status $?"']
        if verb == "ls":
            return [f"ls {self.interface(kind)} {rest} /"]
        return super().lines(kind, tools, verb, rest)

    def loop(self, count, lines):
        # A typed loop is one line.
        numbers = " ".join(str(i + 1) for i in range(count))
        return [f"for r in {numbers}; do {'; '.join(lines)}; done"]

    def status_word(self, before, shown):
        # $? says only 0 or 1; the failure line before it carries the code,
        # without the error bit.
        if shown == "0":
            return efi_status.SUCCESS
        failed = [re.match(self.logged + r"## Application failed, r = (\d+)", line)
                  for line in before]
        codes = [int(m.group(1)) for m in failed if m]
        return efi_status.error(codes[-1] if codes else 0)

    def release(self, kind):
        # As its banner names it; with OpenSBI first, U-Boot is the kernel.
        with open(kind.get("kernel") or kind.get("bios"), "rb") as f:
            named = re.search(rb"U-Boot (\d{4}\.\d{2})", f.read())
        return named.group(1).decode() if named else ""

    def lists_ext4(self, kind):
        # 2023.01's file system layer has no ext4 directory read for it.
        return self.release(kind) >= "2025.01"


FAMILIES = {family.name: family for family in (Edk2(), UBoot())}
