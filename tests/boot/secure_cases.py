# SPDX-License-Identifier: MIT
"""The boots of Secure Boot, on the kinds with a Secure Boot variant
(kinds.ini): the images from the removable-media path with the test keys,
and through Debian's signed shim with the keys PCs ship with."""

import re

import boot
import manifest
from suite import Failure, Volume, case
from secure_boot import efi_name, loader, sign, untrusted_key, vendor_store


def boot_disk(c, image, name):
    """A disk whose removable-media boot path holds IMAGE."""
    volume = Volume()
    for item in ("dir EFI", "dir EFI/BOOT",
                 f"copy EFI/BOOT/{manifest.boot_file(c.build, c.kind.arch)} {image}"):
        volume.add(*item.split())
    return c.disk(volume, name)


def refused(c, lines, disk):
    """The boot manager refused the image on disk DISK."""
    pattern = re.escape(c.family.disk_path(c.kind, disk)) + r".*Access Denied"
    if not any(re.search(pattern, line) for line in lines):
        raise Failure(f"image on disk {disk} not refused: {lines[-5:]}")


# Secure Boot with the test keys, each image booted from the removable-media
# path: signed, both run; unsigned, both refused.
@case(on=lambda kind: kind.has("secure"), cost=10)
def secure_boot_signed(c):
    dirlist, coldreset_image = sign(c, "signed", c.images())
    first = c.volume("first.vol")
    disk = c.disk(first, "volume0.img")
    lines, _ = c.boot(boot.UNTIL, "list.log", variant="secure", until="Total size",
                      disks=[disk, boot_disk(c, dirlist, "dirlist.img")])
    c.check_report(lines, first)
    c.boot(boot.RESET, "reset.log", variant="secure",
           disks=[boot_disk(c, coldreset_image, "coldreset.img")])


@case(on=lambda kind: kind.has("secure"), cost=10)
def secure_boot_unsigned(c):
    dirlist, coldreset_image = c.images()
    disks = [c.disk(c.volume("first.vol"), "volume0.img"), boot_disk(c, dirlist, "dirlist.img"),
             boot_disk(c, coldreset_image, "coldreset.img")]
    # The boot manager tries both disks in one boot, and says it found
    # nothing to boot once each image is refused.
    lines, _ = c.boot(boot.UNTIL, "refused.log", variant="secure",
                      until="No bootable option or device was found", disks=disks)
    refused(c, lines, 1)
    refused(c, lines, 2)
    if c.report(lines):
        raise Failure("unsigned dirlist ran")


def shim_disk(c, image, name):
    """The removable-media path holds shim, MokManager beside it, and IMAGE
    under the name of shim's second stage."""
    shim = loader(c, "shim")
    volume = Volume()
    for item in ("dir EFI", "dir EFI/BOOT",
                 f"copy EFI/BOOT/{manifest.boot_file(c.build, c.kind.arch)} "
                 f"{shim}/{efi_name(c, 'shim')}.signed",
                 f"copy EFI/BOOT/{efi_name(c, 'mm')} {shim}/{efi_name(c, 'mm')}.signed",
                 f"copy EFI/BOOT/{efi_name(c, 'grub')} {image}"):
        volume.add(*item.split())
    return c.disk(volume, name)


# Secure Boot with the keys PCs ship with, through Debian's Microsoft-signed
# shim from the removable-media path, with the test key's certificate added
# to db: dirlist signed with the test key as shim's second stage lists the
# first volume, exact; coldreset so signed resets; dirlist signed with
# another key is refused.
@case(on=lambda kind: kind.has("vendor"), cost=18, fixtures=["signed_loaders"])
def through_shim(c):
    vendor_store(c, c.path("vars.fd"))
    keys = {"variant": "vendor", "store": c.path("vars.fd")}
    dirlist, coldreset_image = sign(c, "signed", c.images())
    other = sign(c, "other", c.images()[:1], *untrusted_key(c))[0]
    first = c.volume("first.vol")
    disk = c.disk(first, "volume0.img")
    lines, _ = c.boot(boot.UNTIL, "list.log", until="Total size",
                      disks=[disk, shim_disk(c, dirlist, "dirlist.img")], **keys)
    c.check_report(lines, first)
    c.boot(boot.RESET, "reset.log", disks=[disk, shim_disk(c, coldreset_image, "coldreset.img")],
           **keys)
    lines, _ = c.boot(boot.UNTIL, "other.log",
                      until=r"Verification failed: \(0x1A\) Security Violation",
                      disks=[disk, shim_disk(c, other, "other.img")], **keys)
    if c.report(lines):
        raise Failure("dirlist signed with a key shim does not trust ran")
