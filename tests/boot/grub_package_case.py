#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""grub_package_case.py KIND MODE BUILD: the images that the Debian package
(as package.deb built it, in BUILD/deb-test/out) has GRUB start under
Secure Boot with the keys PCs ship with, through Debian's signed shim and
GRUB. The system is staged as grub_case.py stages it, then the package is
installed into it by dpkg (dpkg --root, its scripts run outside the root
under fakeroot), and the grub.cfg made by the package's script. The person
picks "List the first volume (dirlist)": its report shows and stays on the
screen until the key, as grub_case.py checks, and coldreset resets. MODE is
  mok     the system has the Machine Owner Key of DKMS, made as DKMS makes
          it: the package signs copies of the images with it, the entries
          start those, and the key is enrolled as shim's MokList, as
          MokManager leaves it after mokutil --import
  signed  the signing service's stand-in (make signed-deb) signs the
          package with a key of the test's; the signed package of the
          kind's architecture is installed too, its images (IMAGE.efi.signed)
          are what the entries start, and the key's certificate is in db
"""

import os
import re
import subprocess
import sys
import tempfile

from grub_case import Case, Failure, run
from case_support import TOP
import manifest  # noqa: E402 (the harness's, on the path case_support sets)

PACKAGE = "uefi-dirlist-tools"
COPIES = f"/var/lib/{PACKAGE}"
LIB = f"/usr/lib/{PACKAGE}"


class PackageCase(Case):
    def __init__(self, *args):
        super().__init__(*args)
        facts = manifest.read(self.build)
        self.version, self.debian = facts["version"], facts[f"arch.{self.kind.arch}.debian"]
        self.debs = os.path.join(self.build, "deb-test", "out")

    def install(self, *debs):
        """DEBS installed into the staged system by dpkg, which has an
        update-grub of its own first on the PATH. The system is of the
        kind's architecture, which need not be this machine's: dpkg, which
        takes its own for the system's, then takes the package (for all
        architectures) for its own and the signed package for a foreign
        one, whose dependency on it it does not count."""
        admin = os.path.join(self.system, "var", "lib", "dpkg")
        for folder in ("info", "updates"):
            os.makedirs(os.path.join(admin, folder), exist_ok=True)
        open(os.path.join(admin, "status"), "a").close()
        fakes = self.path("bin")
        os.makedirs(fakes, exist_ok=True)
        with open(os.path.join(fakes, "update-grub"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(fakes, "update-grub"), 0o755)
        native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                text=True, check=True).stdout.strip() == self.debian
        forced = [] if native else ["--force-architecture", "--force-depends"]
        run("fakeroot", "dpkg", f"--root={self.system}", "--force-script-chrootless", *forced,
            f"--log={self.path('dpkg.log')}", "--install", *debs, stdout=subprocess.DEVNULL,
            env=dict(os.environ, PATH=f"{fakes}:{os.environ['PATH']}"))

    def started(self, *images):
        """The grub.cfg's entries start IMAGES (paths of the system)."""
        with open(os.path.join(self.system, "boot", "grub", "grub.cfg")) as f:
            found = re.findall(r"^\s*if uefi_dirlist_tools_load '(.*)'; then$", f.read(), re.M)
        if found != list(images):
            raise Failure(f"the entries start {found}, not {list(images)}")

    def images(self, folder, suffix=""):
        return [f"{folder}/{tool}{self.kind.arch}.efi{suffix}" for tool in ("dirlist", "coldreset")]

    def dkms_mok(self):
        """DKMS's key, made with DKMS 3.0's command where DKMS keeps it."""
        folder = os.path.join(self.system, "var", "lib", "dkms")
        os.makedirs(folder)
        run("openssl", "req", "-new", "-x509", "-nodes", "-days", "36500",
            "-subj", "/CN=DKMS module signing key", "-newkey", "rsa:2048",
            "-keyout", os.path.join(folder, "mok.key"),
            "-outform", "DER", "-out", os.path.join(folder, "mok.pub"), capture_output=True)
        self.install(os.path.join(self.debs, f"{PACKAGE}_{self.version}_all.deb"))
        self.configure()
        self.started(*self.images(COPIES))
        return self.vendor_firmware("--append-mok", os.path.join(folder, "mok.pub"))

    def signed_package(self):
        """The package and its signed package for the kind's architecture,
        signed with a key whose certificate is added to db."""
        key, cert = self.path("distribution.key"), self.path("distribution.pem")
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
            "-subj", "/CN=a distribution's signing key", "-keyout", key, "-out", cert,
            capture_output=True)
        run(os.path.join(TOP, "scripts", "signing_service.py"), key, cert, self.debs,
            self.path("signed"), stdout=subprocess.DEVNULL)
        self.install(os.path.join(self.debs, f"{PACKAGE}_{self.version}_all.deb"),
                     self.path(f"signed/{PACKAGE}-{self.debian}-signed_1+{self.version}_{self.debian}.deb"))
        self.configure()
        self.started(*self.images(LIB, ".signed"))
        return self.vendor_firmware("--append-db", cert)

    def run(self):
        modes = {"mok": self.dkms_mok, "signed": self.signed_package}
        if self.mode not in modes:
            raise Failure(f"unknown mode {self.mode}")
        esp = self.shim_esp()
        run(os.path.join(TOP, "tests", "grub", "stage.sh"), self.build, self.system, self.cpu)
        firmware = modes[self.mode]()
        lines = self.boot(f"{self.mode}.log", firmware, [esp, self.root_disk()])
        self.check_console(lines)
        self.check_screen()


def main(argv):
    with tempfile.TemporaryDirectory(prefix="grub.") as work:
        try:
            PackageCase(*argv, work).run()
        except (Failure, subprocess.CalledProcessError) as failure:
            print(f"FAIL: {failure}", file=sys.stderr)
            return 1
    print(f"PASS: {' '.join(argv)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
