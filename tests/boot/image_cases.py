# SPDX-License-Identifier: MIT
"""The boot image of make image (image/image.sh), booted as a person boots
it: written to a USB stick beside the machine's internal disk (an EFI
system partition without a boot loader, volumes/esp.vol), or attached as a
CD. Its GRUB menu comes up and waits; "List the first volume (dirlist)"
shows the report of the volume the firmware reports first (FIRST says
which, as measured) on the serial console and the screen, where it stays
until a key; then "Cold reset (coldreset)" resets, or "Firmware settings"
brings the firmware's setup at the next boot. Under Secure Boot with the
keys PCs ship with and no Machine Owner Key, the tools signed with a key
of the person's are refused with the advice to enroll the image's
certificate; MokManager, started from the menu, enrolls it from the image
by keystrokes; after the reset the report shows and stays."""

import os
import re
import selectors
import shutil
import struct
import subprocess
import time

import boot
import console
import manifest
from boot import keys, on, pause, shot, shot_changed
from qemu import Medium
from suite import TOP, Failure, Volume, case, only, without_grub
from secure_boot import untrusted_key

# The volume the firmware reports first, by kind and medium, as measured:
# the one on the controller at the lower PCI address. OVMF's SATA ports are
# at 00:1f, after the xHCI controller; AAVMF's internal virtio disk is at
# 00:01, before it and before the CD's SCSI controller.
FIRST = {("x64-edk2", "usb"): "image", ("x64-edk2", "cd"): "image",
         ("ia32-edk2", "usb"): "image",
         ("aa64-edk2", "usb"): "internal", ("aa64-edk2", "cd"): "internal",
         ("arm-edk2", "usb"): "internal",
         ("aa64-uboot", "disk"): "image", ("arm-uboot", "disk"): "image",
         ("ia32-uboot", "disk"): "image",
         ("riscv64-uboot", "disk"): "image", ("riscv64-opensbi", "disk"): "image",
         ("loongarch64-edk2", "usb"): "internal", ("riscv64-edk2", "usb"): "internal"}
# The name the UEFI shell gives the image's volume, by kind, as measured:
# the one whose path in its mapping table shows USB.
STICK = {"loongarch64-edk2": "FS1", "riscv64-edk2": "FS1"}
MENU = ["List the first volume (dirlist)", "Cold reset (coldreset)", "Firmware settings"]
ENROLL = "Enroll the certificate (MokManager)"
PROMPT = r"^\r?dirlist has finished\. Press (any key|Esc) to return to the menu\.\r?$"
REFUSAL = ("{} is not trusted by Secure Boot. Enroll the image's certificate: choose "
           f"'{ENROLL}' in the menu.")
UNSIGNED = ("{} is not trusted by Secure Boot. These tools are unsigned: turn Secure Boot off "
            "in the firmware settings.")
ESP_TYPE = bytes.fromhex("28732ac11ff8d211ba4b00a0c93ec93b")  # as a GPT entry holds it
DOWN, ENTER, ESC, CTRL_N = "\x1b[B", "\r", "\x1b", "\x0e"
MENU_HELP = "Press enter to boot the selected OS"  # under GRUB's menu on its console
IMAGE = dict(fixtures=["signed_loaders"])


class Image:
    """One kind's boots of the image: the image, its disks, its checks."""

    def __init__(self, c, medium, *key):
        self.c, self.medium = c, medium
        built = subprocess.run([os.path.join(TOP, "image", "image.sh"), c.build,
                                c.path("image"), *key], check=True, capture_output=True, text=True)
        self.file = built.stdout.splitlines()[-1]
        self.internal = c.volume("esp.vol")
        # U-Boot's UEFI console is its serial line alone.
        self.screen = medium != "disk"

    def disks(self):
        """The internal disk and the image as the medium; for U-Boot, the
        image first (its distro boot looks at the first disk alone)."""
        internal = self.c.disk(self.internal, "internal.img")
        if self.medium == "disk":
            return [self.file, internal]
        return [internal, Medium(self.file, self.medium)]

    def first_volume(self):
        """The volume whose report dirlist shows, as FIRST says, as the
        last boot left it: U-Boot keeps its variables in a file on the
        first EFI system partition it finds, the image's."""
        return self.fat() if FIRST[(self.c.kind.name, self.medium)] == "image" else self.internal

    def fat(self):
        """The image's FAT volume, as a description of what it holds, in
        its directories' order."""
        with open(self.file, "rb") as f:
            data = f.read()
        table, count, size = struct.unpack_from("<QII", data, 512 + 72)
        for at in range(table * 512, table * 512 + count * size, size):
            if data[at:at + 16] == ESP_TYPE:
                first, last = struct.unpack_from("<QQ", data, at + 32)
                break
        else:
            raise Failure("the image's GPT has no EFI system partition")
        fat = self.c.path("fat.img")
        with open(fat, "wb") as f:
            f.write(data[first * 512:(last + 1) * 512])
        tree = self.c.path("fat")
        subprocess.run(["mcopy", "-s", "-i", fat, "::", tree], check=True)
        listing = subprocess.run(["mdir", "-/", "-b", "-i", fat, "::"], check=True,
                                 capture_output=True, text=True).stdout.split()
        volume = Volume()
        for entry in listing:
            path = entry.removeprefix("::/").rstrip("/")
            if entry.endswith("/"):
                volume.add("dir", path)
            else:
                volume.add("file", path, str(os.path.getsize(os.path.join(tree, path))))
        return volume

    def boot(self, expected, log, actions, **description):
        """A boot of the image as a PC boots a stick it has not seen: from
        the kind's store as packaged (or the one DESCRIPTION gives), not one
        kept after a first boot, whose boot order starts EDK2's shell first."""
        display = self.c.kind.get("display")
        lines, _ = self.c.boot(expected, log, disks=self.disks(), actions=actions, build=None,
                               devices=[display] if display else [], **description)
        return lines

    def report_actions(self, after):
        """From power-on: the menu, dirlist picked, its prompt, the pictures
        a second and three seconds after it, Esc (which the prompt names,
        but for x86's, where any key will do) and the menu's picture; then
        AFTER."""
        path = self.c.path
        if not self.screen:
            return [*uboot_boot(), *menu(), keys(ENTER), on(PROMPT), pause(3), keys(ESC),
                    *menu(), *after]
        return [*menu(), keys(ENTER), on(PROMPT),
                pause(1), shot(path("prompt.png")), pause(2), shot(path("later.png")),
                keys(ESC), shot_changed(path("menu.png")), *after]

    def check(self, lines, titles):
        """The menu showed TITLES; the report on the console, and on the
        screen where there is one."""
        self.check_menu(lines, titles)
        self.check_report(lines)
        if self.screen:
            self.check_screen()

    def check_menu(self, lines, titles):
        """The menu showed TITLES in that order, and no countdown."""
        text = "".join(lines)
        order = sorted((t for t in [*MENU, ENROLL] if t in text), key=text.find)
        if order != titles:
            raise Failure(f"the menu showed {order}, not {titles}")
        if any("executed automatically" in line for line in lines):
            raise Failure("the menu counts down to an entry of its own")

    def check_report(self, lines):
        """The first volume's report, the entry's prompt right after it, and
        no error of GRUB's."""
        # GRUB ends its lines with LF CR: the CR of its last line comes first.
        lines = [line.lstrip("\r") for line in lines]
        self.c.check_report(lines, self.first_volume())
        at = max(i for i, line in enumerate(lines) if line.startswith("Total size : "))
        after = [line for line in lines[at + 1:] if line.strip()]
        if not after or not re.match(PROMPT, after[0]):
            raise Failure(f"no prompt after the report: {after[:1]!r}")
        said = [line.strip() for line in lines if line.strip().startswith("error:")]
        if said:
            raise Failure(f"GRUB said {said}")

    def check_screen(self):
        entries = len(self.c.expected_report(self.first_volume())) - 5  # less header, rules, totals
        self.c.check_screen(entries)


def menu():
    """GRUB's menu, drawn and taking keys: its help line, and a second."""
    return [on(MENU_HELP), pause(1)]


def uboot_boot():
    """U-Boot's boot, once the harness's key has ended its countdown: the
    distro boot, typed a second later (U-Boot drops the keys that come
    with the one that ends the countdown)."""
    return [on("Hit any key to stop autoboot"), pause(1), keys("boot" + ENTER)]


def coldreset_after_report(c, medium):
    """The menu, the report, and coldreset, which resets. Where the
    firmware's console can split an arrow key's bytes into three keys, GRUB's
    Ctrl-N, which moves down as the arrow does, in one byte."""
    image = Image(c, medium)
    down = CTRL_N if c.family.splits_escapes else DOWN
    image.check(image.boot(boot.RESET, "image.log", image.report_actions([keys(down + ENTER)])),
                MENU)


# On EDK2, as a USB stick.
@case(on=lambda kind: kind.family.usb_sticks and not without_grub(kind), cost=14, **IMAGE)
def image_stick(c):
    coldreset_after_report(c, "usb")


# U-Boot, from a disk of the kind's own: its builds drive no USB
# controller of QEMU's. Debian's x86-64 U-Boot is left out: its UEFI
# triple-faults in shim.
@case(on=lambda kind: only("aa64-uboot", "arm-uboot", "ia32-uboot", "riscv64-uboot",
                           "riscv64-opensbi")(kind) and not without_grub(kind), cost=10, **IMAGE)
def image_disk(c):
    coldreset_after_report(c, "disk")


# No GRUB for the firmware (the build's arches_without_grub: Debian has none
# for LoongArch's, Debian 12 none for RISC-V's), and dirlist itself at the
# removable-media path, which U-Boot's distro boot starts from a disk
# (2025.01's boot manager first, by the option it makes for the disk), EDK2
# from a USB stick: the report on the serial console.
@case(on=without_grub, cost=3, **IMAGE)
def image_without_grub(c):
    image = Image(c, "usb" if c.family.usb_sticks else "disk")
    lines = image.boot(boot.UNTIL, "image.log", [] if c.family.usb_sticks else uboot_boot(),
                       until=r"^Total size : ")
    c.check_report(lines, image.first_volume())


# And on a screen, as README.TXT says: a UEFI shell started from a stick of
# its own (Debian 13's, the kind's shell image), the image's volume typed by
# the name the shell's mapping table gives it with USB in its path, then
# its dirlist: the report of the first volume, and nothing after it but the
# shell's prompt, at which the next line is typed.
@case(on=lambda kind: without_grub(kind) and kind.get("shell_image"), cost=4, **IMAGE)
def image_from_a_shell(c):
    image, stick = Image(c, "usb"), STICK[c.kind.name]
    tool = f"tools\\dirlist{c.kind.arch}.efi"
    actions = [on("^the shell is ready"), pause(1), keys(f"{stick}:{ENTER}"), pause(1),
               keys(tool + ENTER), on(r"^Total size : "), pause(2), keys("echo read" + ENTER)]
    lines, _ = c.boot(boot.UNTIL, "shell.log", disks=image.disks(), actions=actions,
                      steps=["echo the shell is ready"], until=r"^read\r*$")
    at = next((i for i, line in enumerate(lines) if line.strip().startswith(f"{stick}:")), None)
    if at is None or "USB(" not in lines[at + 1]:
        raise Failure(f"the shell's mapping table shows no USB path for {stick}")
    c.check_report(lines, image.first_volume())
    total = max(i for i, line in enumerate(lines) if line.startswith("Total size : "))
    after = [line.strip() for line in lines[total + 1:] if line.strip()]
    if after[:2] != [f"{stick}:\\> echo read", "read"]:
        raise Failure(f"after the report, not the shell's prompt alone: {after!r}")


# As a CD, where GRUB reads the ISO 9660 tree: the report, then "Firmware
# settings", and the firmware's setup at the next boot.
@case(on=lambda kind: kind.has("vendor"), cost=18, **IMAGE)
def image_cd(c):
    image = Image(c, "cd")
    lines = image.boot(boot.RESET, "image.log",
                       image.report_actions([keys(DOWN + DOWN + ENTER)]),
                       keep_store=c.path("vars.fd"))
    image.check(lines, MENU)
    lines = image.boot(boot.UNTIL, "setup.log", [], store=c.path("vars.fd"),
                       until="Boot Maintenance Manager")
    if any(MENU_HELP in line for line in lines):
        raise Failure("the boot after 'Firmware settings' went to GRUB, not to the setup")


def check_refused(lines, tool, advice):
    """TOOL refused with the ADVICE for it, in the words of the menu (which
    GRUB wraps at the screen's width)."""
    flat = re.sub(r"\s+", "", "".join(lines))
    if "error:badshimsignature." not in flat or re.sub(r"\s+", "", advice.format(tool)) not in flat:
        raise Failure(f"{tool} was not refused with the advice: {advice.format(tool)}")


def refused():
    """A refusal read: Esc (which the wait under its advice takes on every
    architecture), then a key at GRUB's own wait after its error."""
    return [on(r"is not trusted by Secure Boot\."), pause(1), keys(ESC), pause(1), keys(" ")]


def enrolment_actions(volumes_before):
    """The refusals of dirlist and coldreset, each with its wait and GRUB's
    after it; the enroll entry; MokManager's keys: a key at its prompt,
    "Enroll key from disk", the image's volume (after VOLUMES_BEFORE
    others), its first file (the certificate), "Continue", "Yes",
    "Reboot"."""
    screens = [("Press any key to perform MOK management", " "),
               ("Enroll key from disk", DOWN + ENTER), ("DIRLIST", DOWN * volumes_before + ENTER),
               ("uefi-dirlist-tools.cer", ENTER), (r"\[Enroll MOK\]", DOWN + ENTER),
               (r"Enroll the key\(s\)\?", DOWN + ENTER), ("Reboot", ENTER)]
    # The menu comes back with its first entry chosen.
    return [*menu(), keys(ENTER), *refused(), *menu(), keys(DOWN + ENTER), *refused(),
            *menu(), keys(DOWN + DOWN + ENTER),
            *[step for text, typed in screens for step in (on(text), pause(1), keys(typed))]]


# Secure Boot with the keys PCs ship with, from a store with no MOK, the
# tools signed with a key of the person's.
@case(on=lambda kind: kind.has("vendor"), cost=30, **IMAGE)
def image_secure_boot_enrolment(c):
    key = untrusted_key(c)
    image = Image(c, "usb", *key)
    shutil.copy(c.kind.get("vendor_vars"), c.path("vars.fd"))
    secure = {"variant": "vendor", "store": c.path("vars.fd")}
    before = 0 if FIRST[(c.kind.name, "usb")] == "image" else 1
    lines = image.boot(boot.RESET, "enrol.log", enrolment_actions(before),
                       keep_store=c.path("vars.fd"), **secure)
    image.check_menu(lines, [*MENU[:2], ENROLL, MENU[2]])
    for tool in manifest.tools(c.build):
        check_refused(lines, tool, REFUSAL)
    if c.report(lines):
        raise Failure("dirlist ran before its certificate was enrolled")
    lines = image.boot(boot.RESET, "enrolled.log", image.report_actions([keys(DOWN + ENTER)]),
                       **secure)
    image.check(lines, [*MENU[:2], ENROLL, MENU[2]])


# The tools unsigned, under Secure Boot: no MokManager entry, and the
# advice to turn Secure Boot off.
@case(on=only("x64-edk2"), cost=12, **IMAGE)
def image_unsigned_under_secure_boot(c):
    image = Image(c, "usb")
    actions = [*menu(), keys(ENTER), *refused(), *menu(), keys(DOWN + ENTER)]
    lines = image.boot(boot.UNTIL, "refused.log", actions, variant="vendor",
                       until=r"coldreset is not trusted by Secure Boot\.")
    image.check_menu(lines, MENU)
    check_refused(lines, "dirlist", UNSIGNED)
    if c.report(lines):
        raise Failure("unsigned dirlist ran under Secure Boot")


class Terminal:
    """make run-image's QEMU, its serial console on pipes as a terminal's."""

    def __init__(self, c, image):
        self.process = subprocess.Popen(
            [os.path.join(TOP, "harness", "make_run.py"), "image", c.build, c.kind.arch,
             c.kind.firmware, image],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.shown = b""

    def wait_for(self, text, seconds=120):
        """Reads the terminal until it has shown TEXT."""
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        deadline = time.monotonic() + seconds
        while text.encode() not in self.shown:
            if time.monotonic() > deadline or not selector.select(deadline - time.monotonic()):
                raise Failure(f"make run-image showed no {text!r}")
            data = os.read(self.process.stdout.fileno(), 65536)
            if not data:
                raise Failure(f"make run-image ended before {text!r}")
            self.shown += data

    def type(self, text):
        self.process.stdin.write(text.encode())
        self.process.stdin.flush()

    def end(self):
        """Ctrl-A X, QEMU's key to end; make run-image's status."""
        self.type("\x01x")
        try:
            return self.process.wait(30)
        finally:
            self.process.kill()


# make run-image: the menu on the terminal takes the person's keys; on
# RISC-V, U-Boot starts the image, the first disk: its GRUB, or dirlist
# where the build has no GRUB for it.
@case(on=only("x64-edk2", "riscv64-uboot"), cost=12, **IMAGE)
def make_run_image(c):
    image = Image(c, "usb" if c.family.usb_sticks else "disk")
    grub = not without_grub(c.kind)
    terminal = Terminal(c, image.file)
    try:
        if grub:
            terminal.wait_for(MENU_HELP)
            time.sleep(1)
            terminal.type(ENTER)
            terminal.wait_for("to return to the menu.")
        else:
            terminal.wait_for("EFI LOAD FAILED: continuing...")
    finally:
        status = terminal.end()
    if status != 0:
        raise Failure(f"make run-image ended with {status}")
    lines = console.text(terminal.shown).split("\n")
    if c.family.usb_sticks:
        image.check_report(lines)
        return
    # make run-image boots a copy. U-Boot 2025.01 writes its variables'
    # file onto the image's volume before dirlist lists it: the volume as
    # the same boot of the image itself leaves it.
    image.boot(boot.UNTIL, "image.log", [*uboot_boot(), *([*menu(), keys(ENTER)] if grub else [])],
               until=r"^Total size : ")
    if grub:
        image.check_report(lines)
    else:
        c.check_report(lines, image.first_volume())
