# SPDX-License-Identifier: MIT
"""One start of the firmware for several listings. Most of a listing's boot
is the firmware starting; where the kind's family can take a volume away
between two images (families.py: shares_starts), the cases registered with
shares=True share starts: the fixture test boot.KIND.one_start boots the
firmware with every such case's volume as a disk, in the cases' order, and
the tools on a volume of their own after them. The shell lists the
volumes' handles; then, for each case in turn, it takes the volume before
away, so that the case's is the first file system, and runs dirlist and
shows its status between two marker lines of the case's own; at the end
coldreset resets the platform.

Each case's body runs as it would alone, in a thread of its own: its boot
hands over its disk and waits for its part of the console (its own lines,
then the start's ending), and its checks judge that. Its verdict lands in
BUILD/one-start/KIND/CASE, which the case's own test reads; each start's
console beside it, startN.log.

Nothing of one case reaches the next: its volume is taken away (the line
that says so must come before the next case's, or that case fails), the
status shown is that of its own dirlist, read between its own markers, and
a crash or a hang ends the start within the case under way, which alone
fails: the cases after it get a start of their own."""

import io
import json
import os
import re
import shutil
import sys
import tempfile
import threading
import time
import traceback

import boot
import console
import kinds
import suite

NAME = "one_start"  # the fixture test's case name
PART = ["run dirlist", "status dirlist"]  # what a case runs in a shared start
ENDING = ["run coldreset", "echo after coldreset"]  # what the start ends with
LISTING = PART + ENDING  # a listing's steps, alone or sharing
BEGIN, END, HANDLES, ENDS = "@@ begin ", "@@ end ", "@@ handles", "@@ ending"
SCRIPT = "cases.nsh"
WAIT = 240  # seconds for the firmware to reach the cases, and for each case


def cases(kind):
    """The cases that share KIND's starts, in their order."""
    if not kind.family.shares_starts:
        return []
    return [r for r in suite.CASES.values() if r.shares and r.on(kind)]


def verdicts(build, kind):
    return os.path.join(build, "one-start", kind.name)


def verdict(build, kind, name):
    """What the start found of case NAME: (failure or None, its output);
    a failure too where no start has judged it."""
    try:
        with open(os.path.join(verdicts(build, kind), name)) as f:
            found = json.load(f)
    except FileNotFoundError:
        return f"no verdict from boot.{kind.name}.{NAME}", ""
    return found["failure"], found["output"]


class _Output(io.TextIOBase):
    """sys.stdout while the cases' threads run: what each prints, apart."""

    def __init__(self, real):
        self.real, self.local = real, threading.local()

    def write(self, text):
        getattr(self.local, "buffer", self.real).write(text)
        return len(text)


class Part:
    """One case of a start: its thread, what its boot asked, what it got."""

    def __init__(self, registered, case):
        self.registered, self.case = registered, case
        self.asked = None  # its boot's description, once it asks
        self.answer = None  # (its console, the start's Outcome)
        self.answered = threading.Event()
        self.done = False
        self.failure, self.output = None, io.StringIO()


class SharedCase(suite.Case):
    """A case whose boot is its part of a shared start."""

    def __init__(self, kind, build, work, starts):
        super().__init__(kind, build, work)
        self.starts, self.part = starts, None

    def boot(self, expected, log, **description):
        data, outcome = self.starts.booted(self.part, description)
        with open(self.path(log), "wb") as f:
            f.write(data)
        self.check_end(outcome, expected)
        return console.read(self.path(log)), {}


class _Session(boot.Session):
    """A start's console: once the shell has listed the volumes, the script
    of the cases with their handles; a new wait for each case."""

    def __init__(self, description, kind, qemu, typed, count=0):
        super().__init__(description, kind, qemu, typed)
        self.kind, self.count, self.seen = kind, count, []
        self.marks = [("launched", time.monotonic())]  # each marker line, as it came

    def line(self, line):
        outcome = super().line(line)
        self.seen.append(line)
        text = line.strip()
        if outcome is None and text == HANDLES:
            handles = self.kind.family.volume_handles(self.kind, self.seen, self.count)
            if None in handles:
                return boot.Outcome(boot.FAILED, f"the shell showed no file system on disk "
                                                 f"{handles.index(None)}")
            self.handles = handles
            self.qemu.type(" ".join([SCRIPT] + handles[:-1]) + "\r")
        if text.startswith(BEGIN) or text == ENDS:
            self.deadline = time.monotonic() + WAIT
        if text.startswith("@@ "):
            self.marks.append((text, time.monotonic()))
        return outcome


class Starts:
    """The starts that serve the parts, as few as the disks allow."""

    def __init__(self, kind, build, work, logs):
        self.kind, self.build, self.work, self.logs = kind, build, work, logs
        self.asking = threading.Condition()
        self.count = 0

    def booted(self, part, description):
        """Called from PART's thread: its console and the Outcome, once the
        start it shares has run."""
        if part.asked is not None:
            raise suite.Failure("a case that shares a start boots once")
        disks, images = description.get("disks", []), description.get("images") or {}
        if (len(disks) != 1 or description.get("steps") != LISTING or description.get("tools_on")
                is not None or set(images) - {"dirlist"}):
            raise suite.Failure("not a listing that can share a start")
        with self.asking:
            part.asked = description
            self.asking.notify_all()
        part.answered.wait()
        return part.answer

    def judge(self, part):
        """PART's case, in its own thread, as run_case.py runs one alone."""
        sys.stdout.local.buffer = part.output
        try:
            part.registered.body(part.case)
        except suite.FAILURES as error:
            part.failure = str(error)
        except Exception:  # a case that breaks fails, its reason the last line
            part.failure = "the case broke: " + traceback.format_exc().strip().splitlines()[-1]
        finally:
            with self.asking:
                part.done = True
                self.asking.notify_all()

    def serve(self, parts):
        """Boots the parts once each has asked (or ended without)."""
        with self.asking:
            self.asking.wait_for(lambda: all(p.asked is not None or p.done for p in parts))
        pending = [p for p in parts if p.asked is not None and not p.done]
        ending = []  # (part, its own lines): waiting for a start's ending
        while pending or ending:
            batch, pending = pending[:self.room()], pending[self.room():]
            outcome, lines = self.start(batch)
            began, back = self.share_out(batch, outcome, lines, ending)
            if batch and not began:  # the start failed before its first case
                for part in batch:
                    self.answer(part, [], outcome)
                back = []
            pending = back + pending

    def room(self):
        """How many cases a start holds: as many disks as attach besides the
        tools' (and the shell's, where it is an image), and one more than
        the handles its script can be given."""
        disks = kinds.MOST_DISKS[self.kind.get("disks")] - 1 - bool(self.kind.shell_image)
        return min(disks, self.kind.family.most_handles + 1)

    def share_out(self, batch, outcome, lines, ending):
        """Each part's lines of a start: answers those that are whole, keeps
        those waiting for an ending in ENDING. Whether any part began, and
        the parts the start did not reach."""
        texts = [console.text(line).strip() for line in lines]
        found = {t: i for i, t in enumerate(texts) if t.startswith("@@ ")}
        began, back, last = False, [], None
        for index, part in enumerate(batch):
            name = part.registered.name
            begin, end = found.get(BEGIN + name), found.get(END + name)
            if begin is None:
                back.append(part)
                continue
            began = True
            own = lines[begin + 1:end]
            if end is None:  # the case under way when the start ended
                self.answer(part, own, outcome)
            elif index and not self.taken_away(texts[last:begin], self.handles[index - 1]):
                self.answer(part, own, boot.Outcome(boot.FAILED, "the volume of the case "
                                                    "before it was not taken away"))
            else:
                ending.append((part, own))
            last = end
        if ENDS in found:
            for part, own in ending:
                self.answer(part, own + lines[found[ENDS] + 1:], outcome)
            ending.clear()
        elif not batch:  # the ending alone, and it failed
            for part, own in ending:
                self.answer(part, own + lines, outcome)
            ending.clear()
        return began, back

    @staticmethod
    def time(marks, path):
        """The seconds a start took, written at PATH for bench/starts.sh, a
        line each: "start S" (to the first case), "case NAME S" (from its
        first marker to its last), "ending S" (coldreset to QEMU's end)."""
        at = dict(marks)
        lines = [f"start {at.get(HANDLES, marks[-1][1]) - at['launched']:.3f}"]
        for text, then in marks:
            if text.startswith(BEGIN) and END + text[len(BEGIN):] in at:
                lines.append(f"case {text[len(BEGIN):]} {at[END + text[len(BEGIN):]] - then:.3f}")
        if ENDS in at:
            lines.append(f"ending {at['ended'] - at[ENDS]:.3f}")
        with open(path, "w") as f:
            f.write("".join(line + "\n" for line in lines))

    def taken_away(self, texts, handle):
        pattern = self.kind.family.taken_away(handle)
        return any(re.match(pattern, text) for text in texts)

    def answer(self, part, lines, outcome):
        part.answer = (b"\n".join(lines + [b""]), outcome)
        part.answered.set()

    def script(self, batch):
        """The shell's script of BATCH's cases, then the ending; and the
        images of the cases that give their own."""
        family, steps, files = self.kind.family, [], {}
        for index, part in enumerate(batch):
            name, image = part.registered.name, part.asked.get("images", {}).get("dirlist")
            tool = f"case{index}" if image else "dirlist"
            if image:
                files[f"{tool}.efi"] = image
            steps += [f"raw {line}" for line in family.take_away()] if index else []
            steps += [f"echo {BEGIN}{name}", f"run {tool}", "status dirlist", f"echo {END}{name}"]
        steps += [f"echo {ENDS}"] + ENDING
        lines = [family.quiet] + [line for step in steps
                 for line in family.lines(self.kind, 0, *step.partition(" ")[::2])]
        files[SCRIPT] = os.path.join(self.work, f"{SCRIPT}.{self.count}")
        with open(files[SCRIPT], "wb") as f:
            f.write(family.script(lines))
        return files

    def start(self, batch):
        """One start of the firmware for BATCH: its Outcome and its console,
        a line each (kept beside the verdicts)."""
        self.count += 1
        log = os.path.join(self.logs, f"start{self.count}.log")
        description = boot.Boot(
            kind=self.kind.name, build=self.build, log=log, timeout=WAIT,
            disks=[part.asked["disks"][0] for part in batch], files=self.script(batch),
            steps=[f"raw {self.kind.family.list_volumes}", f"echo {HANDLES}"])
        sessions = []

        def session(*args):
            sessions.append(_Session(*args, count=len(batch)))
            return sessions[-1]
        try:
            outcome = boot.boot(description, session)
        except boot.BootError as error:
            outcome = boot.Outcome(boot.FAILED, str(error))
        self.handles = getattr(sessions[0], "handles", []) if sessions else []
        if sessions:
            self.time(sessions[0].marks + [("ended", time.monotonic())], log[:-len("log")] + "times")
        if not os.path.exists(log):
            return outcome, []
        with open(log, "rb") as f:
            return outcome, f.read().split(b"\n")


def together(kind, build, work, registered, logs):
    """Runs the cases REGISTERED on KIND in as few starts as the disks
    allow, each start's console kept in the folder LOGS: their Parts, and
    how many starts they took."""
    real, sys.stdout = sys.stdout, _Output(sys.stdout)
    try:
        starts, parts = Starts(kind, build, work, logs), []
        for one in registered:
            os.makedirs(os.path.join(work, one.name))
            case = SharedCase(kind, build, os.path.join(work, one.name), starts)
            parts.append(Part(one, case))
            case.part = parts[-1]
        threads = [threading.Thread(target=starts.judge, args=(p,)) for p in parts]
        for thread in threads:
            thread.start()
        starts.serve(parts)
        for thread in threads:
            thread.join()
    finally:
        sys.stdout = real
    return parts, starts.count


def run(kind, build):
    """Runs KIND's shared cases and leaves each one's verdict."""
    out = verdicts(build, kind)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    with tempfile.TemporaryDirectory(prefix="one-start.") as work:
        parts, count = together(kind, build, work, cases(kind), out)
    for part in parts:
        with open(os.path.join(out, part.registered.name), "w") as f:
            json.dump({"failure": part.failure, "output": part.output.getvalue()}, f)
        print(f"{part.registered.name}: {part.failure or 'passed'}")
    print(f"{len(parts)} cases in {count} starts of {kind.name}")
    return 0
