# SPDX-License-Identifier: MIT
"""What the firmware's shell is given for the boot's STEPs:
  run NAME      start NAME.efi from the tools' volume
  status LABEL  print "LABEL-status S", S the last image's status as the
                shell shows it
  echo TEXT     print TEXT
  raw LINE      LINE to the shell as it is
For EDK2 the lines are a startup.nsh; for U-Boot, lines to type.
"""


def uboot_disks(kind):
    """U-Boot's name for the kind's disks."""
    return "scsi" if kind.get("disks") == "sata" else kind.get("disks")


def _lines(kind, tools, step):
    verb, _, rest = step.partition(" ")
    shell = kind.get("shell")
    if verb == "echo":
        return [f'echo "{rest}"']
    if verb == "raw":
        return [rest]
    if (shell, verb) == ("edk2", "run"):
        return [f"{rest}.efi"]
    if (shell, verb) == ("edk2", "status"):
        return [f'echo "{rest}-status %lasterror%"']
    # The ADDR:SIZE form: after a plain bootefi of an image loaded from a
    # disk, U-Boot's $? is 1 whatever the image returned.
    if (shell, verb) == ("uboot", "run"):
        return [
            f"load {uboot_disks(kind)} {tools} ${{loadaddr}} {rest}.efi",
            "bootefi ${loadaddr}:${filesize}",
        ]
    if (shell, verb) == ("uboot", "status"):
        return [f'echo "{rest}-status $?"']
    raise ValueError(f"no step '{step}' for {shell}")


def script(kind, tools, steps):
    """The shell's lines for STEPS, with the tools on disk TOOLS."""
    if kind.get("shell") == "edk2":
        head = ["@echo -off", f"FS{tools}:"]
    else:
        head = [f"{uboot_disks(kind)} scan"]
    return head + [line for step in steps for line in _lines(kind, tools, step)]


def startup_nsh(lines):
    """An EDK2 shell script: CR LF line ends."""
    return "".join(line + "\r\n" for line in lines)
