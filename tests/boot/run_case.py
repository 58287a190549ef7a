#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""run_case.py list [--arches "A B ..."]: the boot tests, one a line:
KIND CASE TIMEOUT COST FIXTURES (- for none), for every kind of
harness/kinds.ini (checked against the build's architectures) and every
case that runs on it (cases.py, secure_cases.py, grub_cases.py,
grub_package_cases.py, image_cases.py). CTest names each boot.KIND.CASE.
run_case.py KIND CASE BUILD: runs one; PASS or FAIL and why, on one line."""

import subprocess
import sys
import tempfile

import suite
import cases  # noqa: F401 (the cases register themselves)
import grub_cases  # noqa: F401
import grub_package_cases  # noqa: F401
import image_cases  # noqa: F401
import secure_cases  # noqa: F401
import kinds
from boot import BootError
from volume import DescriptionError


def listing(arches):
    try:
        every = kinds.checked(arches=arches)
    except kinds.TableError as error:
        print(error, file=sys.stderr)
        return 1
    for kind, registered in suite.matrix(sorted(every, key=lambda k: k.name)):
        cost = registered.cost(kind) if callable(registered.cost) else registered.cost
        print(kind.name, registered.name, registered.timeout, cost, ",".join(registered.fixtures) or "-")
    return 0


def run(name, case_name, build):
    kind, registered = kinds.kind(name), suite.CASES.get(case_name)
    if kind is None or registered is None or not registered.on(kind):
        print(f"FAIL: no case {case_name} on {name}", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory(prefix="case.") as work:
        try:
            registered.body(suite.Case(kind, build, work))
            failure = None
        except (suite.Failure, BootError, DescriptionError,
                subprocess.CalledProcessError) as error:
            failure = str(error)
    if registered.fails_with:
        if failure is None or registered.fails_with not in failure:
            print(f"FAIL: did not fail with '{registered.fails_with}': {failure or 'it passed'}",
                  file=sys.stderr)
            return 1
        print(f"PASS: {name} {case_name} failed as it must: {failure}")
        return 0
    if failure is not None:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print(f"PASS: {name} {case_name}")
    return 0


def main(argv):
    if argv[:1] == ["list"]:
        arches = argv[2].split() if argv[1:2] == ["--arches"] else None
        return listing(arches)
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    return run(*argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
