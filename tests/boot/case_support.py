# SPDX-License-Identifier: MIT
"""What the boot cases share: the harness's modules, Debian's signed boot
programs as harness/peers.sh unpacks them, the test key, and the report a
volume's description stands for."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.join(HERE, "..", "..")
HARNESS = os.path.join(TOP, "harness")
sys.path.insert(0, HARNESS)
import manifest  # noqa: E402

# Where Debian keeps each architecture's packages.
DEBIAN_ARCH = {"x64": "amd64", "aa64": "arm64"}
# The ovmf package's test certificate; its key signs the images.
TEST_CERTIFICATE = "/usr/share/ovmf/PkKek-1-snakeoil.pem"


def boot_file(arch):
    """The file a firmware of ARCH boots from removable media, in \\EFI\\BOOT\\."""
    return f"BOOT{arch.upper()}.EFI"


def peer(build, arch, *path):
    """A file of Debian's signed boot programs for ARCH, below usr/lib."""
    return os.path.join(build, "peers", DEBIAN_ARCH[arch], "usr", "lib", *path)


def vendor_store(build, kind, store):
    """KIND's Microsoft-keyed variable store, with the test certificate
    added to db, as STORE."""
    subprocess.run([manifest.tool(build, "varstore"), kind.get("vendor_vars"), store,
                    "--append-db", TEST_CERTIFICATE], check=True)


def untrusted_key(key, cert):
    """A throwaway key, KEY, and its certificate, CERT: no firmware or shim
    trusts them."""
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                    "/CN=a key shim does not trust", "-days", "1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)


def expected_report(build, description, max_depth=None):
    """The lines of the report dirlist prints for a volume built from
    DESCRIPTION (tests/boot/expect.awk), each ending in "\\r", when its walk
    goes MAX_DEPTH levels below the root (the build's bound if None)."""
    depth = max_depth or manifest.read(build)["walk.max_depth"]
    text = subprocess.run(["awk", "-v", f"max_depth={depth}", "-f",
                           os.path.join(HERE, "expect.awk"), description],
                          check=True, capture_output=True).stdout.decode()
    return text.split("\n")[:-1]
