#!/usr/bin/python3
"""The program on Xfce 4.18 (xfwm4 and xfce4-panel on Xvfb, tests/harness/xfce.py): the window
at its stored place and above another window, the panel's notification area showing the item,
its menu's entries pressed as the panel presses them (EventGroup), the time left in the item's
tooltip, and minimise to the tray and restore through the item.

Usage: test_xfce.py PROGRAM [unittest options]; QUORVALE_SHOTS=DIR keeps xfce.png, the desktop
counting down."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import e2e, options, procs  # noqa: E402
from harness.program import Program  # noqa: E402
from harness.xfce import Xfce  # noqa: E402

STORED = options.Record(Left=300, Top=200, OnTop=1)
MENU = ["Restore", "About Quorvale", "Exit"]
TIME_LEFT = re.compile(r"^Quorvale - 0:[0-5]\d$")
WAIT = 60


class TestXfce(unittest.TestCase):
    desktop_class = Xfce
    panel_log = "xfce4-panel.log"
    shot = "xfce.png"

    @classmethod
    def setUpClass(cls):
        if e2e.PROGRAM is None:
            raise AssertionError("no program given: the first argument or QUORVALE_PROGRAM")
        cls.desktop = cls.desktop_class().start()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def setUp(self):
        self.programs = []

    def tearDown(self):
        if e2e.failed(self):
            print("--- windows\n" + self.desktop.x.describe_all(), file=sys.stderr)
            for p in self.programs:
                print("--- program output\n" + p.log(), file=sys.stderr)
            print("--- %s\n" % self.panel_log + self.desktop.log(self.panel_log),
                  file=sys.stderr)
        for p in reversed(self.programs):
            p.close()

    def wait(self, condition, what, timeout=WAIT):
        return procs.wait_until(condition, timeout, what, interval=0.2)

    def start_program(self, record=STORED):
        p = Program(e2e.PROGRAM, self.desktop, options_record=record)
        self.programs.append(p)
        p.start(timeout=WAIT)
        self.wait(lambda: self.desktop.x.frame_extents(p.main),
                  "the window manager to frame the window")
        return p

    def press(self, menu, label):
        """Chooses the entry as the panel does: one "clicked" event sent with EventGroup."""
        self.assertEqual(menu.click_in_group(label), [])

    def item(self, p):
        return self.wait(lambda: self.desktop.items.of_process(p.pid),
                         "the program's item registered with the panel")

    def menu(self, p):
        menu = self.item(p).menu()
        self.wait(lambda: menu.labels() == MENU, "the menu's entries (%r)" % menu.labels())
        return menu

    def other_window(self):
        proc = self.desktop.group.start(["xmessage", "-name", "Other", "-title", "Other",
                                         "-geometry", "600x400+200+150", "Other"],
                                        env=self.desktop.environ(),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.desktop.group.stop, proc)
        x = self.desktop.x
        other = self.wait(lambda: next(iter(x.find(name="Other", override=False)), None),
                          "the other window")
        self.desktop.input.activate(other)
        return other

    def stacking(self):
        return [int(w) for w in self.desktop.x.prop(self.desktop.x.root,
                                                     "_NET_CLIENT_LIST_STACKING") or []]

    def above_other(self, p, other):
        order = self.stacking()
        return (p.main in order and other in order and
                order.index(p.main) > order.index(other) and
                "above" in self.desktop.x.net_state(p.main))

    def program_windows(self, p):
        return self.desktop.x.find(pid=p.pid, override=False)

    # --- the cases

    def test_stored_position_and_above_another_window(self):
        p = self.start_program()
        self.wait(lambda: p.outer_position() == (STORED.Left, STORED.Top),
                  "the frame at the stored place (it is at %s)" % (p.outer_position(),))
        other = self.other_window()
        self.wait(lambda: self.above_other(p, other), "the main window kept above the other")
        p.close_window()
        self.assertEqual((p.options().Left, p.options().Top), (STORED.Left, STORED.Top))

    def test_menu_entries_pressed_as_the_panel_presses_them(self):
        p = self.start_program()
        menu = self.menu(p)
        self.press(menu, "About Quorvale")
        self.wait(lambda: any(self.desktop.x.name_of(w) == "About Quorvale"
                              for w in self.program_windows(p)), "the About window")
        os.remove(p.options_path)
        self.press(menu, "Exit")
        self.assertEqual(p.wait_exit(WAIT), 0, "the exit status after Exit\n" + p.log())
        saved = p.options()
        self.assertEqual(saved.problems(), [])
        self.assertEqual((saved.Left, saved.Top, saved.OnTop), (STORED.Left, STORED.Top, 1))

    def test_time_left_in_the_tooltip(self):
        p = self.start_program()
        item = self.item(p)
        self.desktop.input.activate(p.main)
        p.type_time(0, 40)
        before = p.seconds_field()
        p.click_start()
        self.wait(lambda: p.seconds_field() != before, "the countdown to start")
        shown = self.wait(lambda: TIME_LEFT.match(item.tooltip_text()) and item.tooltip_text(),
                          "the time left in the tooltip (%r)" % item.tooltip_text())
        print("    tooltip: %r" % shown)
        if e2e.SHOTS:
            self.desktop.screenshot(os.path.join(e2e.SHOTS, self.shot))
        p.close_window()

    def test_minimise_to_the_tray_and_restore(self):
        x, inp = self.desktop.x, self.desktop.input
        p = self.start_program()
        place = p.outer_position()
        menu = self.menu(p)
        item = self.item(p)
        for restore in ("the item's Activate", "the menu's Restore"):
            with self.subTest(restore):
                inp.minimize(p.main)
                self.wait(lambda: not self.program_windows(p), "the windows to go on minimise")
                self.assertIsNotNone(self.desktop.items.of_process(p.pid),
                                     "the item went with the window")
                if restore == "the menu's Restore":
                    self.press(menu, "Restore")
                else:
                    item.activate()
                self.wait(lambda: x.viewable(p.main), "the main window back")
                self.wait(lambda: p.outer_position() == place,
                          "the window back at %s (it is at %s)" % (place, p.outer_position()))
                self.wait(lambda: "above" in x.net_state(p.main), "the window kept above again")
        p.close_window()


if __name__ == "__main__":
    e2e.main()
