#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""How a boot ends when QEMU itself fails, with a stand-in for QEMU
(qemu_stand_in/): a QEMU that refuses its command line fails at once with
the command and QEMU's words; one that stops the machine on an error of its
own fails the boot at once with its words, not at the timeout; a pause of no
error does not end the boot; a boot that times out names the action it
was waiting to carry out."""

import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "harness"))
import boot  # noqa: E402
import kinds  # noqa: E402
from qemu import Qemu, QemuError  # noqa: E402

os.environ["PATH"] = os.path.join(HERE, "qemu_stand_in") + os.pathsep + os.environ["PATH"]
KIND = kinds.kind("x64-edk2")
TIMEOUT = 20  # the boot's own, far beyond what the stand-in takes

# The stand-in's play, a person's actions: the outcome's status and words
# it must hold. A timeout names the action still waiting.
ENDS = [
    ("internal-error", [], boot.FAILED, "QEMU stopped the machine (internal-error): "
                                        "KVM internal error. Suberror: 1"),
    ("paused-then-reset", [], boot.RESET, ""),
    ("silent", [boot.keys("\r"), boot.on("^never$")], boot.TIMEOUT,
     "no end after 2 s; waiting to on '^never$'"),
]


def refused():
    os.environ["STAND_IN"] = "refuse"
    with tempfile.TemporaryDirectory() as work:
        try:
            Qemu(KIND, ["-machine", "q35"], [], work)
        except QemuError as error:
            said = str(error)
        else:
            return "a QEMU that refused its command line started"
    want = ["qemu-system-x86_64 -accel tcg", "-machine q35", "unsupported machine type"]
    missing = [w for w in want if w not in said]
    return f"the refusal lacks {missing}: {said}" if missing else None


def ended(play, actions, status, words):
    os.environ["STAND_IN"] = play
    timeout = 2 if status == boot.TIMEOUT else TIMEOUT
    with tempfile.TemporaryDirectory() as work, Qemu(KIND, [], [], work) as qemu:
        description = boot.Boot(kind=KIND.name, timeout=timeout, actions=actions)
        outcome = boot.Session(description, KIND, qemu, []).run(time.monotonic() + timeout)
    if outcome.status != status or words not in outcome.why:
        return f"{play}: status {outcome.status} ({outcome.why}), not {status} with '{words}'"
    return None


def main():
    faults = [refused()] + [ended(*end) for end in ENDS]
    for fault in filter(None, faults):
        print(f"FAIL: {fault}")
    return 1 if any(faults) else 0


if __name__ == "__main__":
    sys.exit(main())
