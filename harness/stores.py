# SPDX-License-Identifier: MIT
"""The variable store an EDK2 boot starts from.

A packaged store is blank, or holds keys alone: on each boot from it the
firmware first writes what a machine's store holds after its first boot
(its boot options, consoles, memory map hints; AAVMF formats the store
itself), byte by byte through the emulated flash, close to a second under
TCG. So the harness boots the firmware once per build from each store to
where its boot manager starts an option, keeps the store it leaves
(BUILD/stores/), and starts every later boot from a copy of that, as on a
machine that has booted before.
"""

import fcntl
import hashlib
import os
import subprocess

import load_option
import manifest


def _key(kind, variant, source):
    """What the kept store depends on: the kind, the firmware's code and the
    store it started from."""
    prefix = variant + "_" if variant else ""
    digest = hashlib.sha256(f"{kind.name} {variant}\n".encode())
    for path in (kind.get(prefix + "code"), source):
        with open(path, "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()[:32]


def booted_before(build, kind, variant, source, first_boot):
    """SOURCE as the firmware leaves it after its first boot: made once by
    FIRST_BOOT(SOURCE, PATH) and kept; boots in parallel wait for it."""
    folder = os.path.join(build, "stores")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, _key(kind, variant, source) + ".fd")
    with open(path + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(path):
            first_boot(source, path + ".part")
            os.rename(path + ".part", path)
    return path


def shell_first(build, kind, source, work):
    """A copy of SOURCE whose next boot starts EDK2's built-in shell without
    its countdown, a busy wait of a second under TCG: the store writer of
    the build adds the variables."""
    store = os.path.join(work, "shell-first.fd")
    for name, guid, data in load_option.variables(kind.get("shell_file")):
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        subprocess.run([manifest.tool(build, "varstore"), source, store, "--append", name,
                        guid, os.path.join(work, name)], check=True)
        source = store
    return store
