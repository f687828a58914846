#!/usr/bin/python3
"""The program on a real X server with a notification area: the main window at the top left,
the tray icon with its tooltip during a countdown, a left click bringing the program to the
front, the menu at the mouse on a right click, Exit ending the process after it wrote its
options; a crafted options file opening at its clamped position and written back unchanged;
a program started before its XEmbed tray; the window's icon in every size the package installs.

With a StatusNotifier watcher and host instead (harness.sni): the item and its D-Bus menu
(Restore, About Quorvale, Exit, renamed by a language switch), Exit chosen there ending the
program after it saved, Activate restoring, ContextMenu popping up the program's menu, the time
left as tooltip and label during a countdown and the label cleared at Stop and at the end, the
flash announced, a watcher that comes back, a program started before its host; and with no
notification area at all, the error after the wait.

Usage: test_tray.py PROGRAM [unittest options]; QUORVALE_SHOTS=DIR keeps tray-icon.png,
tray-tooltip.png, tray-menu.png and sni-menu.png."""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import e2e, options, procs, sni  # noqa: E402
from harness.windows import settle  # noqa: E402

# How long the program may wait for a notification area, and a margin for a busy machine.
AREA_WAIT = 8
ENGLISH = ["Restore", "About Quorvale", "Exit"]
RUSSIAN = ["Восстановить", "О программе", "Выход"]
STOP_BUTTON = (116, 32)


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
        crafted = options.Record(Top=300, Ticks=1, SoundKind=options.ALARMS["custom"],
                                 RepeatOn=1, Russian=1,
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

    def test_window_icon_in_every_installed_size(self):
        """Docks, task switchers and the dash draw the window's icon from _NET_WM_ICON: each
        size the package installs is there."""
        p = self.program(sounds=False)
        data = list(self.desktop.x.prop(p.main, "_NET_WM_ICON") or [])
        sizes = []
        while len(data) >= 2:
            width, height = data[0], data[1]
            pixels = data[2:2 + width * height]
            self.assertEqual(len(pixels), width * height, "a picture cut short")
            self.assertTrue(any(pixel >> 24 for pixel in pixels), "a transparent picture")
            sizes.append((width, height))
            data = data[2 + width * height:]
        print("_NET_WM_ICON:", sizes)
        self.assertEqual(sorted(sizes), [(16, 16), (32, 32), (48, 48), (256, 256)])
        p.close_window()

    def test_started_before_the_tray(self):
        """Started at login before the panel: the program waits for the tray and runs."""
        desk = self.desktop
        desk.stop_tray()
        p = self.program(start=False)
        p.start(wait=False)
        settle(2)
        self.assertFalse(p.ended(), "the program ended before the tray came: %s" % p.log())
        desk.start_tray()
        p.main = desk.x.wait_main_window(p.pid, AREA_WAIT + 20)
        self.icon()
        print("PASS: started 2 s before trayer, the program runs and its icon docked")
        p.close_window()


class TestStatusNotifier(e2e.DesktopCase):
    """A desktop whose notification area is a StatusNotifier host, as Plasma's, GNOME's
    extension and swaybar are."""

    tray = False
    wm = "openbox"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.watcher = None

    def setUp(self):
        super().setUp()
        if self.watcher is None or not self.watcher.alive():
            self.start_watcher()
        self.client = sni.Client(self.desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        self.addCleanup(self.client.close)

    def start_watcher(self):
        type(self).watcher, type(self).watcher_log = sni.start_watcher(self.desktop)

    def stop_watcher(self):
        self.desktop.group.stop(self.watcher)
        type(self).watcher = None

    def item(self, p, timeout=15):
        """The program's item, once the watcher has it."""
        prefix = "org.kde.StatusNotifierItem-%d-" % p.pid
        entry = self.wait(lambda: next((e for e in self.client.items() if e.startswith(prefix)),
                                       None), timeout, "the program's item at the watcher")
        return self.client.item(entry)

    def signals(self, name):
        return [line for line in sni.logged(self.watcher_log) if line.split()[0] == name]

    def menu_window(self):
        x = self.desktop.x
        return next((w for w in x.by_instance(self.window_class)
                     if x.window(w).get_attributes().override_redirect), None)

    def test_item_menu_and_exit_through_the_menu(self):
        p = self.program(sounds=False)
        item = self.item(p)
        props = item.props()
        print("item:", {k: str(v) for k, v in props.items() if k not in ("IconPixmap",)})
        self.assertEqual(str(props["Menu"]), "/MenuBar", "the item exports no D-Bus menu")
        self.assertFalse(props["ItemIsMenu"])
        self.assertEqual(str(props["Status"]), "Active")
        self.assertEqual(str(props["Title"]), "Quorvale")
        self.assertEqual(item.tooltip_text(), "Quorvale")
        self.assertEqual(str(props["XAyatanaLabel"]), "")
        self.assertTrue(item.icon_sizes(), "the item has no picture")
        print("icon pictures:", item.icon_sizes())
        menu = item.menu()
        self.assertEqual(menu.labels(), ENGLISH)

        # A host calls ContextMenu where it draws no menu itself: the program's own pops up.
        item.context_menu(500, 300)
        popup = self.wait(self.menu_window, 5, "the program's menu on ContextMenu")
        if e2e.SHOTS:
            self.desktop.screenshot(os.path.join(e2e.SHOTS, "sni-menu.png"))
        self.desktop.input.key("Escape")
        self.wait(lambda: not self.desktop.x.viewable(popup), 5, "the menu to close")

        menu.click("Exit")
        self.assertEqual(p.wait_exit(15), 0, "the program's exit status after Exit")
        self.assertEqual(os.path.getsize(p.options_path), options.SIZE,
                         "no options written at Exit")
        self.wait(lambda: not self.client.items(), 5, "the item to leave the watcher")
        print("PASS: Exit from the D-Bus menu ended the program, which saved its options")

    def test_menu_follows_a_language_switch(self):
        p = self.program(sounds=False)
        menu = self.item(p).menu()
        revision, _ = menu.layout()
        # The options menu at the window's background: Language, then Russian.
        inp = self.desktop.input
        inp.focus(p.main)
        inp.click(p.main, 44, 32, button=3)
        self.wait(self.menu_window, 5, "the options menu")
        inp.key("Down", "Down", "Right")
        settle(0.5)
        inp.key("Down", "Return")
        self.wait(lambda: menu.labels() == RUSSIAN, 10,
                  "the D-Bus menu in Russian (it is %r)" % menu.labels())
        self.assertGreater(menu.layout()[0], revision, "the layout's revision did not change")
        self.assertTrue(self.signals("LayoutUpdated"), "the host was not told of the change")
        print("PASS: after the switch the D-Bus menu reads", menu.labels())
        menu.click("Выход")
        self.assertEqual(p.wait_exit(15), 0)
        self.assertEqual(p.options().Russian, 1, "the language was not saved")

    def test_activate_restores_the_minimised_program(self):
        p = self.program(sounds=False)
        item = self.item(p)
        x = self.desktop.x
        self.desktop.input.minimize(p.main)
        self.wait(lambda: not x.find(pid=p.pid, override=False), 5,
                  "every window of the program to go")
        item.activate(900, 10)
        self.wait(lambda: x.viewable(p.main), 5, "Activate to bring the main window back")
        print("PASS: Activate brought the main window back; focus on %s, main %d" %
              (x.focus(), p.main))
        item.menu().click("Restore")
        self.wait(lambda: x.viewable(p.main), 5, "Restore from the D-Bus menu")
        p.close_window()

    def test_time_left_as_tooltip_and_label(self):
        p = self.program(sounds=False)
        item = self.item(p)
        p.type_time(0, 30)
        p.click_start()
        counting = re.compile(r"^Quorvale - 0:2\d$")
        self.wait(lambda: counting.match(item.tooltip_text()), 10,
                  "the tooltip to carry the time left")
        self.wait(lambda: counting.match(str(item.prop("XAyatanaLabel"))), 5,
                  "the label to carry the time left")
        print("counting: tooltip %r, label %r" % (item.tooltip_text(),
                                                  str(item.prop("XAyatanaLabel"))))
        # The watcher logs a signal as it gets it, which may be after the property reads so.
        self.wait(lambda: any(re.search(r" 'Quorvale - 0:2\d' ", line)
                              for line in self.signals("XAyatanaNewLabel")), 10,
                  "an XAyatanaNewLabel with the time left")
        self.wait(lambda: self.signals("NewToolTip"), 10, "a NewToolTip")
        self.desktop.input.click(p.main, *STOP_BUTTON)
        self.wait(lambda: str(item.prop("XAyatanaLabel")) == "", 5, "Stop to clear the label")
        self.assertEqual(item.tooltip_text(), "Quorvale")
        print("PASS: tooltip and label during the countdown, cleared at Stop")

        # To the end: the label clears and the flash is sent as new icons.
        icons = len(self.signals("NewIcon"))
        p.type_time(0, 2)
        p.click_start()
        self.wait(lambda: str(item.prop("XAyatanaLabel")).startswith("Quorvale - 0:"), 5,
                  "the label during the second countdown")
        self.wait(lambda: len(self.signals("NewIcon")) > icons + 1, 10, "the flash's icons")
        self.wait(lambda: str(item.prop("XAyatanaLabel")) == "", 5,
                  "the label to clear at the end")
        self.assertEqual(item.tooltip_text(), "Quorvale")
        print("PASS: at the end the label cleared; %d new icons so far" %
              (len(self.signals("NewIcon")) - icons))
        p.close_window()

    def test_watcher_restarted(self):
        """A desktop shell that restarts brings a new watcher; the item registers with it."""
        p = self.program(sounds=False)
        self.item(p)
        self.stop_watcher()
        self.start_watcher()
        item = self.item(p)
        self.assertEqual(item.menu().labels(), ENGLISH)
        print("PASS: the item registered again with the new watcher")
        p.close_window()

    def test_started_before_the_host(self):
        self.stop_watcher()
        p = self.program(sounds=False, start=False)
        p.start(wait=False)
        settle(2)
        self.assertFalse(p.ended(), "the program ended before the host came: %s" % p.log())
        self.start_watcher()
        p.main = self.desktop.x.wait_main_window(p.pid, AREA_WAIT + 20)
        self.assertEqual(self.item(p).menu().labels(), ENGLISH)
        print("PASS: started 2 s before the host, the program runs with its item")
        p.close_window()

    def test_no_notification_area_at_all(self):
        """Neither a host nor an XEmbed tray: after its wait, the same error as ever."""
        self.stop_watcher()
        self.watch_windows()
        p = self.program(sounds=False, start=False)
        p.start(wait=False)

        def box():
            return [line for line in self.new_windows() if " pid=%d " % p.pid in line]

        lines = self.wait(box, AREA_WAIT + 30, "the error box")
        print("    seen:", lines)
        self.assertRegex(lines[0], r" type=dialog name=Quorvale$", "not the error box")
        if e2e.SHOTS:
            self.desktop.screenshot(os.path.join(e2e.SHOTS, "no-tray-error.png"))
        self.desktop.x.close(int(lines[0].split()[1]))
        self.assertEqual(p.wait_exit(15), 0)
        self.assertFalse(os.path.exists(p.options_path), "options written without a window")
        print("PASS: no notification area: the error box, then the end")


if __name__ == "__main__":
    e2e.main()
