#!/usr/bin/python3
"""The program on the Wayland desktops Debian users have, each started headless with XWayland:
GNOME Shell with its AppIndicator extension, KDE Plasma, sway. What is checked is what the
compositor and the tray host themselves say: the window at its stored place and above another
window, the tray item's D-Bus menu and Exit through it (the options saved), the time left as
the host shows it, and the window back in front after it went to the tray.

Usage: test_wayland.py PROGRAM [TestGnome|TestPlasma|TestSway ...]; QUORVALE_SHOTS=DIR keeps a
picture of each desktop counting down (wayland-gnome.png, wayland-plasma.png, wayland-sway.png)."""

import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import e2e, gnome, options, procs  # noqa: E402
from harness.gnome import GnomeShell  # noqa: E402
from harness.plasma import Plasma  # noqa: E402
from harness.program import Program  # noqa: E402
from harness.sway import Sway  # noqa: E402

STORED = options.Record(Left=300, Top=200, OnTop=1)
MENU = ["Restore", "About Quorvale", "Exit"]
TIME_LEFT = re.compile(r"^Quorvale - 0:[0-5]\d$")
STOP_BUTTON = (116, 32)
# Generous: compositors with software rendering on a shared two-core machine.
WAIT = 60


class WaylandCase(unittest.TestCase):
    """One compositor session for the class, a program per case."""

    session_class = None
    shot_name = None

    @classmethod
    def setUpClass(cls):
        if e2e.PROGRAM is None:
            raise AssertionError("no program given: the first argument or QUORVALE_PROGRAM")
        cls.session = cls.session_class().start()

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def setUp(self):
        self.programs = []

    def tearDown(self):
        if e2e.failed(self):
            print("--- %s's windows\n%s" % (self.session.name, self.session.describe()),
                  file=sys.stderr)
            print("--- %s's log, its end\n%s" % (self.session.name, self.session.log_tail()),
                  file=sys.stderr)
            for p in self.programs:
                print("--- program output\n" + p.log(), file=sys.stderr)
        for p in reversed(self.programs):
            p.close()

    # --- helpers

    def wait(self, condition, what, timeout=WAIT):
        return procs.wait_until(condition, timeout, what, interval=0.2)

    def start_program(self, record=STORED):
        # No platform chosen: the program itself must pick XWayland on a Wayland session.
        p = Program(e2e.PROGRAM, self.session, options_record=record,
                    env={"QT_QPA_PLATFORM": ""})
        self.programs.append(p)
        p.start(timeout=WAIT)
        self.wait(lambda: self.session.window_of(p.pid, "Quorvale"),
                  "%s to show the main window" % self.session.name)
        return p

    def wait_equal(self, get, expected, what):
        seen = []

        def equal():
            seen[:] = [get()]
            return seen[0] == expected
        try:
            self.wait(equal, what)
        except procs.WaitTimeout:
            self.fail("%s: %r, not %r" % (what, seen[0] if seen else None, expected))

    def other_window(self):
        """Another program's window, focused, stopped at the end of the case."""
        proc, window = self.session.other_window("Other")
        self.addCleanup(self.session.group.stop, proc)
        return window

    def main_window(self, p):
        return self.session.window_of(p.pid, "Quorvale")

    def item(self, p):
        return self.wait(lambda: self.session.items.of_process(p.pid),
                         "the program's item registered with the notification area")

    def wait_in_front(self, p, what):
        """Until the main window is focused and the topmost window, both read from one account
        of the compositor's; a timeout says what that account was at the end."""
        seen = [[]]

        def in_front():
            seen[0] = self.session.windows()
            w = next((w for w in seen[0] if w.pid == p.pid and w.title == "Quorvale"), None)
            top = self.session.topmost(seen[0])
            return w is not None and w.focused and top is not None and top.pid == p.pid
        try:
            self.wait(in_front, what)
        except procs.WaitTimeout as e:
            self.fail("%s; the windows as last read: %s"
                      % (e, self.session.describe(seen[0]).replace("\n", "; ")))

    def count_down(self, p, seconds=40):
        self.session.focus_until(lambda: self.main_window(p), "the main window", WAIT)
        p.type_time(0, seconds)
        before = p.seconds_field()
        p.click_start()
        self.wait(lambda: p.seconds_field() != before, "the countdown to start")

    def shot(self):
        if e2e.SHOTS and self.shot_name:
            path = self.session.screenshot(os.path.join(e2e.SHOTS, self.shot_name))
            print("    picture:", path)

    # --- what the host shows (a desktop overrides these where its host differs)

    def host_menu(self, p, item):
        return item.menu().labels()

    def choose(self, p, item, label):
        item.menu().click(label)

    def time_left(self, p, item):
        """What of the time left the user sees at the icon."""
        return item.tooltip_text()

    def activate(self, p, item):
        item.activate()

    def focus_other(self, other):
        self.session.focus(self.session.titled(other))

    def exit_through_the_host(self, p, item):
        """Exit from the host's menu once it shows the program's entries; the options the
        program then saved, checked whole."""
        self.wait_equal(lambda: self.host_menu(p, item), MENU, "the tray menu's entries")
        os.remove(p.options_path)
        self.choose(p, item, "Exit")
        self.assertEqual(p.wait_exit(WAIT), 0, "the program's exit status after Exit")
        saved = p.options()
        self.assertEqual(saved.problems(), [])
        return saved

    # --- the cases

    def test_stored_position_and_above_another_window(self):
        p = self.start_program()
        other = self.other_window()
        w = self.main_window(p)
        print("    %s\n    %s" % (w, other))
        if self.session.keeps_position:
            self.assertEqual((w.x, w.y), (STORED.Left, STORED.Top),
                             "the main window is not at its stored position")
        else:
            self.assertNotEqual((w.x, w.y), (STORED.Left, STORED.Top),
                                "%s placed the window where it asked after all: the README's "
                                "table must change" % self.session.name)
            print("    %s places an X11 window itself: it is not at its stored position"
                  % self.session.name)
        if self.session.keeps_above:
            self.assertTrue(w.above, "the compositor does not keep the main window above")
            self.assertGreater(w.stack, other.stack,
                               "the main window is below the window focused after it")
        else:
            self.assertLess(w.stack, other.stack,
                            "%s kept the window above after all: the README's table must "
                            "change" % self.session.name)
            print("    %s does not keep an X11 window above a focused floating one"
                  % self.session.name)

    def test_menu_through_the_host_and_exit_saves(self):
        p = self.start_program()
        item = self.item(p)
        self.assertNotEqual(item.menu_path(), "/NO_DBUSMENU", "the item exports no D-Bus menu")
        saved = self.exit_through_the_host(p, item)
        self.assertEqual(saved.OnTop, 1, "the options saved at Exit lost keep-above")
        if self.session.keeps_position:
            self.assertEqual((saved.Left, saved.Top), (STORED.Left, STORED.Top),
                             "the options saved at Exit have another position")

    def test_exit_from_the_tray_saves_where_the_window_was(self):
        if not self.can_minimize():
            self.skipTest("%s cannot minimise a window" % self.session.name)
        p = self.start_program()
        item = self.item(p)
        self.session.minimize(self.main_window(p))
        self.wait(lambda: self.main_window(p) is None,
                  "the main window to leave the screen on minimise")
        saved = self.exit_through_the_host(p, item)
        if self.session.keeps_position:
            self.assertEqual((saved.Left, saved.Top), (STORED.Left, STORED.Top),
                             "Exit from the tray saved another position than the window had")

    def test_time_left_at_the_icon(self):
        p = self.start_program()
        item = self.item(p)
        self.count_down(p)
        shown = self.wait(lambda: TIME_LEFT.match(self.time_left(p, item)) and
                          self.time_left(p, item),
                          "the time left at the icon (it shows %r)" % self.time_left(p, item))
        print("    at the icon: %r" % shown)
        self.shot()

    def test_minimise_then_activate_brings_it_to_the_front(self):
        p = self.start_program()
        item = self.item(p)
        self.other_window()
        before = self.main_window(p)
        if self.can_minimize():
            self.session.minimize(before)
            self.wait(lambda: self.main_window(p) is None,
                      "the main window to leave the screen on minimise")
            self.assertIsNotNone(self.session.items.of_process(p.pid),
                                 "the item went with the window")
            self.focus_other("Other")
        self.activate(p, item)
        if not self.session.activates:
            self.wait(lambda: self.main_window(p).urgent, "%s to mark the window urgent"
                      % self.session.name)
            self.assertFalse(self.main_window(p).focused,
                             "%s focused the window after all: the README's table must change"
                             % self.session.name)
            print("    %s marks an X11 window that asks for the focus urgent, and leaves the "
                  "focus where it is" % self.session.name)
            return
        self.wait_in_front(p, "the main window focused and in front after Activate")
        if self.session.keeps_above:
            self.wait(lambda: self.main_window(p).above, "%s to keep the window above again "
                      "after the tray" % self.session.name)
        if self.session.keeps_position:
            seen = []

            def back_in_place():
                after = self.main_window(p)
                seen[:] = [(after.x, after.y) if after else None]
                return seen[0] == (before.x, before.y)
            try:
                self.wait(back_in_place, "the main window back at its place")
            except procs.WaitTimeout:
                self.fail("the window came back at %s, not at %s"
                          % (seen[0] if seen else None, (before.x, before.y)))

    def can_minimize(self):
        return True


class TestGnome(WaylandCase):
    session_class = GnomeShell
    shot_name = "wayland-gnome.png"

    def panel_item(self, item):
        return self.wait(lambda: self.session.panel_item(item.service),
                         "the item in GNOME Shell's top bar")

    def host_menu(self, p, item):
        key = self.panel_item(item)["key"]
        self.session.open_menu(key)
        return self.session.panel_item(item.service)["menu"]

    def choose(self, p, item, label):
        self.session.choose(self.panel_item(item)["key"], label)

    def time_left(self, p, item):
        return self.panel_item(item)["label"]

    def activate(self, p, item):
        """A double click of the compositor's pointer on the icon in the top bar: with a menu,
        the extension opens the menu on one click and activates the item on two."""
        self.session.click(*self.session.item_place(self.panel_item(item)["key"]), count=2)

    def focus_other(self, other):
        """A click into the other window, as the user's."""
        w = self.session.titled(other)
        self.session.click(w.x + w.width // 2, w.y + w.height // 2)
        self.wait(lambda: self.session.titled(other).focused, "the click to focus %s" % other)

    def test_label_cleared_at_stop(self):
        p = self.start_program()
        item = self.item(p)
        self.count_down(p)
        self.wait(lambda: TIME_LEFT.match(self.time_left(p, item)), "the time left as a label")
        p.desktop.input.click(p.main, *STOP_BUTTON)
        self.wait_equal(lambda: self.time_left(p, item), "", "the label after Stop")

    def test_top_bar_names_the_installed_program(self):
        """With the desktop entry installed, the shell's window tracker finds it for the window
        and the top bar names the program after it."""
        p = self.start_program()
        self.session.focus_until(lambda: self.main_window(p), "the main window", WAIT)
        found = "global.get_window_actors().map(a => a.meta_window).find(w => w.get_pid() " \
                "=== %d && w.get_title() === 'Quorvale')" % p.pid
        app = "imports.gi.Shell.WindowTracker.get_default().get_window_app(%s)" % found
        self.assertEqual(json.loads(self.session.eval(app + ".get_id()")), gnome.DESKTOP_ENTRY)
        self.wait_equal(lambda: json.loads(self.session.eval(
            "imports.ui.main.panel.statusArea.appMenu._label.get_text()")), "Quorvale",
            "the name in the top bar")


class TestPlasma(WaylandCase):
    session_class = Plasma
    shot_name = "wayland-plasma.png"


class TestSway(WaylandCase):
    session_class = Sway
    shot_name = "wayland-sway.png"

    def can_minimize(self):
        # sway has no minimised state: an X11 window's iconify request changes nothing.
        return False


if __name__ == "__main__":
    e2e.main()
