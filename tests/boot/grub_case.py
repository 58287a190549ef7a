#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""grub_case.py KIND MODE BUILD: the package's GRUB entries on Debian's
signed GRUB, as a person uses them. The system is staged as update-grub sees
it (tests/grub/stage.sh) and its grub.cfg made as grub-mkconfig makes it,
with Debian's default graphical terminal; its root file system is an ext4
disk that GRUB reads the images from. GRUB (from BUILD/peers, see
harness/peers.sh) reads the grub.cfg that grub-install leaves on the EFI
system partition. The person picks "List the first volume (dirlist)" with
Enter; then:
  - the first volume's report, byte for byte, and the entry's prompt come
    on the serial console, and nothing after them;
  - the graphical console shows the report's two rule lines a second after
    the prompt and the same picture three seconds after it;
  - a key (any key on x86, Esc elsewhere) brings the menu back: the report
    is gone from the screen once it has changed and holds still;
  - down and Enter there pick "Cold reset (coldreset)", which resets.
MODE is
  grub  GRUB is the removable-media boot loader, without Secure Boot
  shim  Secure Boot with the keys PCs ship with and the test key's
        certificate added to db: Debian's signed shim is the removable-media
        boot loader, then Debian's signed GRUB, and the images are signed
        with the test key; then a second boot with both images signed by
        a key that shim does not trust, and GRUB's menu on the firmware's
        console: for each entry in turn GRUB refuses the image (error: bad
        shim signature.), one line says that Secure Boot does not trust the
        tool and where to read how to have it signed, GRUB's own "Press any
        key to continue..." follows, and no report comes; GRUB's reboot
        ends the boot
(grub_package_case.py boots the images the Debian package signs.)
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

import screen
from case_support import HERE, TOP, boot_file, expected_report, peer, untrusted_key, vendor_store
import boot  # noqa: E402 (the harness's, on the path case_support sets)
import console  # noqa: E402
import kinds  # noqa: E402
import manifest  # noqa: E402

# What each kind needs of QEMU: the arm virt machine has no display of its own.
DEVICES = {"x64": [], "aa64": ["virtio-gpu-pci"]}
# grub-install's grub.cfg on the EFI system partition: find the root file
# system, then read its grub.cfg.
STUB = "search.fs_uuid {uuid} root\nset prefix=($root)'/boot/grub'\nconfigfile $prefix/grub.cfg\n"
ROOT_UUID = "5e1f0000-d1e5-4715-b005-000000000001"  # as tests/grub/disk.sh gives it
PROMPT = r"^\r?dirlist {} Press (any key|Esc) to return to the menu\.\r?$"
FINISHED = "has finished\\."
# GRUB's refusal of an image, the entry's line under it (of a tool), GRUB's
# wait after it.
SHIM_REFUSAL = "error: bad shim signature."
NOT_TRUSTED = ("{} is not trusted by Secure Boot. To have it signed, see "
               "/usr/share/doc/uefi-dirlist-tools/docs/secure-boot-debian.md.")
GRUB_WAIT = "Press any key to continue..."


class Failure(Exception):
    pass


def run(*argv, **options):
    subprocess.run(argv, check=True, **options)


class Case:
    def __init__(self, name, mode, build, work):
        self.kind, self.name, self.mode, self.build, self.work = kinds.kind(name), name, mode, build, work
        arch = self.kind.arch
        self.cpu = manifest.read(build)[f"arch.{arch}.grub_cpu"]
        self.grub = peer(build, arch, "grub", f"{self.cpu}-efi-signed",
                         f"grub{arch}.efi.signed")
        self.key = " " if arch in ("x64", "ia32") else r"\x1b"
        self.system = self.path("system")
        self.tools = os.path.join(self.system, "usr", "lib", "uefi-dirlist-tools")

    def path(self, name):
        return os.path.join(self.work, name)

    def stage(self):
        """The system, with the grub.cfg made for it."""
        run(os.path.join(TOP, "tests", "grub", "stage.sh"), self.build, self.system, self.cpu)
        self.configure()

    def configure(self, *settings):
        """The grub.cfg made for the system as it stands, with SETTINGS
        added to its /etc/default/grub."""
        with open(os.path.join(self.system, "etc", "default", "grub"), "a") as defaults:
            defaults.write("".join(f"{setting}\n" for setting in settings))
        self.root_disk()
        with open(os.path.join(self.system, "boot", "grub", "grub.cfg"), "w") as cfg:
            run(os.path.join(TOP, "tests", "grub", "mkconfig.sh"), self.system,
                self.path("root.img"), stdout=cfg)

    def root_disk(self):
        run(os.path.join(TOP, "tests", "grub", "disk.sh"), self.system, self.path("root.img"))
        return self.path("root.img")

    def esp(self, loaders):
        """The EFI system partition: LOADERS (name on the removable-media
        path, file) and grub-install's grub.cfg where Debian's GRUB looks."""
        with open(self.path("stub.cfg"), "w") as f:
            f.write(STUB.format(uuid=ROOT_UUID))
        with open(os.path.join(HERE, "volumes", "esp.vol")) as f:
            description = f.read()
        description += "".join(f"copy EFI/BOOT/{name} {file}\n" for name, file in loaders)
        description += f"copy EFI/debian/grub.cfg {self.path('stub.cfg')}\n"
        with open(self.path("esp.vol"), "w") as f:
            f.write(description)
        run(os.path.join(TOP, "harness", "fatimage.sh"), self.path("esp.vol"), self.path("esp.img"))
        return self.path("esp.img")

    def boot(self, log, firmware, disks, steps=None):
        """Boots, then, as a person at the screen: STEPS, else picks the
        dirlist entry, waits for its prompt, takes the two pictures and
        presses the entry's key, then down and Enter for the coldreset
        entry. The boot must end in a reset. The console's lines."""
        argv = ["--firmware", self.name, "--log", self.path(log), "--timeout", "240", *firmware]
        argv += [f"--device={device}" for device in DEVICES[self.kind.arch]]
        argv += ["--on", "Welcome to GRUB!"]
        argv += steps or ["--keys", r"\r", "--on", PROMPT.format(".*"),
                          "--pause", "1", "--shot", self.path("prompt.png"),
                          "--pause", "2", "--shot", self.path("later.png"),
                          "--keys", self.key, "--shot-changed", self.path("menu.png"),
                          "--keys", r"\x1b[B\r"]
        status, why = boot.boot(boot.parse(argv + disks))
        if status != boot.RESET:
            raise Failure(f"boot ended with {status}, not a reset: {why}")
        with open(self.path(log), "rb") as f:
            return console.text(f.read()).split("\n")

    def check_console(self, lines, errors=()):
        """The report and the prompt on the serial console, and nothing
        after them; GRUB printed no error, or just ERRORS before the prompt."""
        expected = expected_report(self.build, self.path("esp.vol"))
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

    def check_errors(self, lines, errors):
        # GRUB's menu on a serial line moves the cursor, not to new lines.
        said = [m for line in lines for m in re.findall(r"error: .*|Failed to boot.*", line.strip())]
        if said != list(errors):
            raise Failure(f"GRUB said {said}, not {list(errors)}")

    def check_screen(self):
        """The report on the graphical console, the same picture three
        seconds after the prompt, gone once the key has changed it."""
        entries = len(expected_report(self.build, self.path("esp.vol"))) - 5  # less header, 2 rules, 2 totals
        rules = screen.rule_rows(self.path("prompt.png"))
        if len(rules) != 2 or (rules[1] - rules[0]) % (entries + 1):
            raise Failure(f"the graphical console shows no report: rule rows {rules}")
        if screen.read(self.path("later.png")) != screen.read(self.path("prompt.png")):
            raise Failure("the graphical console changed while the prompt waited")
        if screen.rule_rows(self.path("menu.png")):
            raise Failure("the report is still on the graphical console after the key")

    def grub_alone(self):
        self.stage()
        esp = self.esp([(boot_file(self.kind.arch), self.grub)])
        lines = self.boot("grub.log", [], [esp, self.root_disk()])
        self.check_console(lines)
        self.check_screen()

    def sign(self, out, *key):
        """The staged images signed with KEY (key and certificate; the test
        key if none), in the folder OUT."""
        images = [os.path.join(self.tools, f"{tool}{self.kind.arch}.efi") for tool in ("dirlist", "coldreset")]
        run(os.path.join(TOP, "scripts", "sign.sh"), *(key or ["--test-key"]), self.path(out),
            *images, stdout=subprocess.DEVNULL)
        return [os.path.join(self.path(out), os.path.basename(image)) for image in images]

    def shim_esp(self):
        """The EFI system partition with Debian's signed shim, MokManager
        and GRUB, as grub-install --uefi-secure-boot lays it out."""
        arch = self.kind.arch
        shim = peer(self.build, arch, "shim")
        return self.esp([(boot_file(arch), f"{shim}/shim{arch}.efi.signed"),
                         (f"mm{arch}.efi", f"{shim}/mm{arch}.efi.signed"),
                         (f"grub{arch}.efi", self.grub)])

    def vendor_firmware(self, *varstore):
        """Secure Boot with the keys PCs ship with, their store changed by
        the varstore operation VARSTORE (the test key's certificate added to
        db if none)."""
        if varstore:
            run(manifest.tool(self.build, "varstore"), self.kind.get("vendor_vars"),
                self.path("vars.fd"), *varstore)
        else:
            vendor_store(self.build, self.kind, self.path("vars.fd"))
        return ["--vendor-keys", "--vars", self.path("vars.fd")]

    def through_shim(self):
        firmware = self.vendor_firmware()
        esp = self.shim_esp()
        self.stage()
        key, cert = self.path("other.key"), self.path("other.pem")
        untrusted_key(key, cert)
        others = self.sign("other", key, cert)
        for image in self.sign("signed"):
            shutil.copy(image, self.tools)
        lines = self.boot("shim.log", firmware, [esp, self.root_disk()])
        self.check_console(lines)
        self.check_screen()
        self.refused(firmware, esp, others)

    def refused(self, firmware, esp, others):
        """Both images signed with another key: each entry refused on the
        menu's terminal, here the firmware's console, which the serial line
        shows too; GRUB's reboot ends the boot."""
        for image in others:
            shutil.copy(image, self.tools)
        self.configure("GRUB_TERMINAL=console")
        steps = []
        for tool, pick in (("dirlist", r"\r"), ("coldreset", r"\x1b[B\r")):
            line = NOT_TRUSTED.format(tool)
            steps += ["--keys", pick, "--on", re.escape(line[:line.index(".")]), "--pause", "1",
                      "--keys", " ", "--pause", "2"]
        lines = [line.strip() for line in self.boot("refused.log", firmware, [esp, self.root_disk()],
                                                     steps + ["--keys", "c", "--pause", "1",
                                                              "--keys", r"reboot\r"])]
        if any(re.match(r"Name +Size$", line) for line in lines):
            raise Failure("dirlist signed with a key shim does not trust ran")
        self.check_errors(lines, [SHIM_REFUSAL, SHIM_REFUSAL])
        # GRUB wraps the line at the console's 80 columns, and clears the
        # rest of a line with spaces.
        text = " ".join(" ".join(lines).split())
        for tool in ("dirlist", "coldreset"):
            if f"{SHIM_REFUSAL} {NOT_TRUSTED.format(tool)} {GRUB_WAIT}" not in text:
                raise Failure(f"the refusal of {tool} reads {text[text.rfind(SHIM_REFUSAL) - 300:][:600]!r}")

    def run(self):
        modes = {"grub": self.grub_alone, "shim": self.through_shim}
        if self.mode not in modes:
            raise Failure(f"unknown mode {self.mode}")
        modes[self.mode]()


def main(argv):
    with tempfile.TemporaryDirectory(prefix="grub.") as work:
        try:
            Case(*argv, work).run()
        except (Failure, subprocess.CalledProcessError) as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
    print(f"PASS: {' '.join(argv)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
