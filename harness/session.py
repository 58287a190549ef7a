# SPDX-License-Identifier: MIT
"""A boot's console session: the console and QEMU's events as they come,
what the harness types and does in answer, and why the boot ended."""

import collections
import os
import re
import selectors
import time

import console
from description import FAILED, LOST, POWER_OFF, RESET, TIMEOUT, UNTIL, Outcome

# The states of query-status in which QEMU has stopped a machine on an error.
STOPPED_ON_ERROR = ("internal-error", "io-error", "guest-panicked")


class Session:
    """What the harness does with the console and QEMU's events as they come."""

    def __init__(self, boot, kind, qemu, typed):
        self.boot, self.family, self.qemu, self.typed = boot, kind.family, qemu, list(typed)
        self.lines = console.Lines()
        self.log = open(boot.log, "wb") if boot.log else None
        self.stamps = open(boot.stamps, "w") if boot.stamps else None
        self.pressed = False  # the key that ends the countdown
        self.answered = False  # a line typed at the prompt being shown
        self.shown = False  # a line with text on the terminal: blank ones may follow
        self.last = []  # the last lines, for a report
        self.actions = collections.deque(boot.actions)
        self.resume = None  # the end of a pause under way
        self.last_shot = None  # the picture the last shot saved
        self.looked = None  # the picture of the last look, for shot-changed

    def console(self, data):
        """Takes console bytes; an outcome once one is decided."""
        if self.log:
            self.log.write(data)
            self.log.flush()
        for line in self.lines.feed(data):
            outcome = self.line(line)
            if outcome:
                return outcome
        self.prompt(self.lines.unfinished())
        return None

    def line(self, line):
        self.last = (self.last + [line])[-5:]
        self.answered = False
        if self.stamps:
            self.stamps.write(f"{time.time():.6f} {line}\n")
            self.stamps.flush()
        self.show(line.rstrip("\r"))
        for lost in self.family.lost:
            if re.search(lost, line.rstrip("\r")):
                return Outcome(LOST, f"the platform is lost: {line.strip()}")
        if self.boot.until and re.search(self.boot.until, line):
            if self.boot.screenshot:
                self.qemu.screendump(os.path.abspath(self.boot.screenshot))
            return Outcome(UNTIL)
        self.countdown(line)
        self.act(line)
        return None

    def show(self, text):
        """TEXT on the terminal, from the firmware's first line with any."""
        self.shown = self.shown or bool(text.strip())
        if self.boot.show and self.shown:
            print(text, flush=True)

    def act(self, line=None):
        """Carries out the actions that can go now: LINE, if any, may be the
        one the next action waits for."""
        while self.actions:
            verb, value = self.actions[0].verb, self.actions[0].value
            if verb == "on":
                if line is None or not re.search(value, line):
                    return
                line = None
            elif verb == "pause":
                self.resume = self.resume or time.monotonic() + value
                if time.monotonic() < self.resume:
                    return
                self.resume = None
            elif verb == "keys":
                self.qemu.type(value)
            elif verb == "shot":
                self.last_shot = self.shot(value)
            elif verb == "shot-changed":
                if self.resume and time.monotonic() < self.resume:
                    return
                if self.actions[0].nudge:
                    self.qemu.type(self.actions[0].nudge)
                picture = self.shot(value)
                settled = picture != self.last_shot and picture == self.looked
                self.looked = picture
                if not settled:
                    self.resume = time.monotonic() + 0.5
                    return
                self.resume, self.last_shot, self.looked = None, picture, None
            self.actions.popleft()

    def shot(self, path):
        """The graphical console saved at PATH; its bytes."""
        self.qemu.screendump(os.path.abspath(path))
        with open(path, "rb") as f:
            return f.read()

    def countdown(self, text):
        """A key once the countdown shows: a person would not wait."""
        if not self.pressed and self.family.countdown in text:
            self.qemu.type(" ")
            self.pressed = True

    def prompt(self, text):
        """The next typed line at a fresh prompt, once the countdown is over."""
        self.countdown(text)
        if self.pressed and self.typed and text == self.family.prompt and not self.answered:
            self.qemu.type(self.typed.pop(0) + "\r")
            self.answered = True

    def run(self, deadline):
        self.deadline = deadline  # a subclass may move it as the boot goes on
        try:
            return self.watch()
        finally:
            for f in (self.log, self.stamps):
                if f:
                    f.close()

    def watch(self):
        selector = selectors.DefaultSelector()
        selector.register(self.qemu.serial, selectors.EVENT_READ, self.serial)
        selector.register(self.qemu.events, selectors.EVENT_READ, self.events)
        self.shutdown = None
        while selector.get_map():
            left = self.deadline - time.monotonic()
            if left <= 0:
                return self.timed_out()
            if self.resume:
                left = min(left, max(self.resume - time.monotonic(), 0))
            # Events that came with a command's reply wait for no more data.
            outcome = self.happened(self.qemu.queued_events())
            if outcome:
                return outcome
            for key, _ in selector.select(left):
                outcome = key.data(selector, key.fileobj)
                if outcome:
                    return outcome
            self.act()
        return self.ended()

    def timed_out(self):
        """The timeout's outcome: the last lines, and the action a person's
        boot was waiting to carry out, if any."""
        waiting = ""
        if self.actions:
            verb, value = self.actions[0].verb, self.actions[0].value
            waiting = f"; waiting to {verb} {value!r}"
        return Outcome(TIMEOUT, f"no end after {self.boot.timeout:g} s{waiting}; last lines: " +
                       " | ".join(line.strip() for line in self.last))

    def serial(self, selector, fd):
        data = os.read(fd, 65536)
        if data:
            return self.console(data)
        selector.unregister(fd)
        return None

    def events(self, selector, fd):
        events = self.qemu.pending_events()
        if events is None:
            selector.unregister(fd)
        return self.happened(events or [])

    def happened(self, events):
        """Takes QEMU's events; an outcome once one is decided."""
        for name, data in events:
            if name == "SHUTDOWN":
                self.shutdown = data.get("reason", "")
            elif name == "STOP":
                outcome = self.stopped()
                if outcome:
                    return outcome
        return None

    def stopped(self):
        """A machine QEMU has stopped on an error of its own (KVM's, a disk's)
        never goes on: the boot fails at once, with QEMU's words."""
        state = self.qemu.run_state()
        if state in STOPPED_ON_ERROR:
            return Outcome(FAILED, f"QEMU stopped the machine ({state}): "
                                   f"{self.qemu.errors() or 'no words'}")
        return None

    def ended(self):
        """Why QEMU ended, once both its console and QMP have closed."""
        if self.qemu.triple_faulted():
            return Outcome(LOST, "the platform is lost: the processor triple-faulted, "
                                 "which resets it")
        if self.shutdown == "guest-reset":
            return Outcome(RESET)
        if self.shutdown == "guest-shutdown":
            return Outcome(POWER_OFF, "the platform powered off instead of resetting")
        reason = self.shutdown or "no shutdown event"
        return Outcome(FAILED, f"QEMU ended ({reason}): {self.qemu.errors()}")
