# SPDX-License-Identifier: MIT
"""What the Secure Boot cases (secure_cases.py, and the GRUB and boot image
cases under Secure Boot) need besides a boot: images signed with the test
key or one no firmware trusts, a variable store with the test certificate
in db, and Debian's signed boot programs as harness/loaders.sh unpacks them.
Each is a function of the case's fixture (suite.Case)."""

import os
import subprocess

import manifest
from suite import TOP

# The ovmf package's test key, its passphrase (published) and its
# certificate, which the db of the kinds' Secure Boot stores holds.
TEST_KEY = "/usr/share/ovmf/PkKek-1-snakeoil.key"
TEST_KEY_PASSPHRASE = "snakeoil"
TEST_CERTIFICATE = "/usr/share/ovmf/PkKek-1-snakeoil.pem"


def sign(c, out, images, *key):
    """IMAGES signed with KEY (key and certificate; the test key if none),
    in the folder OUT; their paths. The test key is opened first, where
    sign.sh would ask for its passphrase."""
    if not key:
        key = c.path("test.key"), TEST_CERTIFICATE
        subprocess.run(["openssl", "pkey", "-in", TEST_KEY, "-passin",
                        f"pass:{TEST_KEY_PASSPHRASE}", "-out", key[0]], check=True)
    subprocess.run([os.path.join(TOP, "scripts", "sign.sh"), *key, c.path(out), *images],
                   check=True, stdout=subprocess.DEVNULL)
    return [os.path.join(c.path(out), os.path.basename(image)) for image in images]


def loader(c, *path):
    """A file of Debian's signed boot programs for the kind's
    architecture, below usr/lib."""
    debian = manifest.arch(c.build, c.kind.arch, "debian")
    return os.path.join(c.build, "loaders", debian, "usr", "lib", *path)


def efi_name(c, program):
    """PROGRAM's file as Debian's shim names it for the architecture: shimx64.efi, ..."""
    return f"{program}{manifest.arch(c.build, c.kind.arch, 'uefi').lower()}.efi"


def vendor_store(c, store):
    """The kind's Microsoft-keyed variable store, with the test
    certificate added to db, as STORE."""
    subprocess.run([manifest.tool(c.build, "varstore"), c.kind.get("vendor_vars"),
                    store, "--append-db", TEST_CERTIFICATE], check=True)


def untrusted_key(c):
    """A throwaway key and its certificate, which no firmware or shim
    trusts: their paths."""
    key, cert = c.path("other.key"), c.path("other.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                    "/CN=a key shim does not trust", "-days", "1", "-keyout", key, "-out",
                    cert], check=True, capture_output=True)
    return key, cert
