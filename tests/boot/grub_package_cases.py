# SPDX-License-Identifier: MIT
"""The images that the Debian package (as package.deb built it, in
BUILD/deb-test/out) has GRUB start under Secure Boot with the keys PCs
ship with, through Debian's signed shim and GRUB, on the kinds with those
keys; and without Secure Boot, through the GRUB that grub-install makes,
where Debian signs none (RISC-V 64). The system is staged as grub_cases.py stages it, then the package is
installed into it by dpkg (dpkg --root, its scripts run outside the root
under fakeroot), and the grub.cfg made by the package's script. The person
picks "List the first volume (dirlist)": its report shows and stays on the
screen until the key, as grub_cases.py checks, and coldreset resets."""

import os
import re
import subprocess

import manifest
from grub_cases import GRUB_KINDS, SHIM_KINDS, Grub, run
from suite import TOP, Failure, case

PACKAGE = "uefi-dirlist-tools"
COPIES, LIB = f"/var/lib/{PACKAGE}", f"/usr/lib/{PACKAGE}"
PACKAGE_KINDS = dict(SHIM_KINDS, fixtures=[*SHIM_KINDS["fixtures"], "debian_packages"])


class Packaged(Grub):
    def __init__(self, c):
        super().__init__(c)
        self.version = manifest.value(c.build, "version")
        self.debian = manifest.arch(c.build, c.kind.arch, "debian")
        self.debs = os.path.join(c.build, "deb-test", "out")
        self.deb = os.path.join(self.debs, f"{PACKAGE}_{self.version}_all.deb")
        self.stage_system()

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
        fakes = self.c.path("bin")
        os.makedirs(fakes, exist_ok=True)
        with open(os.path.join(fakes, "update-grub"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(fakes, "update-grub"), 0o755)
        native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                text=True, check=True).stdout.strip() == self.debian
        forced = [] if native else ["--force-architecture", "--force-depends"]
        run("fakeroot", "dpkg", f"--root={self.system}", "--force-script-chrootless", *forced,
            f"--log={self.c.path('dpkg.log')}", "--install", *debs, stdout=subprocess.DEVNULL,
            env=dict(os.environ, PATH=f"{fakes}:{os.environ['PATH']}"))
        self.configure()

    def started(self, folder, suffix=""):
        """The grub.cfg's entries start the tools' images in FOLDER, named
        with SUFFIX."""
        expected = [f"{folder}/{tool}{self.c.kind.arch}.efi{suffix}"
                    for tool in manifest.tools(self.c.build)]
        with open(os.path.join(self.system, "boot", "grub", "grub.cfg")) as f:
            found = re.findall(r"^\s*if uefi_dirlist_tools_load '(.*)'; then$", f.read(), re.M)
        if found != expected:
            raise Failure(f"the entries start {found}, not {expected}")

    def check_boot(self, log, store, *change):
        """Secure Boot from the kind's Microsoft-keyed store, changed by the
        varstore operation CHANGE: the report shows and stays."""
        c = self.c
        run(manifest.tool(c.build, "varstore"), c.kind.get("vendor_vars"), store, *change)
        esp = self.shim_esp()
        self.check_console(self.boot(log, [esp, self.root_disk()], variant="vendor", store=store))
        self.check_screen()


# The system has the Machine Owner Key of DKMS, made as DKMS makes it: the
# package signs copies of the images with it, the entries start those, and
# the key is enrolled as shim's MokList, as MokManager leaves it after
# mokutil --import.
@case(**PACKAGE_KINDS)
def grub_package_mok(c):
    g = Packaged(c)
    dkms = os.path.join(g.system, "var", "lib", "dkms")
    os.makedirs(dkms)
    run("openssl", "req", "-new", "-x509", "-nodes", "-days", "36500",
        "-subj", "/CN=DKMS module signing key", "-newkey", "rsa:2048",
        "-keyout", os.path.join(dkms, "mok.key"),
        "-outform", "DER", "-out", os.path.join(dkms, "mok.pub"), capture_output=True)
    g.install(g.deb)
    g.started(COPIES)
    g.check_boot("mok.log", c.path("vars.fd"), "--append-mok", os.path.join(dkms, "mok.pub"))


# The signing service's stand-in (make signed-deb) signs the package with a
# key of the test's; the signed package of the kind's architecture is
# installed too, its images (IMAGE.efi.signed) are what the entries start,
# and the key's certificate is in db.
@case(**PACKAGE_KINDS)
def grub_package_signed(c):
    g = Packaged(c)
    key, cert = c.path("distribution.key"), c.path("distribution.pem")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
        "-subj", "/CN=a distribution's signing key", "-keyout", key, "-out", cert,
        capture_output=True)
    run(os.path.join(TOP, "scripts", "signing_service.py"), key, cert, g.debs, c.path("signed"),
        stdout=subprocess.DEVNULL)
    g.install(g.deb, c.path(f"signed/{PACKAGE}-{g.debian}-signed_1+{g.version}_{g.debian}.deb"))
    g.started(LIB, ".signed")
    g.check_boot("signed.log", c.path("vars.fd"), "--append-db", cert)


# Where Debian signs no GRUB for the platform (RISC-V 64): GRUB as
# grub-install leaves it, no Secure Boot, no DKMS key. The entries start
# the package's own images.
@case(**dict(GRUB_KINDS, on=lambda kind: GRUB_KINDS["on"](kind) and not kind.has("vendor"),
             fixtures=PACKAGE_KINDS["fixtures"]))
def grub_package_unsigned(c):
    g = Packaged(c)
    g.install(g.deb)
    g.started(LIB)
    esp = g.esp([(manifest.boot_file(c.build, c.kind.arch), g.grub)])
    g.check_console(g.boot("package.log", [esp, g.root_disk()]))
    g.check_screen()
