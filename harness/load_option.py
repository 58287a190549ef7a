# SPDX-License-Identifier: MIT
"""A boot option for EDK2's UEFI shell that starts it without the
five-second countdown to startup.nsh (`-delay 0`): EFI_LOAD_OPTION as the
UEFI standard lays it out, for the variable Boot#### of the global variable
GUID, with BootNext naming it for the next boot (the boot manager starts it
before BootOrder's options and then deletes BootNext). The shell is a file
of the firmware's own volume where the firmware holds one, or an image on
a disk: a short-form path of the file path alone, which the boot manager
looks for on every file system."""

import struct
import uuid

GLOBAL_VARIABLE = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"
LOAD_OPTION_ACTIVE = 1
NUMBER = 0x0100  # Boot0100: clear of the options the firmware makes itself
NAME = "UEFI Shell, no countdown"
SHELL_IMAGE = "uefi-shell.efi"  # the shell's name on its disk, where it is an image  # as the boot manager names it when it starts it


def _node(kind, subtype, data):
    return struct.pack("<BBH", kind, subtype, 4 + len(data)) + data


def _media_guid(subtype, text):
    return _node(4, subtype, uuid.UUID(text).bytes_le)


def _end():
    return _node(0x7F, 0xFF, b"")


def firmware_file(shell_file):
    """The device path of VOLUME/FILE (GUIDs) of the firmware's own volumes."""
    volume, file = shell_file.split("/")
    return _media_guid(7, volume) + _media_guid(6, file) + _end()


def disk_file(name):
    """The short-form device path of the file NAME at a disk's root."""
    return _node(4, 4, f"\\{name}\0".encode("utf-16-le")) + _end()


def shell_option(path, command_line):
    """The option that starts the image at the device path PATH with
    COMMAND_LINE, which the shell reads as its own, its name first."""
    description = f"{NAME}\0".encode("utf-16-le")
    options = (command_line + "\0").encode("utf-16-le")
    return struct.pack("<IH", LOAD_OPTION_ACTIVE, len(path)) + description + path + options


def variables(path):
    """The variables that make the shell, at the device path PATH, start
    first and at once on the next boot: (name, GUID, data) each."""
    return [(f"Boot{NUMBER:04X}", GLOBAL_VARIABLE, shell_option(path, "shell -delay 0")),
            ("BootNext", GLOBAL_VARIABLE, struct.pack("<H", NUMBER))]
