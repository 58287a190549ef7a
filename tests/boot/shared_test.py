#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The shared starts' bookkeeping (shared.py), on starts made up here
rather than booted: each case gets its own lines and the ending of a start
that ended, a crash or a hang fails the case under way alone and the cases
after it get a start of their own, a case whose volume before was not
taken away fails, and a start that fails before any case fails them all.
Each line a case shows is its own: its report line names it."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import suite  # noqa: E402 (it puts the harness on the path)
import boot  # noqa: E402
import kinds  # noqa: E402
import shared  # noqa: E402

KIND = kinds.kind("x64-edk2")  # five cases a start
RESET_TEXT = b"reset"


class Made(shared.Starts):
    """Starts whose console is made from a plan: for each case, by name,
    what it does (crash, hang, stays: its volume not taken away); before
    its first case, the start itself may fail (plan["start"])."""

    def __init__(self, plan):
        super().__init__(KIND, None, None, None)
        self.plan, self.batches = plan, []

    def start(self, batch):
        self.count += 1
        self.batches.append([p.registered.name for p in batch])
        self.handles = [f"H{i}" for i in range(len(batch))]
        if self.plan.get("start") == self.count:
            return boot.Outcome(boot.FAILED, "QEMU failed"), [b"no shell"]
        lines = [shared.HANDLES.encode()]
        for index, part in enumerate(batch):
            name = part.registered.name
            if index and self.plan.get(batch[index - 1].registered.name) != "stays":
                lines.append(f"Disconnect - ({self.handles[index - 1]},1,2) Result Success."
                             .encode())
            lines += [(shared.BEGIN + name).encode(), f"report of {name}".encode()]
            fault = self.plan.get(name)
            if fault == "crash":
                return boot.Outcome(boot.LOST, "the platform is lost"), lines
            if fault == "hang":
                return boot.Outcome(boot.TIMEOUT, "no end"), lines
            lines.append((shared.END + name).encode())
        return boot.Outcome(boot.RESET), lines + [shared.ENDS.encode(), RESET_TEXT]


def parts(count):
    made = []
    for i in range(count):
        registered = suite.Registered(f"case{i}", None, suite.every, 0, 600, (), "", True)
        made.append(shared.Part(registered, None))
        made[-1].asked = {}
    return made


# plan, cases, the outcome each case must get (RESET: whole, with the
# ending), the batches of the starts.
R, L, T, F = boot.RESET, boot.LOST, boot.TIMEOUT, boot.FAILED
CASES = [
    ("all whole", {}, 7, [R] * 7, [[0, 1, 2, 3, 4], [5, 6]]),
    ("a crash in the second", {"case1": "crash"}, 4, [R, L, R, R], [[0, 1, 2, 3], [2, 3]]),
    ("a hang in the last of a start", {"case4": "hang"}, 6, [R, R, R, R, T, R],
     [[0, 1, 2, 3, 4], [5]]),
    ("a crash in the last case", {"case2": "crash"}, 3, [R, R, L], [[0, 1, 2], []]),
    ("a volume not taken away", {"case0": "stays"}, 3, [R, F, R], [[0, 1, 2]]),
    ("the start fails first", {"start": 1}, 3, [F, F, F], [[0, 1, 2]]),
    ("the second start fails first", {"case0": "crash", "start": 2}, 3, [L, F, F],
     [[0, 1, 2], [1, 2]]),
]


def check(name, plan, count, outcomes, batches):
    made, cases = Made(plan), parts(count)
    made.serve(cases)
    problems = []
    if made.batches != [[f"case{i}" for i in batch] for batch in batches]:
        problems.append(f"starts {made.batches}")
    for part, expected in zip(cases, outcomes):
        data, outcome = part.answer
        own = [line for line in data.split(b"\n") if line.startswith(b"report of ")]
        if outcome.status != expected:
            problems.append(f"{part.registered.name} got {outcome.status}")
        if own not in ([], [f"report of {part.registered.name}".encode()]):
            problems.append(f"{part.registered.name} shows {own}")
        if (expected == R) != data.endswith(RESET_TEXT + b"\n"):
            problems.append(f"{part.registered.name}: the ending {data[-20:]!r}")
    print(f"{'FAIL' if problems else 'pass'} {name}{': ' if problems else ''}{'; '.join(problems)}")
    return not problems


if __name__ == "__main__":
    sys.exit(0 if all([check(*case) for case in CASES]) else 1)
