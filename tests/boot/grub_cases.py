# SPDX-License-Identifier: MIT
"""The package's GRUB entries on Debian's signed GRUB, as a person uses
them, on the kinds with the keys PCs ship with. The system is staged as
update-grub sees it (tests/grub/stage.sh) and its grub.cfg made as
grub-mkconfig makes it, with Debian's default graphical terminal; its root
file system is an ext4 disk that GRUB reads the images from. GRUB (from
BUILD/loaders, see harness/loaders.sh, also in the staged system as its signed
package installs it) reads the grub.cfg that grub-install leaves on the EFI
system partition. Once the firmware has started it and its menu is on the
screen, the person picks "List the first volume (dirlist)" with Enter;
then:
  - the first volume's report, byte for byte, and the entry's prompt come
    on the serial console, and nothing after them;
  - the graphical console shows the report's two rule lines a second after
    the prompt and the same picture three seconds after it;
  - Esc (which the prompt names, but for x86's, where any key will do)
    brings the menu back: the report is gone from the screen once it has
    changed and holds still;
  - down and Enter there pick "Cold reset (coldreset)", which resets.
A run that fails says so, and waits the same way. An image GRUB does not
start is refused on the menu's terminal: GRUB's error, the entry's one line
of why and what to do, which stays until a key, then GRUB's own wait.
(grub_package_cases.py boots the images the Debian package signs.)
"""

import os
import re
import shutil
import subprocess

import boot
import manifest
from boot import keys, on, pause, shot, shot_changed
import screen
from suite import HERE, TOP, Failure, Volume, case, without_grub
from secure_boot import efi_name, loader, sign, untrusted_key, vendor_store

# grub-install's grub.cfg on the EFI system partition: find the root file
# system, then read its grub.cfg.
STUB = "search.fs_uuid {uuid} root\nset prefix=($root)'/boot/grub'\nconfigfile $prefix/grub.cfg\n"
ROOT_UUID = "5e1f0000-d1e5-4715-b005-000000000001"  # as tests/grub/disk.sh gives it
PROMPT = r"^\r?dirlist {} Press (any key|Esc) to return to the menu\.\r?$"
FINISHED, FAILED = "has finished\\.", "ended with an error\\."
# What the entry's wait says after its line, on x86 and elsewhere.
WAIT = r"Press (any key|Esc) to return to the menu\."
# GRUB's refusal of an image, the entry's line under it (of a tool), GRUB's
# wait after it.
BAD_SIGNATURE = "error: bad shim signature."
NOT_TRUSTED = ("{} is not trusted by Secure Boot. To have it signed, see "
               "/usr/share/doc/uefi-dirlist-tools/docs/secure-boot-debian.md.")
GRUB_WAIT = "Press any key to continue..."
# The error GRUB's chainloader gives for an image that returns a failing
# status with no exit data.
UNKNOWN = "error: unknown error."
# The firmware's line as it starts the disk's boot option; RISC-V's EDK2
# prints none, and its last line before GRUB is its banner (as measured).
STARTING = r"BdsDxe: starting Boot|^RISC-V EDK2 firmware version "
# RISC-V's EDK2 leaves the line of its countdown open, and GRUB on its
# graphical terminal writes nothing to the serial line: the report's first
# line goes on from there: the console's lines are read without it.
OPEN = r"^Press ESCAPE within \d+ seconds for boot options "
UP, DOWN, ESC = "\x1b[A", "\x1b[B", "\x1b"


def run(*argv, **options):
    subprocess.run(argv, check=True, **options)


class Grub:
    """One kind's GRUB boots: the staged system, its disks, its checks."""

    def __init__(self, c):
        self.c = c
        self.cpu = manifest.arch(c.build, c.kind.arch, "grub_cpu")
        self.signed = bool(manifest.read(c.build).get(f"arch.{c.kind.arch}.signed_loaders"))
        if self.signed:
            self.grub = loader(c, "grub", f"{self.cpu}-efi-signed", efi_name(c, "grub") + ".signed")
        else:
            self.grub = c.path(efi_name(c, "grub"))
        self.system = c.path("system")
        self.tools = os.path.join(self.system, "usr", "lib", "uefi-dirlist-tools")
        self.esp_volume = None

    def stage(self):
        """The system, its GRUB the kind's, with the grub.cfg made for it."""
        self.stage_system()
        self.configure()

    def stage_system(self):
        """The system, with the kind's signed GRUB where its package
        (grub-efi-ARCH-signed) installs it, or else GRUB as grub-install
        leaves it, and the build's images."""
        run(os.path.join(TOP, "tests", "grub", "stage.sh"), self.c.build, self.system, self.cpu)
        if not self.signed:
            self.install_grub()
            return
        signed = os.path.join(self.system, "usr", "lib", "grub", f"{self.cpu}-efi-signed")
        os.makedirs(signed)
        shutil.copy(self.grub, signed)

    def install_grub(self):
        """Where Debian signs no GRUB for the platform, what grub-install
        --removable makes of its GRUB package (grub-efi-ARCH-bin): GRUB's
        modules in /boot/grub/CPU-efi of the system, and a core image that
        finds the root file system, reads them from there and then its
        grub.cfg."""
        modules = loader(self.c, "grub", f"{self.cpu}-efi")
        into = os.path.join(self.system, "boot", "grub", f"{self.cpu}-efi")
        shutil.rmtree(into)
        shutil.copytree(modules, into)
        with open(self.c.path("load.cfg"), "w") as f:
            f.write(f"search.fs_uuid {ROOT_UUID} root\nset prefix=($root)'/boot/grub'\n")
        run("grub-mkimage", "-O", f"{self.cpu}-efi", "-d", modules, "-c", self.c.path("load.cfg"),
            "-p", "", "-o", self.grub, "part_gpt", "ext2", "search_fs_uuid")

    def configure(self, *settings):
        """The grub.cfg made for the system as it stands, with SETTINGS
        added to its /etc/default/grub."""
        with open(os.path.join(self.system, "etc", "default", "grub"), "a") as defaults:
            defaults.write("".join(f"{setting}\n" for setting in settings))
        self.root_disk()
        with open(os.path.join(self.system, "boot", "grub", "grub.cfg"), "w") as cfg:
            run(os.path.join(TOP, "tests", "grub", "mkconfig.sh"), self.system,
                self.c.path("root.img"), stdout=cfg)

    def root_disk(self):
        run(os.path.join(TOP, "tests", "grub", "disk.sh"), self.system, self.c.path("root.img"))
        return self.c.path("root.img")

    def esp(self, loaders):
        """The EFI system partition: LOADERS (name on the removable-media
        path, file) and grub-install's grub.cfg where Debian's GRUB looks."""
        with open(self.c.path("stub.cfg"), "w") as f:
            f.write(STUB.format(uuid=ROOT_UUID))
        self.esp_volume = Volume.read(os.path.join(HERE, "volumes", "esp.vol"))
        for name, file in loaders:
            self.esp_volume.add("copy", f"EFI/BOOT/{name}", file)
        self.esp_volume.add("copy", "EFI/debian/grub.cfg", self.c.path("stub.cfg"))
        return self.c.disk(self.esp_volume, "esp.img")

    def boot(self, log, disks, actions=None, **firmware):
        """ACTIONS once GRUB's menu is on the screen (a picture other than
        the firmware's as it starts the disk, which holds still), else:
        picks the dirlist entry, waits for its prompt, takes the two
        pictures and presses Esc, then down and Enter for the coldreset
        entry. The boot must end in a reset. The console's lines. Up, which
        leaves the first entry picked, is pressed before each look at the
        menu: it stops GRUB's countdown, whose ticks would keep the picture
        from holding still and, on a busy machine, let it run out and pick
        for the person."""
        path = self.c.path
        actions = [on(STARTING), shot(path("firmware.png")), shot_changed(path("grub.png"), UP),
                   *(actions or [
                       keys("\r"), on(PROMPT.format(".*")),
                       pause(1), shot(path("prompt.png")), pause(2), shot(path("later.png")),
                       keys(ESC), shot_changed(path("menu.png")), keys(DOWN + "\r")])]
        display = self.c.kind.get("display")
        # No build: the packaged store, whose boot manager boots the disks
        # first; a kept one's would start the built-in shell first.
        lines, _ = self.c.boot(boot.RESET, log, build=None, disks=disks, actions=actions,
                               devices=[display] if display else [], **firmware)
        return [re.sub(OPEN, "", line) for line in lines]

    def expected(self):
        return [line[:-1] for line in self.esp_volume.report(manifest.walk_depth(self.c.build))]

    def check_console(self, lines, errors=()):
        """The report and the prompt on the serial console, and nothing
        after them; GRUB printed no error, or just ERRORS before the prompt."""
        expected = self.expected()
        # GRUB ends its lines with LF CR: the CR of its last line comes first.
        starts = [i for i, line in enumerate(lines) if re.match(r"\r?Name +Size\r$", line)]
        if len(starts) != 1:
            raise Failure(f"{len(starts)} reports on the serial console, not one")
        lines[starts[0]] = lines[starts[0]].removeprefix("\r")
        shown = lines[starts[0]:starts[0] + len(expected)]
        if shown != expected:
            raise Failure(f"report differs: {shown!r}")
        after = lines[starts[0] + len(expected):]
        if not after or not re.match(PROMPT.format(FINISHED), after[0].lstrip("\r")):
            raise Failure(f"no prompt 'dirlist {FINISHED}': {after[:1]!r}")
        if "".join(after[1:]).strip():
            raise Failure(f"the serial console went on after the prompt: {after[1:6]!r}")
        self.check_errors(lines, errors)

    @staticmethod
    def check_errors(lines, errors):
        """GRUB printed the ERRORS and no other."""
        # GRUB's menu on a serial line moves the cursor, not to new lines.
        said = [m for line in lines for m in re.findall(r"error: .*|Failed to boot.*", line.strip())]
        if said != list(errors):
            raise Failure(f"GRUB said {said}, not {list(errors)}")

    def check_screen(self):
        """The report on the graphical console, the same picture three
        seconds after the prompt, gone once the key has changed it."""
        self.c.check_screen(len(self.expected()) - 5)  # less header, 2 rules, 2 totals

    def staged_images(self):
        return [os.path.join(self.tools, f"{tool}{self.c.kind.arch}.efi")
                for tool in manifest.tools(self.c.build)]

    def shim_esp(self):
        """The EFI system partition with Debian's signed shim, MokManager
        and GRUB, as grub-install --uefi-secure-boot lays it out."""
        c, shim = self.c, loader(self.c, "shim")
        return self.esp([(manifest.boot_file(c.build, c.kind.arch), f"{shim}/{efi_name(c, 'shim')}.signed"),
                         (efi_name(c, "mm"), f"{shim}/{efi_name(c, 'mm')}.signed"),
                         (efi_name(c, "grub"), self.grub)])


# Debian's signed shim and GRUB, on the kinds with the keys PCs ship with;
# GRUB alone there too, and on RISC-V's EDK2 where the release has a GRUB
# for it (grub-install's, unsigned: Debian signs none for RISC-V).
SHIM_KINDS = dict(on=lambda kind: kind.has("vendor"), cost=25, fixtures=["signed_loaders"])
GRUB_KINDS = dict(SHIM_KINDS, on=lambda kind: kind.has("vendor") or (
    kind.name == "riscv64-edk2" and not without_grub(kind)))


# GRUB is the removable-media boot loader, without Secure Boot.
@case(**GRUB_KINDS)
def grub_menu(c):
    g = Grub(c)
    g.stage()
    esp = g.esp([(manifest.boot_file(c.build, c.kind.arch), g.grub)])
    g.check_console(g.boot("grub.log", [esp, g.root_disk()]))
    g.check_screen()


# A dirlist that fails (the build's test image in its place), picked twice in
# one boot of GRUB: each time GRUB's error for the status, the entry's prompt
# that it ended with an error, which stays until the key, and GRUB's own wait
# after the error; the second time as the first, and nothing else said.
@case(**GRUB_KINDS)
def grub_menu_failed_run(c):
    g = Grub(c)
    g.stage_system()
    shutil.copy(manifest.test_image(c.build, c.kind.arch, "fails"), g.staged_images()[0])
    g.configure()
    esp = g.esp([(manifest.boot_file(c.build, c.kind.arch), g.grub)])
    # The menu's picture once the key after GRUB's wait has changed the
    # prompt's.
    failed = [keys("\r"), on(PROMPT.format(FAILED)), pause(1), shot(c.path("prompt.png")),
              pause(2), keys(ESC), pause(1), keys(" "), shot_changed(c.path("menu.png"))]
    lines = g.boot("failed.log", [esp, g.root_disk()], failed + failed + [keys(DOWN + "\r")])
    # From GRUB's first error on, the serial console shows each run's error
    # and prompt, and nothing else (the menu is on the graphical console).
    said = [line.strip() for line in lines if line.strip()]
    said = said[said.index(UNKNOWN) if UNKNOWN in said else -6:]
    prompt = PROMPT.format(FAILED)
    if len(said) != 4 or said[::2] != [UNKNOWN, UNKNOWN] or not all(
            re.match(prompt, line) for line in said[1::2]):
        raise Failure(f"the runs that failed end with {said[-6:]!r}")
    g.check_errors(lines, [UNKNOWN, UNKNOWN])


# Secure Boot with the keys PCs ship with and the test key's certificate
# added to db: Debian's signed shim is the removable-media boot loader, then
# Debian's signed GRUB, and the images are signed with the test key; then a
# second boot with both images signed by a key that shim does not trust,
# and GRUB's menu on the firmware's console: for each entry in turn GRUB
# refuses the image (error: bad shim signature.), one line says that Secure
# Boot does not trust the tool and where to read how to have it signed,
# which stays until a key (dirlist's still on the screen 11 s after it, past
# GRUB's own wait of 10 s), then GRUB's own "Press any key to continue...",
# and no report comes; GRUB's reboot ends the boot.
@case(**SHIM_KINDS)
def grub_menu_through_shim(c):
    g = Grub(c)
    vendor_store(c, c.path("vars.fd"))
    firmware = {"variant": "vendor", "store": c.path("vars.fd")}
    esp = g.shim_esp()
    g.stage()
    others = sign(c, "other", g.staged_images(), *untrusted_key(c))
    for image in sign(c, "signed", g.staged_images()):
        shutil.copy(image, g.tools)
    g.check_console(g.boot("shim.log", [esp, g.root_disk()], **firmware))
    g.check_screen()
    for image in others:
        shutil.copy(image, g.tools)
    g.configure("GRUB_TERMINAL=console")
    path = c.path
    actions = []
    for tool, pick, read in (("dirlist", "\r", [shot(path("refused.png")), pause(10),
                                               shot(path("refused-later.png"))]),
                             ("coldreset", DOWN + "\r", [])):
        line = NOT_TRUSTED.format(tool)
        actions += [keys(pick), on(re.escape(line[:line.index(".")])), pause(1), *read,
                    keys(ESC), pause(1), keys(" "), pause(2)]
    lines = g.boot("refused.log", [esp, g.root_disk()],
                   actions + [keys("c"), pause(1), keys("reboot\r")], **firmware)
    if any(re.match(r"\r?Name +Size\r$", line) for line in lines):
        raise Failure("an image signed with a key shim does not trust ran")
    g.check_errors(lines, [BAD_SIGNATURE, BAD_SIGNATURE])
    # GRUB wraps the line at the console's 80 columns and clears the rest
    # of a line with spaces.
    text = " ".join(" ".join(lines).split())
    for tool in ("dirlist", "coldreset"):
        said = f"{re.escape(BAD_SIGNATURE)} {re.escape(NOT_TRUSTED.format(tool))} {WAIT} "
        if not re.search(said + re.escape(GRUB_WAIT), text):
            raise Failure(f"the refusal of {tool} reads "
                          f"{text[text.rfind(BAD_SIGNATURE) - 300:][:600]!r}")
    if screen.read(path("refused-later.png")) != screen.read(path("refused.png")):
        raise Failure("the refusal of dirlist left the screen before the key")
