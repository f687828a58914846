#!/usr/bin/python3
"""The program on a desktop with a window manager (openbox on Xvfb, trayer as notification area):
the frame counts when a stored position is pulled onto the screen and is written back so; a fresh
start puts the frame at the top left; minimising through the window manager leaves only the tray
icon and the tray brings back the windows that were shown; the secondary windows are transient
for the main window, centred by their frames, and a message wider than the screen keeps its left
edge on it; SIGTERM and SIGHUP after a move write the moved position. Without a display the
program says so in one line and exits with status 1.

Usage: test_desktop.py PROGRAM [unittest options]; QUORVALE_SHOTS=DIR keeps the screenshots."""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import options, procs  # noqa: E402
from Xlib import X, display  # noqa: E402
from harness.desktop import Desktop  # noqa: E402
from harness.program import BACKGROUND, Program  # noqa: E402

PROGRAM = None
SHOTS = os.environ.get("QUORVALE_SHOTS")
INT_MAX = 2**31 - 1

ABOUT = "About Quorvale"
DISPLAY_WINDOW = "Quorvale"


class FrameMoves:
    """Every map and move of the root's children (the window manager's frames), as the X server
    reports them to a connection of its own."""

    def __init__(self, display_name):
        self.d = display.Display(display_name)
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()
        self.events = []

    def close(self):
        self.d.close()

    def frame_of(self, client):
        w = self.d.create_resource_object("window", client)
        while True:
            parent = w.query_tree().parent
            if parent == self.root:
                return w.id
            w = parent

    def positions_after_map(self, client):
        """The frame's (x, y) at its first map and at every move after it."""
        self.d.sync()
        while self.d.pending_events():
            ev = self.d.next_event()
            if ev.type in (X.MapNotify, X.ConfigureNotify) and ev.event == self.root:
                self.events.append(ev)
        frame = self.frame_of(client)
        positions, x, y, mapped = [], None, None, False
        for ev in self.events:
            if ev.window.id != frame:
                continue
            if ev.type == X.ConfigureNotify:
                x, y = ev.x, ev.y
            if ev.type == X.MapNotify:
                mapped = True
            if mapped and (not positions or positions[-1] != (x, y)):
                positions.append((x, y))
        return positions


class DesktopCase(unittest.TestCase):
    """One openbox desktop for the class; each test runs the program anew."""

    @classmethod
    def setUpClass(cls):
        procs.require("Xvfb", "openbox", "trayer", "xdotool")
        cls.desktop = Desktop(tray=True, wm="openbox", dbus=False).start()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def program(self, record=None):
        p = Program(PROGRAM, self.desktop, options_record=record)
        self.addCleanup(p.close)
        p.start()
        return p

    def wait(self, condition, timeout, what):
        return procs.wait_until(condition, timeout, what)

    def shot(self, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            self.desktop.screenshot(os.path.join(SHOTS, name))

    def outer(self, w):
        return self.desktop.x.outer_geometry(w)

    def framed(self, w):
        """The window's outer geometry once the window manager has framed it."""
        return self.wait(lambda: self.desktop.x.frame_extents(w) and self.outer(w), 30,
                         "a frame around window %d" % w)

    def wait_outer_at(self, w, x, y):
        self.wait(lambda: self.outer(w)[:2] == (x, y), 30,
                  "window %d's frame at %d,%d (it is at %s)" % (w, x, y, self.outer(w)[:2]))

    def window(self, p, name):
        """The program's viewable window titled exactly name, other than the main window."""
        x = self.desktop.x
        return self.wait(lambda: next((w for w in x.find(pid=p.pid, name=name, override=False)
                                       if w != p.main), None), 30, "the window %r" % name)

    def workarea(self):
        value = self.desktop.x.prop(self.desktop.x.root, "_NET_WORKAREA")
        return tuple(int(v) for v in value[:4])

    def open_about(self, p):
        """About is the options menu's last item; the menu opens at a right click on the
        window's background."""
        x, inp = self.desktop.x, self.desktop.input
        before = set(x.find(pid=p.pid, override=True))
        inp.click(p.main, *BACKGROUND, button=3)
        menu = self.wait(lambda: next(iter(set(x.find(pid=p.pid, override=True)) - before), None),
                         30, "the options menu")
        mx, my, width, height = x.geometry(menu)
        inp.click(None, mx + width // 2, my + height - 8)
        return self.window(p, ABOUT)


class TestFrame(DesktopCase):
    def test_stored_position_off_screen_ends_with_the_frame_on_the_edges(self):
        x = self.desktop.x
        # Stored position, whether it is off the right and the bottom edge, Always on top.
        for left, top, off_right, off_bottom, on_top in ((2000, 2000, True, True, 1),
                                                         (INT_MAX, INT_MAX, True, True, 1),
                                                         (INT_MAX - 139, 700, True, False, 1),
                                                         (500, 720, False, True, 0)):
            with self.subTest(left=left, top=top, on_top=on_top):
                moves = FrameMoves(self.desktop.display)
                self.addCleanup(moves.close)
                p = self.program(options.Record(Left=left, Top=top, OnTop=on_top,
                                                SoundKind=options.ALARMS["long"]))
                fx, fy, width, height = self.framed(p.main)
                # The frame openbox gives on Xvfb is 1, 1, 20, 1 pixels.
                self.assertGreater(height, x.geometry(p.main)[3], "the frame has no title bar")
                expected = (x.width - width if off_right else left,
                            x.height - height if off_bottom else top)
                self.wait_outer_at(p.main, *expected)
                # Shown there at once: the window never appeared anywhere else.
                self.assertEqual(moves.positions_after_map(p.main), [expected])
                if (left, top) == (2000, 2000):
                    self.shot("frame-bottom-right.png")
                p.close_window()
                saved = p.options()
                self.assertEqual((saved.Left, saved.Top), expected, "the position written back")
                p.close()

    def test_fresh_start_puts_the_frame_at_the_top_left(self):
        p = self.program()
        left, top = self.framed(p.main)[:2]
        self.assertEqual((left, top), (0, 0))
        # Not moved later either: the first frame was right.
        self.assertEqual(self.outer(p.main)[:2], (0, 0))
        self.shot("frame-fresh-start.png")
        p.close_window()
        self.assertEqual((p.options().Left, p.options().Top), (0, 0))


class TestSignals(DesktopCase):
    def test_signal_after_a_move_writes_the_moved_position(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                p = self.program()
                start = self.framed(p.main)[:2]
                self.desktop.input.move_window(p.main, 300, 200)
                self.wait(lambda: self.outer(p.main)[:2] != start, 30, "the window to move")
                left, top = self.outer(p.main)[:2]
                # At once: the program must take in the move before it saves.
                p.kill(sig)
                self.assertEqual(p.wait_exit(60), 0, "the exit status after %s\n%s" %
                                 (sig.name, p.log()))
                saved = p.options()
                self.assertEqual((saved.Left, saved.Top), (left, top))
                p.close()


class TestSecondaryWindows(DesktopCase):
    def test_about_is_transient_for_the_main_window_and_centred_by_its_frame(self):
        x = self.desktop.x
        p = self.program()
        self.framed(p.main)
        moves = FrameMoves(self.desktop.display)
        self.addCleanup(moves.close)
        about = self.open_about(p)
        self.assertEqual(x.transient_for(about), p.main, "WM_TRANSIENT_FOR of the About window")
        # A dialog of the main window, which taskbars leave out.
        self.assertEqual(x.kind_of(about), "dialog")
        self.assertEqual(x.kind_of(p.main), "normal")
        self.assertNotIn("modal", x.net_state(about))
        ax, ay, aw, ah = self.framed(about)
        wx, wy, ww, wh = self.workarea()
        centre = (wx + (ww - aw) // 2, wy + (wh - ah) // 2)
        self.wait_outer_at(about, *centre)
        self.assertEqual(moves.positions_after_map(about), [centre])
        self.shot("about-transient.png")
        # The main window still takes input while the About window is open.
        idle = p.pause_button()
        p.type_time(0, 3)
        p.click_start()
        self.wait(lambda: p.pause_button() != idle, 30, "the countdown to start")
        p.close_window()

    def test_message_wider_than_the_screen_keeps_its_left_edge_on_it(self):
        x = self.desktop.x
        p = self.program(options.Record(UserMessageOn=1, MessageText=b"W" * 99, OnTop=1,
                                        SoundKind=options.ALARMS["none"]))
        self.framed(p.main)
        p.type_time(0, 1)
        p.click_start()
        shown = self.window(p, DISPLAY_WINDOW)
        self.assertEqual(x.transient_for(shown), p.main, "WM_TRANSIENT_FOR of the message")
        left, top, width, height = self.framed(shown)
        self.assertGreater(width, x.width, "the message is not wider than the screen")
        self.assertEqual(left, self.workarea()[0], "the message's left edge")
        self.shot("message-wider-than-screen.png")
        p.close_window()

    def test_minimise_leaves_the_tray_icon_and_the_tray_restores_what_was_shown(self):
        x, inp = self.desktop.x, self.desktop.input
        p = self.program(options.Record(OnTop=1))
        self.framed(p.main)
        self.wait(lambda: "above" in x.net_state(p.main), 30, "the window kept above at start")
        about = self.open_about(p)
        self.framed(about)
        inp.minimize(p.main)
        self.wait(lambda: not x.find(pid=p.pid, override=False), 30,
                  "every window of the program to go")
        icon = x.tray_icon("quorvale")
        self.assertIsNotNone(icon, "the tray icon after minimising")
        self.shot("minimised-to-tray.png")

        _, ix, iy, iw, ih = icon
        inp.click(None, ix + iw // 2, iy + ih // 2)
        self.wait(lambda: x.viewable(p.main) and x.viewable(about), 30,
                  "the main and About windows to come back")
        self.assertEqual(sorted(x.find(pid=p.pid, override=False)), sorted([p.main, about]),
                         "the windows after restoring: only those that were shown")
        self.assertNotIn("hidden", x.net_state(p.main))
        self.wait(lambda: "above" in x.net_state(p.main), 30,
                  "the window manager to keep the restored window above again")
        self.shot("restored-from-tray.png")
        p.close_window()


class TestNoDisplay(unittest.TestCase):
    def test_one_line_and_status_1(self):
        base = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        scratch = procs.Scratch("quorvale-nodisplay-")
        self.addCleanup(scratch.remove)
        base.update(XDG_RUNTIME_DIR=scratch.runtime, HOME=scratch.home)
        for name, extra in (("no DISPLAY", {}),
                            ("DISPLAY without a server", {"DISPLAY": ":65000"}),
                            ("xcb chosen, no DISPLAY", {"QT_QPA_PLATFORM": "xcb"})):
            with self.subTest(name):
                done = subprocess.run([PROGRAM], env=dict(base, **extra), cwd=scratch.path,
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 1, done.stderr)
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith("quorvale: "), lines[0])
                self.assertIn("display", lines[0])
                print("%s: %s" % (name, lines[0]))
                self.assertFalse(os.path.exists(os.path.join(scratch.path, "options.qv")))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    PROGRAM = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
