# SPDX-License-Identifier: MIT
"""The build's manifest (see cmake/manifest.cmake): KEY=VALUE lines, the
one place the harness and the tests learn the build's architectures,
tools, images and bounds from."""

import functools
import os


@functools.lru_cache(maxsize=None)
def read(build):
    path = os.path.join(build, "manifest")
    try:
        with open(path) as f:
            return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    except FileNotFoundError:
        raise SystemExit(f"{path}: no manifest; build first") from None


def value(build, key):
    found = read(build).get(key)
    if not found:
        raise SystemExit(f"{build}/manifest: no {key}; build first")
    return found


def arches(build):
    """The build's architectures, in the table's order."""
    return value(build, "arches").split()


def left_out(build):
    """The architectures of the table the build leaves out (left_out.ARCH),
    each with the line that says why."""
    return {key.partition(".")[2]: line for key, line in read(build).items()
            if key.startswith("left_out.")}


def tools(build):
    """The tools' names: dirlist, coldreset."""
    return value(build, "tools").split()


def arch(build, name, key):
    """KEY of the architecture NAME (arch.NAME.KEY): uefi, debian, grub_cpu, ..."""
    return value(build, f"arch.{name}.{key}")


def boot_file(build, name):
    """The file a firmware of architecture NAME boots from removable media,
    in \\EFI\\BOOT\\."""
    return arch(build, name, "boot_file")


def image(build, name, tool):
    return value(build, f"image.{name}.{tool}")


def test_image(build, name, image):
    """One of the test images that misbehave on purpose (tests/boot/images)."""
    return value(build, f"test_image.{name}.{image}")


def tool(build, name):
    """A host program of the harness, such as fatpatch or varstore."""
    return value(build, f"tool.{name}")


def walk_depth(build):
    """How many levels below the root dirlist's walk goes."""
    return int(value(build, "walk.max_depth"))
