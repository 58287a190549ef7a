# SPDX-License-Identifier: MIT
"""The build's manifest (see cmake/manifest.cmake): KEY=VALUE lines."""

import os


def read(build):
    path = os.path.join(build, "manifest")
    try:
        with open(path) as f:
            return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    except FileNotFoundError:
        raise SystemExit(f"{path}: no manifest; build first") from None


def image(build, arch, tool):
    value = read(build).get(f"image.{arch}.{tool}")
    if not value:
        raise SystemExit(f"{build}/manifest: no image of {tool} for {arch}")
    return value


def tool(build, name):
    value = read(build).get(f"tool.{name}")
    if not value:
        raise SystemExit(f"{build}/manifest: no tool {name}; build it first")
    return value
