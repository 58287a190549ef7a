# SPDX-License-Identifier: MIT
"""What a boot puts on its disks: the tools and the shell's steps on a
volume of their own (or into a disk given), and EDK2's shell on a disk of
its own where it is an image rather than built in."""

import os
import subprocess

import load_option
import manifest
import steps
from description import BootError
from volume import Volume


def tool_images(boot, kind):
    """TOOL.efi and its image, for every tool the volume holds."""
    images = {t: manifest.image(boot.build, kind.arch, t) for t in manifest.tools(boot.build)}
    return {**images, **boot.images}


def place_tools(boot, kind, work):
    """The tools and the steps on a volume: their own after the disks, or
    disk tools_on. Returns the disks, the lines to type and what was placed."""
    disks = list(boot.disks)
    if not boot.steps:
        return disks, [], {}
    tools = boot.tools_on if boot.tools_on is not None else len(disks)
    files = {**{f"{t}.efi": p for t, p in tool_images(boot, kind).items()}, **boot.files}
    try:
        given, typed = kind.family.deliver(steps.script(kind, tools, boot.steps))
    except ValueError as error:
        raise BootError(str(error)) from None
    for name, data in given.items():
        files[name] = os.path.join(work, name)
        with open(files[name], "wb") as f:
            f.write(data)
    if boot.tools_on is None:
        volume = Volume()
        for name, path in files.items():
            volume.add("copy", name, path)
        disks.append(os.path.join(work, "tools.img"))
        volume.make(disks[-1])
    else:
        for name, path in files.items():
            subprocess.run(["mcopy", "-i", disks[tools], path, f"::{name}"], check=True)
    return disks, typed, {name: os.path.getsize(path) for name, path in files.items()}


def shell_first(boot, kind):
    """Whether the boot starts EDK2's shell first and at once: for steps,
    on the plain firmware."""
    return bool(boot.steps and (kind.shell_image or kind.get("shell_file")) and not boot.variant)


def place_shell(boot, kind, work, disks):
    """The shell's own disk, last, where it is an image rather than built in."""
    if not (shell_first(boot, kind) and kind.shell_image):
        return disks
    volume = Volume()
    volume.add("copy", load_option.SHELL_IMAGE, kind.shell_image)
    volume.make(os.path.join(work, "shell.img"))
    return disks + [os.path.join(work, "shell.img")]
