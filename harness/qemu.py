# SPDX-License-Identifier: MIT
"""One QEMU: its serial console on a pipe, its events and commands on QMP.

QEMU starts paused and runs once QMP is connected, so no event is missed;
it is killed when the process that started it ends, however that ends, and
when the `with` block that holds it is left.
"""

import ctypes
import json
import os
import shlex
import signal
import socket
import subprocess
import time
from dataclasses import dataclass

PR_SET_PDEATHSIG = 1
START_TIMEOUT = 30  # seconds for QEMU to connect to QMP


class QemuError(RuntimeError):
    """QEMU could not start or stopped answering: what it was and said."""


def _die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


@dataclass(frozen=True)
class Medium:
    """A disk image attached as a person brings a boot medium: a USB stick
    ("usb", on an xHCI controller of its own) or a CD ("cd", read-only)."""

    path: str
    form: str  # "usb" or "cd"


def disk_args(kind, index, disk):
    """The QEMU arguments that attach DISK, an image's path or a Medium, as
    disk INDEX."""
    if not isinstance(disk, Medium):
        return ["-drive", f"if=none,id=disk{index},format=raw,file={disk}",
                "-device", f"{kind.disk_device(index)},drive=disk{index}"]
    drive = f"if=none,id=disk{index},format=raw,file={disk.path}"
    if disk.form == "usb":
        devices = [f"qemu-xhci,id=usb{index}", f"usb-storage,bus=usb{index}.0"]
    else:
        drive += ",media=cdrom,readonly=on"
        devices = kind.cd_devices(index)
    devices[-1] += f",drive=disk{index}"
    return ["-drive", drive] + [arg for device in devices for arg in ("-device", device)]


def base_args(kind, serial):
    """The head of every QEMU command line for KIND: its program under TCG,
    its memory, the serial console on the character device SERIAL, no
    network."""
    return [f"qemu-system-{kind.get('qemu')}", "-accel", "tcg", "-m", "256",
            "-serial", serial, "-net", "none"]


def firmware_args(kind, work, variant, store_from):
    """How KIND's firmware is loaded: one -bios image, or VARIANT's code (see
    Kind.of) and a copy of the variable store STORE_FROM in flash."""
    machine = kind.of(variant, "machine")
    args = ["-machine", machine]
    if kind.get("cpu"):
        args += ["-cpu", kind.get("cpu")]
    if "smm=on" in machine:
        args += ["-global", "driver=cfi.pflash01,property=secure,value=on"]
    if kind.get("bios"):
        args += ["-bios", kind.get("bios")]
        if kind.get("kernel"):
            args += ["-kernel", kind.get("kernel")]
        return args
    store = os.path.join(work, "vars.fd")
    _sparse_copy(store_from, store)
    return args + ["-drive", f"if=pflash,format=raw,readonly=on,file={kind.of(variant, 'code')}",
                   "-drive", f"if=pflash,format=raw,file={store}"]


def _sparse_copy(source, copy):
    """SOURCE's bytes at COPY, its blocks of zeros left as holes: AAVMF's
    stores are 64 MiB, nearly all of them zeros."""
    block = 1 << 16
    zeros = bytes(block)
    with open(source, "rb") as f, open(copy, "wb") as out:
        while data := f.read(block):
            if data == zeros[: len(data)]:
                out.seek(len(data), os.SEEK_CUR)
            else:
                out.write(data)
        out.truncate()


class Qemu:
    def __init__(self, kind, machine_args, disks, work, devices=()):
        self._qmp_path = os.path.join(work, "qmp")
        self._log = os.path.join(work, "qemu.log")
        args = base_args(kind, "stdio") + ["-display", "none", "-no-reboot",
                                           "-S", "-qmp", f"unix:{self._qmp_path}"]
        # QEMU's own record of each processor reset tells a triple fault,
        # which resets an x86 machine, from a reset the firmware asked for.
        args += ["-d", "cpu_reset", "-D", self._log]
        args += machine_args + list(kind.family.no_wait)
        for index, path in enumerate(disks):
            args += disk_args(kind, index, path)
        for device in devices:
            args += ["-device", device]
        self._errors = open(os.path.join(work, "qemu.err"), "w+b")
        self._qmp = self._start(args)
        self._pending, self._events, self._replies = b"", [], []
        self._command("qmp_capabilities")
        self._command("cont")

    def _start(self, args):
        """Starts QEMU with ARGS; QMP's connection once QEMU has made it. A
        QEMU that ends first or never connects is a QemuError that carries
        the command line and QEMU's words."""
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self._qmp_path)
        listener.listen(1)
        listener.settimeout(0.2)
        try:
            self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=self._errors, preexec_fn=_die_with_parent)
        except OSError as error:
            raise QemuError(f"QEMU did not start: {shlex.join(args)}: {error}") from None
        deadline = time.monotonic() + START_TIMEOUT
        try:
            while time.monotonic() < deadline and self.process.poll() is None:
                try:
                    return listener.accept()[0]
                except socket.timeout:
                    pass
        finally:
            listener.close()
        self.process.kill()
        self.process.wait()
        said = self.errors() or "no words"
        raise QemuError(f"QEMU did not start: {shlex.join(args)}: {said}")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    @property
    def serial(self):
        return self.process.stdout.fileno()

    @property
    def events(self):
        return self._qmp.fileno()

    def type(self, text):
        """Keys to the serial console; a QEMU that has just ended takes none."""
        try:
            self.process.stdin.write(text.encode())
            self.process.stdin.flush()
        except BrokenPipeError:
            pass

    def _receive(self):
        """One read of QMP: its whole messages, events queued, replies kept.
        False once QMP is closed."""
        data = self._qmp.recv(65536)
        if not data:
            return False
        *whole, self._pending = (self._pending + data).split(b"\n")
        for line in filter(None, whole):
            message = json.loads(line)
            if "event" in message:
                self._events.append((message["event"], message.get("data", {})))
            elif "QMP" not in message:  # the greeting
                self._replies.append(message)
        return True

    def pending_events(self):
        """The events that have come, after one read of QMP; None once it is
        closed and nothing is left."""
        alive = self._receive()
        return self.queued_events() if alive or self._events else None

    def queued_events(self):
        """The events that came with a command's reply, read no further."""
        events, self._events = self._events, []
        return events

    def _command(self, name, **arguments):
        self._qmp.sendall(json.dumps({"execute": name, "arguments": arguments}).encode())
        while not self._replies:
            if not self._receive():
                raise QemuError(f"QMP {name}: QEMU ended: {self.errors()}")
        reply = self._replies.pop(0)
        if "error" in reply:
            raise QemuError(f"QMP {name}: {reply['error']}")
        return reply["return"]

    def run_state(self):
        """QEMU's state of the machine (query-status): "running", "paused",
        "internal-error", ...; None once QEMU has ended."""
        try:
            return self._command("query-status")["status"]
        except (QemuError, OSError):
            return None

    def screendump(self, png):
        """The graphical console as PNG; QMP answers once the file is written."""
        self._command("screendump", filename=png, format="png")

    def triple_faulted(self):
        with open(self._log, "rb") as log:
            return b"Triple fault" in log.read()

    def errors(self):
        self._errors.seek(0)
        return self._errors.read().decode(errors="replace").strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self._qmp.close()
