#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""grub_case.py KIND BUILD PACKAGES: the package's GRUB entries on Debian's
signed GRUB, as a person uses them. The system is staged as update-grub sees
it (tests/grub/stage.sh) and its grub.cfg made as grub-mkconfig makes it,
with Debian's default graphical terminal; its root file system is an ext4
disk that GRUB reads the images from. GRUB (from PACKAGES, see
grub_packages.sh) starts as the removable-media boot loader of an EFI system
partition and reads the grub.cfg that grub-install leaves there. The person
picks "List the first volume (dirlist)" with Enter; then:
  - the first volume's report, byte for byte, and the entry's prompt come
    on the serial console, and nothing after them;
  - the graphical console shows the report's two rule lines a second after
    the prompt and the same picture three seconds later;
  - a key (any key on x86, Esc elsewhere) brings the menu back: the report
    is gone from the screen;
  - down and Enter there pick "Cold reset (coldreset)", which resets.
Exits 77, skipped, when PACKAGES lack the kind's GRUB (see grub_packages.sh).
"""

import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(TOP, "harness"))
import boot  # noqa: E402
import console  # noqa: E402
import kinds  # noqa: E402
import manifest  # noqa: E402
import screen  # noqa: E402

SKIPPED = 77
# Debian's signed GRUB for each kind, and what it needs of QEMU.
GRUB = {
    "x64": ("usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed", []),
    # QEMU's arm virt machine has no display of its own.
    "aa64": ("usr/lib/grub/arm64-efi-signed/grubaa64.efi.signed", ["virtio-gpu-pci"]),
}
# grub-install's grub.cfg on the EFI system partition: find the root file
# system, then read its grub.cfg.
STUB = "search.fs_uuid {uuid} root\nset prefix=($root)'/boot/grub'\nconfigfile $prefix/grub.cfg\n"
ROOT_UUID = "5e1f0000-d1e5-4715-b005-000000000001"  # as tests/grub/disk.sh gives it
PROMPT = r"^dirlist has finished\. Press (any key|Esc) to return to the menu\.\r?$"


class Failure(Exception):
    pass


def run(*argv, **options):
    subprocess.run(argv, check=True, **options)


class Case:
    def __init__(self, name, build, packages, work):
        self.kind, self.build, self.work = kinds.kind(name), build, work
        self.name = name
        self.grub = os.path.join(packages, "root", GRUB[self.kind.arch][0])
        self.devices = GRUB[self.kind.arch][1]
        self.x86 = self.kind.arch in ("x64", "ia32")

    def path(self, name):
        return os.path.join(self.work, name)

    def root_disk(self):
        """The staged system on an ext4 disk, with the grub.cfg made for it."""
        system, disk = self.path("system"), self.path("root.img")
        run(os.path.join(TOP, "tests", "grub", "stage.sh"), self.build, system)
        run(os.path.join(TOP, "tests", "grub", "disk.sh"), system, disk)
        with open(os.path.join(system, "boot", "grub", "grub.cfg"), "w") as cfg:
            run(os.path.join(TOP, "tests", "grub", "mkconfig.sh"), system, disk, stdout=cfg)
        run(os.path.join(TOP, "tests", "grub", "disk.sh"), system, disk)
        return disk

    def esp(self):
        """The EFI system partition: GRUB as the removable-media boot loader
        and grub-install's grub.cfg where Debian's GRUB looks for it."""
        with open(self.path("stub.cfg"), "w") as f:
            f.write(STUB.format(uuid=ROOT_UUID))
        with open(os.path.join(HERE, "volumes", "esp.vol")) as f:
            description = f.read()
        description += f"copy EFI/BOOT/BOOT{self.kind.arch.upper()}.EFI {self.grub}\n"
        description += f"copy EFI/debian/grub.cfg {self.path('stub.cfg')}\n"
        with open(self.path("esp.vol"), "w") as f:
            f.write(description)
        run(os.path.join(TOP, "harness", "fatimage.sh"), self.path("esp.vol"), self.path("esp.img"))
        return self.path("esp.img")

    def expected_report(self):
        depth = manifest.read(self.build)["walk.max_depth"]
        text = subprocess.run(["awk", "-v", f"max_depth={depth}", "-f",
                               os.path.join(HERE, "expect.awk"), self.path("esp.vol")],
                              check=True, capture_output=True).stdout.decode()
        return text.split("\n")[:-1]

    def boot(self, disks):
        key = " " if self.x86 else r"\x1b"
        argv = ["--firmware", self.name, "--log", self.path("log"), "--timeout", "300"]
        argv += [f"--device={device}" for device in self.devices]
        argv += ["--on", "Welcome to GRUB!", "--keys", r"\r", "--on", PROMPT,
                 "--pause", "1", "--shot", self.path("prompt.png"),
                 "--pause", "3", "--shot", self.path("later.png"),
                 "--keys", key, "--pause", "3", "--shot", self.path("menu.png"),
                 "--keys", r"\x1b[B\r"]
        status, why = boot.boot(boot.parse(argv + disks))
        if status != boot.RESET:
            raise Failure(f"boot ended with {status}, not a reset by coldreset: {why}")
        with open(self.path("log"), "rb") as f:
            return console.text(f.read()).split("\n")

    def check_console(self, lines):
        expected = self.expected_report()
        # GRUB ends its lines with LF CR: the CR of its last line comes first.
        starts = [i for i, line in enumerate(lines) if re.match(r"\r?Name +Size\r$", line)]
        if len(starts) != 1:
            raise Failure(f"{len(starts)} reports on the serial console, not one")
        lines[starts[0]] = lines[starts[0]].removeprefix("\r")
        shown = lines[starts[0]:starts[0] + len(expected)]
        if shown != expected:
            raise Failure(f"report differs: {shown!r}")
        after = lines[starts[0] + len(expected):]
        if not after or not re.match(PROMPT, after[0]):
            raise Failure(f"no prompt after the report: {after[:1]!r}")
        if "".join(after[1:]).strip():
            raise Failure(f"the serial console went on after the prompt: {after[1:6]!r}")
        for line in lines:
            if re.search(r"^error:|Failed to boot", line.strip("\r")):
                raise Failure(f"GRUB said: {line.strip()}")

    def check_screen(self):
        entries = len(self.expected_report()) - 5  # less header, 2 rules, 2 totals
        rules = screen.rule_rows(self.path("prompt.png"))
        if len(rules) != 2 or (rules[1] - rules[0]) % (entries + 1):
            raise Failure(f"the graphical console shows no report: rule rows {rules}")
        if screen.read(self.path("later.png")) != screen.read(self.path("prompt.png")):
            raise Failure("the graphical console changed while the prompt waited")
        if screen.rule_rows(self.path("menu.png")):
            raise Failure("the report is still on the graphical console after the key")

    def run(self):
        if not os.path.exists(self.grub):
            print(f"SKIPPED: no {os.path.basename(self.grub)}: see grub_packages.sh's output")
            return SKIPPED
        lines = self.boot([self.esp(), self.root_disk()])
        self.check_console(lines)
        self.check_screen()
        return 0


def main(argv):
    with tempfile.TemporaryDirectory(prefix="grub.") as work:
        try:
            status = Case(*argv, work).run()
        except (Failure, subprocess.CalledProcessError) as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
    if status == 0:
        print(f"PASS: {' '.join(argv)}")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
