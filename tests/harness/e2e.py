"""A base for end-to-end test files: one desktop (and sound server) for the whole file, the
program's path from the command line or QUORVALE_PROGRAM, a program per case stopped after it,
a watch for windows that appear, and what helps to see why when a case fails."""

import os
import sys
import time
import unittest

from . import procs
from .desktop import Desktop
from .program import Program
from .sound import RATE, SoundServer
from .windows import Watch, settle

ARGUMENT = None
PROGRAM = None
SHOTS = None


def failed(case):
    """Whether the case (or one of its subtests) has failed so far, read in its tearDown. The
    outcome's own flag is reset for tearDown, so the result's lists are read."""
    result = case._outcome.result
    return any(getattr(test, "test_case", test) is case
               for test, _ in result.errors + result.failures)


class DesktopCase(unittest.TestCase):
    """Set on the class: tray, wm, dbus (the desktop) and sound (None, "pulse", "pipewire")."""

    tray = True
    wm = None
    dbus = True
    sound = None

    @classmethod
    def setUpClass(cls):
        if PROGRAM is None:
            raise AssertionError("no program given: the first argument or QUORVALE_PROGRAM")
        cls.program_path = PROGRAM
        cls.program_folder = os.path.dirname(PROGRAM)
        # Qt names the program's X windows' class after the executable.
        cls.window_class = os.path.basename(PROGRAM)
        cls.desktop = Desktop(tray=cls.tray, wm=cls.wm, dbus=cls.dbus).start()
        cls.sound_server = None
        try:
            if cls.sound:
                cls.sound_server = SoundServer(cls.sound, keep_alive=True).start()
        except BaseException:
            cls.desktop.close()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.sound_server is not None:
            cls.sound_server.close()
        cls.desktop.close()

    def setUp(self):
        self.programs = []
        self.watch = None
        # A case may have taken the notification area away.
        if self.tray and self.desktop.tray_gone():
            self.desktop.stop_tray()
            self.desktop.start_tray()

    def tearDown(self):
        if failed(self):
            self.report()
        if self.watch is not None:
            self.watch.close()
        for program in reversed(self.programs):
            program.close()

    def report(self):
        """The top-level windows and the program's output, on standard error."""
        try:
            print("--- top-level windows\n" + self.desktop.x.describe_all(), file=sys.stderr)
        except Exception as e:  # the report must not hide the failure
            print("--- no window list: %s" % e, file=sys.stderr)
        for program in self.programs:
            if program.log():
                print("--- program output\n" + program.log(), file=sys.stderr)

    # --- helpers of the cases

    def program(self, cwd=None, options_record=None, sound=False, env=None, wrapper=(),
                sounds=True, start=True, path=None):
        """A program of this case; with sound=True it is given the file's sound server."""
        p = Program(path or self.program_path, self.desktop, cwd=cwd,
                    options_record=options_record, env=env, wrapper=wrapper, sounds=sounds,
                    sound=self.sound_server if sound else None)
        self.programs.append(p)
        if start:
            p.start()
        return p

    def watch_windows(self):
        """Starts logging every window that appears from now on."""
        self.watch = Watch(self.desktop.display)
        return self.watch

    def main_windows(self):
        return [p.main for p in self.programs if p.main is not None]

    def new_windows(self, allowed=None):
        return self.watch.new_windows(self.main_windows(), allowed)

    def expect_no_box(self, allowed=None):
        """No error box nor any other new window since the watch started. A box comes from
        inside the handler, so a second after the last action is ample: this second observes,
        it waits for nothing."""
        settle(1)
        extra = self.new_windows(allowed)
        self.assertEqual(extra, [], "a window appeared")

    def wait(self, condition, timeout, what):
        return procs.wait_until(condition, timeout, what)

    def countdown_heard(self, p, server, timeout=30):
        """A countdown of 0:1 started with a click, recorded until an alarm has followed the
        click's sound: the bursts of sound, as (start, end) seconds after the click was sent.
        Timed from the click, not from the click's sound: a busy server may start the first
        sound late, and an alarm on time then follows it by less than a second."""
        p.type_time(0, 1)
        with server.capture() as capture:
            one = p.seconds_field()
            clicked = time.monotonic()
            p.click_start()
            self.desktop.input.move_mouse(600, 500)
            self.wait(lambda: p.seconds_field() != one, 30, "the countdown to count")

            def alarm_after_click():
                bursts = capture.bursts()
                return len(bursts) >= 2 and capture.seconds() >= bursts[1][1] + 0.5

            try:
                self.wait(alarm_after_click, timeout, "an alarm sound after the click's")
            finally:
                print("    sounds recorded:", capture.bursts())

            def after_click(seconds):
                # When the recording's time stamps place the sample: never before it was played.
                return capture.frame_time(int(seconds * RATE)) - clicked
            return [(after_click(start), after_click(end)) for start, end in capture.bursts()]


def main():
    """unittest.main with the program's path (or the file's own argument) taken first: argv[1]
    if it is not an option, else QUORVALE_PROGRAM; QUORVALE_SHOTS names a folder for
    pictures."""
    global ARGUMENT, PROGRAM, SHOTS
    args = sys.argv[1:]
    if args and not args[0].startswith("-"):
        ARGUMENT = args.pop(0)
    else:
        ARGUMENT = os.environ.get("QUORVALE_PROGRAM")
    PROGRAM = os.path.realpath(ARGUMENT) if ARGUMENT else None
    SHOTS = os.environ.get("QUORVALE_SHOTS") or None
    if SHOTS:
        os.makedirs(SHOTS, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)
