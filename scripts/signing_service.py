#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""signing_service.py KEY CERT DEBS OUT: a stand-in for a distribution's
code-signing service, doing what Debian's does with a package's signing
templates. For each *-signed-template package in the folder DEBS: its
files.json names, for each unsigned package, the files to sign; the
unsigned package is taken from DEBS and unpacked, and each file gets a
detached signature made with KEY and CERT (PEM), as
debian/signatures/PACKAGE/FILE.sig of a copy of the template's
source-template. That copy becomes the signed source package (dpkg-source)
and is built into its binary package, for the architecture its control
names, with the unsigned package's files read from where it is unpacked
(the service's builder installs it instead). The source and binary
packages land in OUT; the binary packages' paths are the last line."""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile


class Refusal(Exception):
    pass


def run(*argv, **options):
    subprocess.run(argv, check=True, **options)


def unpacked(deb, into):
    os.makedirs(into, exist_ok=True)
    run("dpkg-deb", "--extract", deb, into)
    return into


def the_deb(debs, package):
    found = glob.glob(os.path.join(debs, f"{package}_*.deb"))
    if len(found) != 1:
        raise Refusal(f"{debs}: {len(found)} packages {package}, not one")
    return found[0]


def sign(key, cert, files, unsigned, source, package):
    """The detached signature of each file, in the source's debian/signatures/."""
    for entry in files:
        if entry.get("sig_type") != "efi":
            raise Refusal(f"{entry.get('file')}: signature type {entry.get('sig_type')}, not efi")
        signature = os.path.join(source, "debian", "signatures", package, entry["file"] + ".sig")
        os.makedirs(os.path.dirname(signature), exist_ok=True)
        said = subprocess.run(["sbsign", "--key", key, "--cert", cert, "--detached", "--output",
                               signature, os.path.join(unsigned, entry["file"])],
                              capture_output=True, text=True)
        if said.returncode:
            raise Refusal(f"sbsign {entry['file']}: {said.stderr.strip()}")


def field(control, name):
    """The first value of the field NAME in the control file CONTROL."""
    with open(control) as f:
        for line in f:
            if line.startswith(f"{name}:"):
                return line.split(":", 1)[1].strip()
    raise Refusal(f"{control}: no {name}")


def signed_package(key, cert, debs, template_deb, work, out):
    """The signed package of one template: its binary package's path."""
    name = os.path.basename(template_deb).split("_")[0]
    template = os.path.join(unpacked(template_deb, os.path.join(work, name)),
                            "usr", "share", "code-signing", name)
    with open(os.path.join(template, "files.json")) as f:
        packages = json.load(f)["packages"]
    control = os.path.join(template, "source-template", "debian", "control")
    source = os.path.join(work, field(control, "Source"))
    shutil.copytree(os.path.join(template, "source-template"), source)
    roots = {}
    for package, listed in packages.items():
        roots[package] = unpacked(the_deb(debs, package), os.path.join(work, "unsigned", package))
        sign(key, cert, listed["files"], roots[package], source, package)
    if len(roots) != 1:
        raise Refusal(f"{name}: files of {len(roots)} packages; the template reads one")
    run("dpkg-source", "--build", os.path.basename(source), cwd=work, stdout=subprocess.DEVNULL)
    log = os.path.join(out, f"{os.path.basename(source)}.log")
    with open(log, "w") as f:
        built = subprocess.run(
            ["dpkg-buildpackage", "--build=binary", "--no-sign", "--no-check-builddeps",
             f"--host-arch={field(control, 'Architecture')}"],
            cwd=source, stdout=f, stderr=subprocess.STDOUT,
            env=dict(os.environ, UNSIGNED_ROOT=next(iter(roots.values()))))
    if built.returncode:
        raise Refusal(f"the build of {os.path.basename(source)} failed; its log: {log}")
    made = []
    for path in glob.glob(os.path.join(work, "*")):
        if os.path.isfile(path):
            shutil.move(path, os.path.join(out, os.path.basename(path)))
            if path.endswith(".deb"):
                made.append(os.path.join(out, os.path.basename(path)))
    return made


def main(argv):
    if len(argv) != 4:
        print(__doc__.splitlines()[0], file=sys.stderr)
        return 2
    key, cert, debs, out = argv
    templates = sorted(glob.glob(os.path.join(debs, "*-signed-template_*.deb")))
    try:
        if not templates:
            raise Refusal(f"{debs}: no signing template (make deb builds them)")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        made = []
        for template in templates:
            with tempfile.TemporaryDirectory() as work:
                made += signed_package(key, cert, debs, template, work, os.path.abspath(out))
    except (Refusal, subprocess.CalledProcessError, OSError, KeyError, ValueError) as refusal:
        print(f"signing_service.py: {refusal}", file=sys.stderr)
        return 1
    print(" ".join(made))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
