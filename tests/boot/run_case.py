#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""run_case.py list [--arches "A B ..."] [--left-out "A ..."]
[--without-grub "A ..."]: the boot tests, one a line: KIND CASE TIMEOUT
COST FIXTURES (- for none), for every kind of harness/kinds.ini (checked
against the build's architectures and those it leaves out) that runs here
and every case that runs on it (cases.py, secure_cases.py, grub_cases.py,
grub_package_cases.py, image_cases.py), the architectures whose firmware
gets no GRUB from the build as --without-grub names them; a kind left out
is one line on the error output instead (kinds.left_out). CTest names
each boot.KIND.CASE.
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
import manifest
from boot import BootError
from volume import DescriptionError


def listing(arches, arches_left_out):
    try:
        every = kinds.checked(arches=arches, arches_left_out=arches_left_out)
    except kinds.TableError as error:
        print(error, file=sys.stderr)
        return 1
    running = kinds.here(sorted(every, key=lambda k: k.name), arches_left_out)
    for kind, registered in suite.matrix(running):
        cost = registered.cost(kind) if callable(registered.cost) else registered.cost
        print(kind.name, registered.name, registered.timeout, cost, ",".join(registered.fixtures) or "-")
    return 0


def run(name, case_name, build):
    suite.WITHOUT_GRUB.update(manifest.read(build).get("arches_without_grub", "").split())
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
        options = dict(zip(argv[1::2], argv[2::2]))
        arches = options["--arches"].split() if "--arches" in options else None
        suite.WITHOUT_GRUB.update(options.get("--without-grub", "").split())
        return listing(arches, options.get("--left-out", "").split())
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    return run(*argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
