#!/usr/bin/python3
"""Every end of a session writes the options, on a real X server under openbox: Ctrl+C in the
terminal (SIGINT), once or as a storm of signals during the save, closes the program as its
close box does; the X server going away (killed, or ended) ends it with Qt's status 1 after the
options are written from the program's last state, whatever the logging rules let Qt say; a
session manager's logout (XSMP) makes it write them before the session ends it, a checkpoint
makes it write them and go on, and the session manager gone without a word closes it as its
close box does. Each
case moves the window first and then reads the record: it holds the move, it is one whole
record, and no temporary file of the save is left beside it.

The session manager is tests/support/TestSessionManager.cpp, named by
QUORVALE_SESSION_MANAGER (set by CTest when libSM and libICE are installed).

Usage: test_session_end.py PROGRAM [unittest options]"""

import os
import queue
import signal
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import e2e, options, procs  # noqa: E402
from harness.desktop import Desktop  # noqa: E402
from harness.program import Program  # noqa: E402
from harness.windows import wait_handled  # noqa: E402

MOVED_TO = (321, 123)


def leftovers(folder):
    """Files beside the record that a save leaves when it is cut short."""
    return sorted(name for name in os.listdir(folder)
                  if name.startswith(".options.qv") or name.startswith("options.qv."))


def check_saved(case, p, where=MOVED_TO):
    """The record holds the position, is one record, and the save left nothing beside it."""
    with open(p.options_path, "rb") as f:
        data = f.read()
    case.assertEqual(len(data), options.SIZE, "the record is not one whole record")
    record = options.unpack(data)
    case.assertEqual((record.Left, record.Top), where, "the position written")
    case.assertEqual(record.problems(), [])
    case.assertEqual(leftovers(p.cwd), [], "files a save left beside the record")


def signal_storm(case):
    """The storm's sender, named by QUORVALE_SIGNAL_STORM (set by CTest)."""
    path = os.environ.get("QUORVALE_SIGNAL_STORM")
    if not path or not os.access(path, os.X_OK):
        case.fail("no sender of signal storms: QUORVALE_SIGNAL_STORM names none")
    return path


class TestSignal(e2e.DesktopCase):
    wm = "openbox"

    def test_sigint_after_a_move_writes_the_move(self):
        # Name, the signals sent one after another (cycled in a storm), runs, and how many
        # senders storm at once (none: one signal). Several senders outrun the program's
        # threads on a machine of any speed.
        for name, signals, runs, senders in (
                ("one SIGINT", [signal.SIGINT], 1, 0),
                ("a storm of SIGINTs", [signal.SIGINT], 12, 1),
                ("a storm of SIGINT, SIGTERM and SIGHUP",
                 [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], 4, 1),
                ("a storm of SIGINT, SIGTERM and SIGHUP from six senders",
                 [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], 6, 6)):
            for run in range(runs):
                with self.subTest(name, run=run):
                    p = self.program()
                    p.move(*MOVED_TO)
                    wait_handled(self.desktop.display, p.main)
                    if senders:
                        # Signals keep coming through the close and the save until the program
                        # has ended.
                        storm = []
                        for _ in range(senders):
                            sender = procs.start(
                                [signal_storm(self), str(p.pid)] + [str(int(s)) for s in signals],
                                stdout=subprocess.PIPE)
                            self.addCleanup(procs.stop, sender)
                            storm.append(sender)
                        status = p.wait_exit(30)
                        sent = 0
                        for sender in storm:
                            self.assertEqual(sender.wait(30), 0, "the storm's sender failed")
                            sent += int(sender.popen.stdout.read())
                            sender.popen.stdout.close()
                    else:
                        p.kill(signals[0])
                        sent = 1
                        status = p.wait_exit(30)
                    print("    %s: %d signals, status %s" % (name, sent, status))
                    # The first signal closes the program; one that comes after the save, while
                    # the program ends, may end it at once.
                    allowed = (0,) + tuple(-s for s in signals) if senders else (0,)
                    self.assertIn(status, allowed, p.log())
                    check_saved(self, p)
                    p.close()


class TestDisplayLost(unittest.TestCase):
    """A desktop for each case: the case ends its X server."""

    def test_x_server_gone_after_a_move_writes_the_move(self):
        # Name, the X server's signal, the logging rules (Qt's warning about the display is
        # then not shown, and the options are written all the same).
        for name, sig, rules in (("killed", signal.SIGKILL, None),
                                 ("ended", signal.SIGTERM, None),
                                 ("killed, warnings off", signal.SIGKILL, "*.warning=false")):
            with self.subTest(name):
                procs.require("Xvfb", "openbox", "trayer")
                desktop = Desktop(tray=True, wm="openbox", dbus=False).start()
                self.addCleanup(desktop.close)
                # Qt ends the process with exit() from inside its event loop, every window and
                # font still held: under LeakSanitizer (./dev.sh proof) that is no leak.
                asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
                env = {"ASAN_OPTIONS": asan}
                if rules:
                    env["QT_LOGGING_RULES"] = rules
                p = Program(e2e.PROGRAM, desktop, env=env)
                self.addCleanup(p.close)
                p.start()
                p.move(*MOVED_TO)
                wait_handled(desktop.display, p.main)
                desktop.x.close_connection()
                desktop.x = None
                desktop.xvfb.signal(sig)
                status = p.wait_exit(30)
                print("    X server %s: status %s; %s" % (name, status, p.log().strip()))
                # Qt's own status for a broken display connection.
                self.assertEqual(status, 1, p.log())
                if rules:
                    self.assertNotIn("The X11 connection broke", p.log())
                else:
                    self.assertIn("The X11 connection broke", p.log())
                check_saved(self, p)


class SessionManager:
    """The tests' session manager: its SESSION_MANAGER address, its reports, its commands."""

    def __init__(self, path, scratch):
        with open(scratch.file("session-manager.log"), "ab") as log:
            self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=log, text=True, bufsize=1,
                                         env=dict(os.environ, ICEAUTHORITY=scratch.file("ice")))
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.address = self.next_line(10)

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)

    def next_line(self, timeout):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise procs.WaitTimeout("the session manager: nothing within %.1f s" % timeout)
        if line is None:
            raise AssertionError("the session manager ended")
        return line

    def expect(self, wanted, timeout=20):
        line = self.next_line(timeout)
        if line != wanted:
            raise AssertionError("the session manager said %r, not %r" % (line, wanted))

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        else:
            # Killed by the case: its end of the pipe is gone.
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
        self.proc.stdout.close()


class TestSessionManager(e2e.DesktopCase):
    wm = "openbox"

    def session_manager(self):
        path = os.environ.get("QUORVALE_SESSION_MANAGER")
        if not path or not os.access(path, os.X_OK):
            self.fail("no session manager for the tests: QUORVALE_SESSION_MANAGER names none "
                      "(it is built when libsm-dev and libice-dev are installed; ./dev.sh test "
                      "installs them)")
        scratch = procs.Scratch("quorvale-sm-")
        self.addCleanup(scratch.remove)
        manager = SessionManager(path, scratch)
        self.addCleanup(manager.close)
        return manager

    def test_save_request_writes_the_move(self):
        for name, command in (("logout", "logout"), ("checkpoint", "checkpoint")):
            with self.subTest(name):
                manager = self.session_manager()
                p = self.program(env={"SESSION_MANAGER": manager.address})
                manager.expect("ready")
                p.move(*MOVED_TO)
                wait_handled(self.desktop.display, p.main)
                manager.send(command)
                manager.expect("saved 1")
                # Written at the request, while the program still runs.
                self.assertFalse(p.ended(), "the program ended at the save request")
                check_saved(self, p)
                if command == "logout":
                    manager.send("die")
                    self.assertEqual(p.wait_exit(30), 0, p.log())
                else:
                    # A checkpoint is not the end: the program goes on, and closes as ever.
                    p.move(40, 50)
                    p.close_window()
                    check_saved(self, p, (40, 50))
                manager.close()

    def test_session_manager_gone_after_a_move_closes_and_writes_the_move(self):
        manager = self.session_manager()
        p = self.program(env={"SESSION_MANAGER": manager.address})
        manager.expect("ready")
        p.move(*MOVED_TO)
        wait_handled(self.desktop.display, p.main)
        manager.proc.kill()
        manager.proc.wait()
        # Closed as its close box closes it, not ended by libICE's exit().
        self.assertEqual(p.wait_exit(30), 0, p.log())
        self.assertNotIn("ICE default IO error handler", p.log())
        check_saved(self, p)


if __name__ == "__main__":
    e2e.main()
