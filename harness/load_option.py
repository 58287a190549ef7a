# SPDX-License-Identifier: MIT
"""A boot option for EDK2's built-in shell that starts it without the
five-second countdown to startup.nsh (`-delay 0`): EFI_LOAD_OPTION as the
UEFI standard lays it out, for the variable Boot#### of the global variable
GUID, with BootNext naming it for the next boot (the boot manager starts it
before BootOrder's options and then deletes BootNext)."""

import struct
import uuid

GLOBAL_VARIABLE = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"
LOAD_OPTION_ACTIVE = 1
NUMBER = 0x0100  # Boot0100: clear of the options the firmware makes itself
NAME = "UEFI Shell, no countdown"  # as the boot manager names it when it starts it


def _node(kind, subtype, data):
    return struct.pack("<BBH", kind, subtype, 4 + len(data)) + data


def _media_guid(subtype, text):
    return _node(4, subtype, uuid.UUID(text).bytes_le)


def shell_option(volume, file, command_line):
    """The option that starts FILE of the firmware volume VOLUME (GUIDs) with
    COMMAND_LINE, which the shell reads as its own, its name first."""
    path = _media_guid(7, volume) + _media_guid(6, file) + _node(0x7F, 0xFF, b"")
    description = f"{NAME}\0".encode("utf-16-le")
    options = (command_line + "\0").encode("utf-16-le")
    return struct.pack("<IH", LOAD_OPTION_ACTIVE, len(path)) + description + path + options


def variables(shell_file):
    """The variables that make the shell, at VOLUME/FILE, start first and at
    once on the next boot: (name, GUID, data) each."""
    volume, file = shell_file.split("/")
    return [(f"Boot{NUMBER:04X}", GLOBAL_VARIABLE, shell_option(volume, file, "shell -delay 0")),
            ("BootNext", GLOBAL_VARIABLE, struct.pack("<H", NUMBER))]
