#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""run_case.py list [--arches "A B ..."] [--left-out "A ..."]
[--without-grub "A ..."]: the boot tests, one a line: KIND CASE TIMEOUT
COST FIXTURES SETUP (the fixtures it needs and those it sets up, - for
none), for every kind of harness/kinds.ini (checked against the build's
architectures and those it leaves out) that runs here and every case that
runs on it (cases.py, secure_cases.py, grub_cases.py,
grub_package_cases.py, image_cases.py), the architectures whose firmware
gets no GRUB from the build as --without-grub names them, and the start
that a kind's shared cases share (shared.py) before them; a kind left out
is one line on the error output instead (kinds.left_out). CTest names
each boot.KIND.CASE.
run_case.py KIND CASE BUILD: runs one (a shared case: reads what its start
found); PASS or FAIL and why, on one line."""

import importlib
import os
import sys
import tempfile
import traceback

import suite
import kinds
import manifest
import shared

# The case files; each case registers itself as its file is read.
CASE_FILES = ("cases", "secure_cases", "grub_cases", "grub_package_cases", "image_cases")


def load_cases():
    """Reads the case files; a fault in one is one line, where and what, on
    the error output. Whether they all read."""
    for name in CASE_FILES:
        try:
            importlib.import_module(name)
        except Exception as error:  # any fault of a case file stops the listing
            if isinstance(error, SyntaxError):
                path, line, what = error.filename, error.lineno, error.msg
            else:  # the case file's line that was being read
                frames = traceback.extract_tb(error.__traceback__)
                frame = [f for f in frames if f.filename.endswith(f"/{name}.py")][:1] or frames[-1:]
                path, line, what = frame[0].filename, frame[0].lineno, str(error)
            print(f"{os.path.relpath(path, suite.TOP)}:{line}: {what}", file=sys.stderr)
            return False
    return True


def listing(arches, arches_left_out):
    try:
        every = kinds.checked(arches=arches, arches_left_out=arches_left_out)
    except kinds.TableError as error:
        print(error, file=sys.stderr)
        return 1
    running = kinds.here(sorted(every, key=lambda k: k.name), arches_left_out)
    for kind in running:
        together = shared.cases(kind)
        start = f"{shared.NAME}.{kind.name}"
        if together:
            print(kind.name, shared.NAME, sum(r.timeout for r in together),
                  sum(cost(r, kind) for r in together) + 4, "-", start)
        for _, registered in suite.matrix([kind]):
            fixtures = registered.fixtures + ((start,) if registered in together else ())
            print(kind.name, registered.name, registered.timeout,
                  0 if registered in together else cost(registered, kind),
                  ",".join(fixtures) or "-", "-")
    return 0


def cost(registered, kind):
    return registered.cost(kind) if callable(registered.cost) else registered.cost


def failure_of(registered, kind, build):
    """Why the case failed, or None; and what it printed, for a shared case
    (the others print as they go)."""
    if registered in shared.cases(kind):
        return shared.verdict(build, kind, registered.name)
    with tempfile.TemporaryDirectory(prefix="case.") as work:
        try:
            registered.body(suite.Case(kind, build, work))
        except suite.FAILURES as error:
            return str(error), ""
    return None, ""


def run(name, case_name, build):
    suite.WITHOUT_GRUB.update(manifest.read(build).get("arches_without_grub", "").split())
    kind = kinds.kind(name)
    if kind is not None and case_name == shared.NAME and shared.cases(kind):
        return shared.run(kind, build)
    registered = suite.CASES.get(case_name)
    if kind is None or registered is None or not registered.on(kind):
        print(f"FAIL: no case {case_name} on {name}", file=sys.stderr)
        return 1
    failure, output = failure_of(registered, kind, build)
    print(output, end="")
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
    if not load_cases():
        return 1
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
