#!/usr/bin/python3
"""The program on a real X server with a notification area: the main window at the top left,
the tray icon with its tooltip during a countdown, a left click bringing the program to the
front, the menu at the mouse on a right click, Exit ending the process after it wrote its
options; a crafted options file opening at its clamped position and written back unchanged.

Usage: test_tray.py PROGRAM [unittest options]; QUORVALE_SHOTS=DIR keeps tray-icon.png,
tray-tooltip.png and tray-menu.png."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import e2e, options, procs  # noqa: E402


class TestTray(e2e.DesktopCase):
    tray = True

    def tooltip(self):
        """The program's visible tooltip window, or None."""
        x = self.desktop.x
        return next((w for w in x.by_instance(self.window_class) if x.kind_of(w) == "tooltip"),
                    None)

    def menu(self, icon):
        """The program's visible pop-up menu: a window the window manager would not manage,
        other than the tooltip and the tray icon."""
        x, tooltip = self.desktop.x, self.tooltip()
        for w in x.by_instance(self.window_class):
            if w not in (icon, tooltip) and x.window(w).get_attributes().override_redirect:
                return w
        return None

    def shot(self, name, x, y, width, height):
        if e2e.SHOTS:
            self.desktop.screenshot(os.path.join(e2e.SHOTS, name), crop=(x, y, width, height))

    def exit_from_menu(self, p, menu):
        """Exit is the menu's last item, in either language."""
        x, y, width, height = self.desktop.x.geometry(menu)
        self.desktop.input.click(None, x + width // 2, y + height - 10)
        self.assertEqual(p.wait_exit(60), 0, "the program's exit status after Exit")

    def icon(self):
        icon, x, y, width, height = self.desktop.x.wait_tray_icon(self.window_class, 30)
        return icon, x, y, width, height, x + width // 2, y + height // 2

    def test_icon_tooltip_clicks_menu_and_exit(self):
        desk, x = self.desktop, self.desktop.x
        # In an empty working folder, with no sound server.
        p = self.program(sounds=False)
        mx, my, width, height = x.geometry(p.main)
        self.assertEqual((mx, my), (0, 0), "the main window is not at the top left")
        print("main window %d: %dx%d at %d,%d" % (p.main, width, height, mx, my))

        icon, icon_x, icon_y, icon_w, icon_h, cx, cy = self.icon()
        print("tray icon: %dx%d at %d,%d" % (icon_w, icon_h, icon_x, icon_y))
        self.shot("tray-icon.png", icon_x - 24, 0, desk.width - icon_x + 24, 40)

        # A countdown of 30 seconds, so that the tooltip shows the time left.
        p.type_time(0, 30)
        before = p.seconds_field()
        p.click_start()
        self.wait(lambda: p.seconds_field() != before, 30, "the countdown to start")

        desk.input.move_mouse(cx, cy)
        tip = self.wait(self.tooltip, 30, "a tooltip over the tray icon")
        tip_x, tip_y, tip_w, tip_h = x.geometry(tip)
        print("tooltip: %dx%d at %d,%d" % (tip_w, tip_h, tip_x, tip_y))
        left = min(tip_x, icon_x)
        self.shot("tray-tooltip.png", left - 8, 0, desk.width - left + 8, tip_y + tip_h + 8)
        desk.input.move_mouse(500, 400)
        try:
            self.wait(lambda: self.tooltip() is None, 10, "the tooltip to go")
        except procs.WaitTimeout:
            print("the tooltip stayed after the mouse left the icon")

        # Another client has the focus; a left click on the icon brings the program to the front.
        desk.input.focus(desk.panel)
        desk.input.click(None, cx, cy)
        self.wait(lambda: x.focus() == p.main, 30,
                  "a left click on the icon to activate the main window")

        # Again from another client: a right click activates the last active window and pops
        # up the menu with its top left corner at the mouse, moved left as far as the screen
        # edge needs.
        desk.input.focus(desk.panel)
        desk.input.click(None, cx, cy, button=3)
        menu = self.wait(lambda: self.menu(icon), 30, "a menu on a right click")
        menu_x, menu_y, menu_w, menu_h = x.geometry(menu)
        print("menu: %dx%d at %d,%d, mouse at %d,%d" % (menu_w, menu_h, menu_x, menu_y, cx, cy))
        self.assertEqual(menu_y, cy, "the menu's top is not at the mouse")
        self.assertTrue(menu_x == cx or menu_x + menu_w == desk.width,
                        "menu left %d, mouse at %d" % (menu_x, cx))
        self.wait(lambda: x.focus() == p.main, 30,
                  "the right click to activate the last active window")
        self.shot("tray-menu.png", menu_x - 8, 0, desk.width - menu_x + 8, menu_y + menu_h + 8)

        self.exit_from_menu(p, menu)
        self.assertTrue(os.path.isfile(p.options_path), "no options.qv in the working folder")
        self.assertEqual(os.path.getsize(p.options_path), options.SIZE)
        print("PASS: program ended after Exit and wrote options.qv (372 bytes)")

    def test_crafted_options_clamped_and_written_back(self):
        """A window stored partly off the right edge comes back with its right edge on the
        screen's, and Exit writes back the same record with only that position changed."""
        crafted = options.Record(Top=300, Ticks=1, SoundKind=4, RepeatOn=1, Russian=1,
                                 UserMessageOn=1, MessageText="Чай готов".encode("cp1251"),
                                 SoundFile="/srv/звуки/gong.flac".encode("utf-8"))
        width = self.desktop.width
        p = self.program(options_record=crafted.replace(Left=width - 20), sounds=False)
        self.assertEqual(p.position(), (width - 138, 300), "crafted file: window elsewhere")
        icon, *_, cx, cy = self.icon()
        self.desktop.input.click(None, cx, cy, button=3)
        menu = self.wait(lambda: self.menu(icon), 30, "a menu on a right click")
        self.exit_from_menu(p, menu)
        with open(p.options_path, "rb") as f:
            self.assertEqual(f.read(), crafted.replace(Left=width - 138).pack(),
                             "the record written back differs from the one read")
        print("PASS: a crafted options file opens at its clamped position and is written back"
              " unchanged")


if __name__ == "__main__":
    e2e.main()
