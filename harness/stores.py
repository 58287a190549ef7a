# SPDX-License-Identifier: MIT
"""The variable store an EDK2 boot starts from.

A packaged store is blank, or holds keys alone: on each boot from it the
firmware first writes what a machine's store holds after its first boot
(its boot options, consoles, memory map hints; AAVMF formats the store
itself), byte by byte through the emulated flash, close to a second under
TCG. So the harness boots the firmware once per build from each store to
where its boot manager starts an option, keeps the store it leaves
(BUILD/stores/), and starts every later boot from a copy of that, as on a
machine that has booted before, with its serial console a VT-UTF8
terminal (terminal_type.py). A kept copy with variables added (such as the boot
option that starts EDK2's built-in shell first and at once) is kept beside
it, named by what it adds.
"""

import fcntl
import hashlib
import os
import subprocess
import tempfile

import terminal_type
import load_option
import manifest


def _key(kind, variant, source):
    """What a kept store depends on: the kind, its firmware's code (the
    package's file, as dated), the bytes of the store it started from and
    the console type the harness gives it."""
    code = os.stat(kind.of(variant, "code"))
    digest = hashlib.sha256(f"{kind.name} {variant} {code.st_size} {code.st_mtime_ns} "
                            f"{terminal_type.VT_UTF8.hex()}\n".encode())
    with open(source, "rb") as f:
        digest.update(f.read())
    return digest.hexdigest()[:32]


def shell_first(kind):
    """The variables that start KIND's shell first and at once: its image
    on a disk, where it has one, else the firmware's built-in one."""
    if kind.shell_image:
        return load_option.variables(load_option.disk_file(load_option.SHELL_IMAGE))
    return load_option.variables(load_option.firmware_file(kind.get("shell_file")))


def kept(build, kind, variant, source, first_boot, variables=()):
    """SOURCE as the firmware leaves it after its first boot, made once by
    FIRST_BOOT(SOURCE, PATH); with VARIABLES ((name, GUID, data) each), its
    copy that holds them too. Boots in parallel wait for the one that makes
    them."""
    folder = os.path.join(build, "stores")
    os.makedirs(folder, exist_ok=True)
    base = os.path.join(folder, _key(kind, variant, source))
    path = base + ".fd"
    if variables:
        added = hashlib.sha256(repr(list(variables)).encode()).hexdigest()[:16]
        path = f"{base}.{added}.fd"
    with open(base + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(base + ".fd"):
            first_boot(source, base + ".part")
            _vt_utf8(build, base + ".part")
            os.rename(base + ".part", base + ".fd")
        if not os.path.exists(path):
            _with_variables(build, base + ".fd", path, variables)
    return path


def _with_variables(build, source, store, variables):
    """STORE: SOURCE with VARIABLES added by the build's store writer."""
    with tempfile.TemporaryDirectory(dir=os.path.dirname(store)) as work:
        for name, guid, data in variables:
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
            written = os.path.join(work, name + ".fd")
            subprocess.run([manifest.tool(build, "varstore"), source, written, "--append", name,
                            guid, os.path.join(work, name)], check=True)
            source = written
        os.rename(source, store)


def _vt_utf8(build, store):
    """STORE, in place, with its serial console a VT-UTF8 terminal after the
    firmware's own (terminal_type.py), by the store writer of the build."""
    varstore = manifest.tool(build, "varstore")
    with tempfile.TemporaryDirectory(dir=os.path.dirname(store)) as work:
        data = os.path.join(work, "data")
        for name in terminal_type.VARIABLES:
            subprocess.run([varstore, store, data, "--get", name, load_option.GLOBAL_VARIABLE],
                           check=True)
            with open(data, "rb") as f:
                path = terminal_type.with_vt_utf8(f.read())
            if path is None:
                continue
            with open(data, "wb") as f:
                f.write(path)
            subprocess.run([varstore, store, store, "--set", name, load_option.GLOBAL_VARIABLE,
                            data], check=True)
