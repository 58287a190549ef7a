# SPDX-License-Identifier: MIT
"""The variable store a boot starts from: the kind's, as after a first
boot of the firmware, kept in the build (stores.py); with steps, EDK2's
shell first and at once."""

import os
import shutil
import tempfile
import time

import stores
from description import UNTIL, Boot, BootError
from placing import shell_first
from qemu import Qemu, firmware_args
from session import Session


def first_boot(kind, variant):
    """How stores.kept makes KIND's store: the firmware booted from
    SOURCE with no disk to where its boot manager starts an option; the
    store it leaves, at PATH."""
    def boot_once(source, path):
        until = Boot(kind=kind.name, until=kind.family.settled)
        work = tempfile.mkdtemp(prefix="first-boot.")
        try:
            with Qemu(kind, firmware_args(kind, work, variant, source), [], work) as qemu:
                outcome = Session(until, kind, qemu, []).run(time.monotonic() + until.timeout)
            if outcome.status != UNTIL:
                raise BootError(f"{kind.name}: a first boot from {source} did not reach the "
                                f"boot manager: {outcome.why}")
            shutil.copy(os.path.join(work, "vars.fd"), path)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return boot_once


def start_store(boot, kind):
    """The variable store the boot starts from, if the kind has one: the one
    given or the kind's, as after a first boot where there is a build to
    keep it in; with steps, EDK2's shell first and at once."""
    store = boot.store or kind.of(boot.variant, "vars")
    if not store or not boot.build:
        return store
    variables = stores.shell_first(kind) if shell_first(boot, kind) else []
    return stores.kept(boot.build, kind, boot.variant, store, first_boot(kind, boot.variant),
                       variables)
