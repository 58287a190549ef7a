#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""make_run.py: make run and make run-image, the tools and the boot image
under QEMU as a person tries them.

  make_run.py default ARCH
      the FIRMWARE make run takes for ARCH: its first kind in kinds.ini
  make_run.py check ARCH FIRMWARE [FOLDER]
      nothing where make run can take these; else the one line that says
      why not, and status 2
  make_run.py tools BUILD ARCH FIRMWARE [FOLDER]
      make run: boots the kind with a data volume first (the sample tree,
      or a copy of FOLDER) and the tools on a second; the shell runs
      dirlist, then coldreset, whose reset ends QEMU. The console's lines
      come to the terminal without the firmware's control sequences; a
      closing line says what dirlist returned and that the platform reset.
  make_run.py image BUILD ARCH FIRMWARE [IMAGE]
      make run-image: the boot image of BUILD (or IMAGE) as a stick beside
      a disk with the sample tree, the firmware's console (GRUB's menu) on
      this terminal, which the keys come from; the screen in QEMU's window
      where there is a display. A copy boots: the file stays as built. The
      machine restarts as a PC does; Ctrl-A X ends QEMU.
  make_run.py volume BUILD FOLDER IMAGE
      make run's data volume alone (FOLDER "" for the sample tree)

An empty FIRMWARE is ARCH's default. FOLDER is taken as make run VOLUME=
gave it: a leading ~ is a home folder, as a shell would have it.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile

import boot
import kinds
import manifest
import qemu
import volume

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = os.path.join(TOP, "tests", "boot", "volumes", "example.vol")


def default(arch):
    return kinds.default_firmware(kinds.load(), arch)


def pair(arch, firmware):
    """ARCH and FIRMWARE, ARCH's default where FIRMWARE is empty."""
    return arch, firmware or default(arch)


def check(arch, firmware, folder=""):
    """The line that refuses these choices, or None."""
    problem = kinds.pair_problem(kinds.load(), *pair(arch, firmware))
    if problem:
        return f"make run: {problem}"
    if not folder:
        return None
    path = os.path.expanduser(folder)
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return f"{who(folder)}: {path}: no such folder"
    return None if stat.S_ISDIR(mode) else f"{who(folder)}: {path}: not a folder"


def who(folder):
    return f"make run VOLUME={folder}"


def data_volume(build, folder, image):
    """The sample tree, or a copy of FOLDER, as IMAGE; the writer's status
    (its refusal said)."""
    if not folder:
        volume.Volume.read(SAMPLE).make(image)
        return 0
    return volume.folder(build, os.path.expanduser(folder), image, who(folder))


def boot_seconds(folder):
    """Seconds the firmware may take to boot, list FOLDER and reset: OVMF's
    console is the slowest at about 4 ms a root entry (bench/VOLUMES.md),
    walking the entries below the root is cheaper; four times that, and
    the boot's two minutes."""
    root = below = 0
    if folder:
        root = len(os.listdir(os.path.expanduser(folder)))
        # Through links, as the writer copies them; it has refused a loop.
        below = sum(len(dirs) + len(files) for _, dirs, files in
                    os.walk(os.path.expanduser(folder), followlinks=True))
    return 120 + root * 16 // 1000 + below * 2 // 1000


def tools(build, arch, firmware, folder=""):
    kind = "-".join(pair(arch, firmware))
    with tempfile.TemporaryDirectory(prefix="make-run.") as work:
        data = os.path.join(work, "data.img")
        status = data_volume(build, folder, data)
        if status:
            return status
        described = boot.Boot(kind=kind, build=build, disks=[data], show=True,
                              timeout=boot_seconds(folder),
                              steps=["run dirlist", "status dirlist", "run coldreset"])
        if boot.run(described, label="dirlist") != boot.RESET:
            print("make run: coldreset did not reset the platform", file=sys.stderr)
            return 1
    print("coldreset reset the platform: QEMU ended")
    return 0


def image_disks(kind, stick, internal):
    """The image a USB stick beside the internal disk; where the firmware
    boots from no stick (U-Boot's), the first disk of the kind's own, the
    only one of its kind that U-Boot's distro boot looks at."""
    if kind.family.usb_sticks:
        return [internal, qemu.Medium(stick, "usb")]
    return [stick, internal]


def image(build, arch, firmware, built=None):
    kind = kinds.kind("-".join(pair(arch, firmware)))
    facts = manifest.read(build)
    built = built or os.path.join(build, "image", f"{facts['package']}-{facts['version']}.iso")
    with tempfile.TemporaryDirectory(prefix="run-image.") as work:
        stick = os.path.join(work, "image.iso")
        shutil.copy(built, stick)
        internal = os.path.join(work, "internal.img")
        data_volume(build, "", internal)
        args = qemu.base_args(kind, "mon:stdio")
        args += qemu.firmware_args(kind, work, "", kind.get("vars"))
        for index, disk in enumerate(image_disks(kind, stick, internal)):
            args += qemu.disk_args(kind, index, disk)
        if not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
            args += ["-display", "none"]
        elif kind.get("display"):
            args += ["-device", kind.get("display")]
        print(f"{kind.name}: the boot image as a stick beside a disk with the sample tree;"
              " Ctrl-A X ends QEMU", flush=True)
        with subprocess.Popen(args) as machine:
            try:
                return machine.wait()
            finally:
                machine.kill()


def main(argv):
    command, words = (argv[0], argv[1:]) if argv else ("", [])
    if command == "default" and len(words) == 1:
        print(default(*words))
        return 0
    if command == "check" and len(words) in (2, 3):
        problem = check(*words)
        if problem:
            print(problem, file=sys.stderr)
        return 2 if problem else 0
    run = {"tools": tools, "image": image, "volume": data_volume}.get(command)
    if run is None or len(words) not in ((3,) if command == "volume" else (3, 4)):
        sys.exit(__doc__)
    boot.as_command()
    return run(*words)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
