#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""run_image.py BUILD ARCH FIRMWARE [IMAGE]: the boot image of BUILD (image.sh's,
in BUILD/image; or IMAGE) under QEMU on the firmware kind ARCH-FIRMWARE, as
a person tries it before writing a stick: the firmware's console, and so
GRUB's menu, on this terminal, where the keys go too; the screen in QEMU's
window where there is a display. The image is a USB stick (for U-Boot,
whose builds drive no USB controller of QEMU's, a disk of the kind's own)
beside an internal disk holding the sample tree. A copy of the image
boots: the file stays as it was built. The machine restarts as a PC does;
Ctrl-A X ends QEMU.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "harness"))
import kinds  # noqa: E402
import manifest  # noqa: E402
import qemu  # noqa: E402


def image_path(build):
    facts = manifest.read(build)
    return os.path.join(build, "image", f"{facts['package']}-{facts['version']}.iso")


def disks(kind, image, internal):
    """The disks: the image a USB stick beside the internal disk; where the
    firmware boots from no stick (U-Boot's), the first disk of the kind's
    own, the only one of its kind that U-Boot's distro boot looks at."""
    if kind.family.usb_sticks:
        return [internal, qemu.Medium(image, "usb")]
    return [image, internal]


def main(build, arch, firmware, image=None):
    kind = kinds.kind(f"{arch}-{firmware}")
    if kind is None:
        raise SystemExit(f"run_image.py: no firmware kind {arch}-{firmware}")
    work = tempfile.mkdtemp(prefix="run-image.")
    try:
        stick = os.path.join(work, "image.iso")
        shutil.copy(image or image_path(build), stick)
        internal = os.path.join(work, "internal.img")
        subprocess.run([os.path.join(TOP, "scripts", "run_tools.sh"), "--volume", build, "", internal],
                       check=True)
        args = qemu.base_args(kind, "mon:stdio")
        args += qemu.firmware_args(kind, work, "", kind.get("vars"))
        for index, disk in enumerate(disks(kind, stick, internal)):
            args += qemu.disk_args(kind, index, disk)
        if os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"):
            if kind.get("display"):
                args += ["-device", kind.get("display")]
        else:
            args += ["-display", "none"]
        print(f"{kind.name}: the boot image as a stick beside a disk with the sample tree;"
              " Ctrl-A X ends QEMU", flush=True)
        with subprocess.Popen(args) as machine:
            try:
                return machine.wait()
            finally:
                machine.kill()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    # Told to stop, it stops QEMU and removes its copies all the same.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda n, _: sys.exit(128 + n))
    if len(sys.argv) not in (4, 5):
        raise SystemExit("usage: run_image.py BUILD ARCH FIRMWARE [IMAGE]")
    sys.exit(main(*sys.argv[1:]))
