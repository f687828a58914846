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
import signal
import sys
import time
import xml.etree.ElementTree as ElementTree

import dbus
import psutil

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import e2e, measure, options, procs, program, sni  # noqa: E402
from harness.windows import settle, wait_handled  # noqa: E402

# How long the program may wait for a notification area, and a margin for a busy machine.
AREA_WAIT = 8
# How long the program may take to answer a ping or to dock its icon with a StatusNotifier
# watcher that never answers.
SILENT_WATCHER_WAIT = 15
ENGLISH = ["Restore", "About Quorvale", "Exit"]
RUSSIAN = ["Восстановить", "О программе", "Выход"]
STOP_BUTTON = (116, 32)
INT_MIN, INT_MAX = -2 ** 31, 2 ** 31 - 1

# Every method (with what it takes and gives) and signal of the two interfaces, as hosts call
# and hear them.
METHODS = {
    sni.ITEM: {"Activate": ("ii", ""), "SecondaryActivate": ("ii", ""),
               "ContextMenu": ("ii", ""), "Scroll": ("is", "")},
    sni.MENU: {"GetLayout": ("iias", "u(ia{sv}av)"), "GetGroupProperties": ("aias", "a(ia{sv})"),
               "GetProperty": ("is", "v"), "Event": ("isvu", ""), "EventGroup": ("a(isvu)", "ai"),
               "AboutToShow": ("i", "b"), "AboutToShowGroup": ("ai", "aiai")},
}
SIGNALS = {
    sni.ITEM: {"NewTitle": "", "NewIcon": "", "NewAttentionIcon": "", "NewOverlayIcon": "",
               "NewToolTip": "", "NewStatus": "s", "XAyatanaNewLabel": "ss"},
    sni.MENU: {"ItemsPropertiesUpdated": "a(ia{sv})a(ias)", "LayoutUpdated": "ui",
               "ItemActivationRequested": "iu"},
}
PROPERTIES = {
    sni.ITEM: {"Category", "Id", "Title", "Status", "WindowId", "IconName", "IconPixmap",
               "OverlayIconName", "OverlayIconPixmap", "AttentionIconName",
               "AttentionIconPixmap", "AttentionMovieName", "ToolTip", "ItemIsMenu", "Menu"},
    sni.MENU: {"Version", "TextDirection", "Status", "IconThemePath"},
}


def interfaces(bus, service, path):
    """{interface: (methods {name: (in, out)}, signals {name: signature}, property names)} of an
    object, from its introspection."""
    xml = bus.call_blocking(service, path, "org.freedesktop.DBus.Introspectable", "Introspect",
                            "", ())
    found = {}
    for interface in ElementTree.fromstring(str(xml)).iter("interface"):
        methods, signals = {}, {}
        for method in interface.iter("method"):
            args = method.findall("arg")
            methods[method.get("name")] = (
                "".join(a.get("type") for a in args if a.get("direction", "in") == "in"),
                "".join(a.get("type") for a in args if a.get("direction") == "out"))
        for sig in interface.iter("signal"):
            signals[sig.get("name")] = "".join(a.get("type") for a in sig.iter("arg"))
        found[interface.get("name")] = (methods, signals,
                                        {p.get("name") for p in interface.iter("property")})
    return found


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
        # Trays size an icon from its size hints: it is square at the height of the tray's row,
        # never the pixel wide slot a window without hints gets, and its picture is drawn.
        self.assertEqual(icon_w, icon_h, "the icon's slot is not square")
        self.assertGreaterEqual(icon_h, 16, "the icon's slot")
        self.wait(lambda: x.drawn(icon), 30, "the icon's picture drawn")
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

    def silent_watcher(self):
        """A StatusNotifier watcher that owns its name and never answers, as a stalled panel."""
        proc, _ = sni.start_watcher(self.desktop, name="silent-watcher")
        os.kill(proc.pid, signal.SIGSTOP)

        def release():
            os.kill(proc.pid, signal.SIGCONT)
            self.desktop.group.stop(proc)
        self.addCleanup(release)
        return proc

    def test_silent_watcher_leaves_the_icon_in_the_xembed_tray(self):
        """The program answers the X server all along, and its icon docks in the XEmbed tray
        while the watcher is still silent."""
        watcher = self.silent_watcher()
        started = time.monotonic()
        p = self.program(sounds=False)
        shown = time.monotonic() - started
        # A call to the watcher that waits for its answer would hold the program for D-Bus's
        # 25 s: these waits are generous for a busy machine and still well inside that.
        deadline = time.monotonic() + SILENT_WATCHER_WAIT
        while self.desktop.x.tray_icon(self.window_class) is None:
            self.assertLess(time.monotonic(), deadline,
                            "no XEmbed icon while the watcher was silent")
            wait_handled(self.desktop.display, p.main, SILENT_WATCHER_WAIT)
            settle(0.2)
        docked = time.monotonic() - started
        wait_handled(self.desktop.display, p.main, SILENT_WATCHER_WAIT)
        self.assertEqual(psutil.Process(watcher.pid).status(), psutil.STATUS_STOPPED,
                         "the watcher answered meanwhile")
        print("with a watcher that never answers: window after %.2f s, XEmbed icon after %.2f s,"
              " pings answered meanwhile" % (shown, docked))
        self.assertFalse(p.ended())
        icon, *_, cx, cy = self.icon()
        self.desktop.input.click(None, cx, cy, button=3)
        menu = self.wait(lambda: self.menu(icon), 30, "the menu of the XEmbed icon")
        self.exit_from_menu(p, menu)
        print("PASS: the window came and the icon docked in the XEmbed tray")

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


class TestTrayAndWatcher(e2e.DesktopCase):
    """A panel that is both an XEmbed tray and a StatusNotifier watcher, as Xfce's, under a
    window manager."""

    tray = True
    wm = "openbox"

    def icon_centre(self):
        _, x, y, width, height = self.desktop.x.wait_tray_icon(self.window_class, 60)
        return x + width // 2, y + height // 2

    def test_watcher_gone_for_good_the_xembed_tray_takes_the_icon(self):
        watcher, _ = sni.start_watcher(self.desktop)
        self.addCleanup(self.desktop.group.stop, watcher)
        client = sni.Client(self.desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        self.addCleanup(client.close)
        p = self.program(sounds=False)
        self.wait(lambda: client.of_process(p.pid), 15, "the program's item at the watcher")
        self.assertIsNone(self.desktop.x.tray_icon(self.window_class),
                          "an XEmbed icon beside the item")
        x = self.desktop.x
        self.desktop.input.minimize(p.main)
        self.wait(lambda: not x.viewable(p.main), 15, "the main window to go to the tray")
        self.desktop.group.stop(watcher)
        cx, cy = self.icon_centre()
        self.assertFalse(x.viewable(p.main), "the window came back with a tray to go to")
        self.desktop.input.click(None, cx, cy)
        self.wait(lambda: x.viewable(p.main), 15, "a click on the XEmbed icon to restore")
        print("PASS: with the watcher gone, the XEmbed icon brought the window back")
        p.close_window()

    def test_tray_gone_and_back_with_the_window_in_it(self):
        """Minimised into the XEmbed tray: a tray gone for good gives the window back, and a
        new tray takes the icon again."""
        desk, x = self.desktop, self.desktop.x
        p = self.program(sounds=False)
        self.icon_centre()
        desk.input.minimize(p.main)
        self.wait(lambda: not x.viewable(p.main), 15, "the main window to go to the tray")
        desk.stop_tray()
        self.wait(lambda: x.viewable(p.main), 30, "the window back with the tray gone")
        self.assertEqual([w for w in x.by_instance(self.window_class) if w != p.main], [],
                         "a window of the program shown beside the main window")
        desk.start_tray()
        cx, cy = self.icon_centre()
        desk.input.minimize(p.main)
        self.wait(lambda: not x.viewable(p.main), 15, "the main window to go to the new tray")
        desk.input.click(None, cx, cy)
        self.wait(lambda: x.viewable(p.main), 15, "a click on the icon in the new tray")
        print("PASS: the tray gone, the window came back; a new tray took the icon again")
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
        return self.wait(lambda: self.client.of_process(p.pid), timeout,
                         "the program's item at the watcher")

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
        print("icon pictures:", item.icon_sizes())
        self.assertEqual(sorted(item.icon_sizes()), [(16, 16), (22, 22), (24, 24), (32, 32),
                                                     (48, 48)], "the item's picture sizes")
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

    def test_every_method_and_signal_exported_and_none_skipped(self):
        p = self.program(sounds=False)
        item = self.item(p)
        for path, interface in ((item.path, sni.ITEM), (item.menu_path(), sni.MENU)):
            methods, signals, properties = interfaces(self.client.bus, item.service,
                                                      path)[interface]
            for name, signature in METHODS[interface].items():
                self.assertEqual(methods.get(name), signature, "%s.%s" % (interface, name))
            for name, signature in SIGNALS[interface].items():
                self.assertEqual(signals.get(name), signature, "%s.%s" % (interface, name))
            self.assertLessEqual(PROPERTIES[interface], properties, interface)
        p.close_window()
        self.assertNotRegex(p.log(), r"QDBus|Skipped|Unregistered",
                            "QtDBus warned at start: %s" % p.log())
        print("PASS: every method, signal and property exported; QtDBus said nothing")

    def about_window(self, p):
        return self.desktop.x.find(pid=p.pid, name="About Quorvale")

    def test_each_method_over_the_bus(self):
        """Each method called as a host calls it, with its effect on the program."""
        p = self.program(sounds=False)
        item = self.item(p)
        menu = item.menu().obj
        # Ids are there before the host has read the layout: the labels of the first few.
        listed = menu.GetGroupProperties(dbus.Array(range(1, 8), signature="i"),
                                         dbus.Array(["label"], signature="s"),
                                         dbus_interface=sni.MENU)
        ids = {sni.plain_label(str(props["label"])): int(i) for i, props in listed}
        self.assertLessEqual(set(ENGLISH), set(ids), "labels before any GetLayout: %r" % ids)

        # AboutToShow, then EventGroup's "clicked" on About, as Xfce's panel presses it.
        self.assertFalse(menu.AboutToShow(dbus.Int32(0), dbus_interface=sni.MENU))
        updates, errors = menu.AboutToShowGroup(dbus.Array([0, ids["Exit"], 424242],
                                                           signature="i"),
                                                dbus_interface=sni.MENU)
        self.assertEqual((list(updates), list(errors)), ([], [424242]))
        now = dbus.UInt32(0)
        errors = menu.EventGroup(dbus.Array([(dbus.Int32(0), "opened", dbus.Int32(0), now),
                                             (dbus.Int32(ids["About Quorvale"]), "clicked",
                                              dbus.Int32(0), now),
                                             (dbus.Int32(0), "closed", dbus.Int32(0), now)],
                                            signature="(isvu)"), dbus_interface=sni.MENU)
        self.assertEqual(list(errors), [])
        self.wait(lambda: self.about_window(p), 15, "the About window after EventGroup")
        self.desktop.x.close(self.about_window(p)[0])
        self.wait(lambda: not self.about_window(p), 15, "the About window to close")

        revision, (root, props, children) = menu.GetLayout(
            dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"), dbus_interface=sni.MENU)
        self.assertEqual([sni.plain_label(str(c[1]["label"])) for c in children], ENGLISH)
        self.assertEqual(str(menu.GetProperty(dbus.Int32(ids["Exit"]), "label",
                                              dbus_interface=sni.MENU)), "Exit")
        menu_props = menu.GetAll(sni.MENU, dbus_interface=sni.PROPERTIES)
        self.assertEqual((int(menu_props["Version"]), str(menu_props["Status"])), (3, "normal"))

        # The item's own calls: the wheel and the middle button do nothing, Activate restores.
        item.obj.Scroll(dbus.Int32(1), "vertical", dbus_interface=sni.ITEM)
        item.obj.SecondaryActivate(dbus.Int32(0), dbus.Int32(0), dbus_interface=sni.ITEM)
        self.assertTrue(self.desktop.x.viewable(p.main))

        # Event's "clicked" on Restore, then EventGroup's on Exit: the program saves and ends.
        menu.Event(dbus.Int32(ids["Restore"]), "clicked", dbus.Int32(0, variant_level=1), now,
                   dbus_interface=sni.MENU, signature="isvu")
        p.move(250, 140)
        menu.EventGroup(dbus.Array([(dbus.Int32(ids["Exit"]), "clicked", dbus.Int32(0), now)],
                                   signature="(isvu)"), dbus_interface=sni.MENU)
        self.assertEqual(p.wait_exit(15), 0, "the program's exit status after EventGroup's Exit")
        record = p.options()
        self.assertEqual((record.Left, record.Top), (250, 140), "the moved place not saved")
        print("PASS: every method answered over the bus; About and Exit through EventGroup")

    def test_hostile_calls_answered_by_the_protocol(self):
        """Odd and oversized calls get an answer or an error, quickly and cheaply, while a
        countdown runs to its end."""
        p = self.program(sounds=False)
        menu = self.item(p).menu()
        obj = menu.obj
        ids = dict((label, i) for i, label in menu.entries())
        exit_id = ids["Exit"]
        many = dbus.Array([exit_id] * 1000000, signature="i")

        def call(method, *args):
            return obj.get_dbus_method(method, sni.MENU)(
                *args, signature=METHODS[sni.MENU][method][0], timeout=20)

        def names(*n):
            return dbus.Array(n, signature="s")

        table = [
            ("a property at its default", lambda: call("GetProperty", dbus.Int32(exit_id),
                                                        "enabled"), True),
            ("the default of toggle-state", lambda: call("GetProperty", dbus.Int32(exit_id),
                                                          "toggle-state"), -1),
            ("the root's label", lambda: call("GetProperty", dbus.Int32(0), "label"), ""),
            ("an unknown property", lambda: call("GetProperty", dbus.Int32(exit_id), "colour"),
             "InvalidArgs"),
            ("an unknown entry", lambda: call("GetProperty", dbus.Int32(424242), "label"),
             "InvalidArgs"),
            ("depth INT_MIN", lambda: len(call("GetLayout", dbus.Int32(0), dbus.Int32(INT_MIN),
                                               names())[1][2]), 3),
            ("depth INT_MAX", lambda: len(call("GetLayout", dbus.Int32(0), dbus.Int32(INT_MAX),
                                               names("label"))[1][2]), 3),
            ("the layout below an unknown entry",
             lambda: call("GetLayout", dbus.Int32(INT_MIN), dbus.Int32(-1), names()),
             "InvalidArgs"),
            ("a million ids", lambda: call("GetGroupProperties", many, names()),
             "LimitsExceeded"),
            ("one id a thousand times",
             lambda: len(call("GetGroupProperties", dbus.Array([exit_id] * 1000, signature="i"),
                              names("label"))), 1),
            ("a million ids to show", lambda: call("AboutToShowGroup", many), "LimitsExceeded"),
            ("a thousand unknown events",
             lambda: call("EventGroup", dbus.Array([(dbus.Int32(-5), "clicked", dbus.Int32(0),
                                                     dbus.UInt32(0))] * 1000,
                                                   signature="(isvu)")), "InvalidArgs"),
            ("an event on an unknown entry",
             lambda: call("Event", dbus.Int32(INT_MAX), "clicked", dbus.Int32(0),
                          dbus.UInt32(0)), "InvalidArgs"),
            ("a hover on Exit", lambda: call("Event", dbus.Int32(exit_id), "hovered",
                                             dbus.Int32(0), dbus.UInt32(0)), None),
        ]
        rss_before = measure.rss_kb(p.pid)
        icons = len(self.signals("NewIcon"))
        p.type_time(0, 8)
        p.click_start()
        for _ in range(3):
            for name, run, expected in table:
                with self.subTest(name):
                    try:
                        answer = run()
                    except dbus.DBusException as e:
                        answer = e.get_dbus_name().rsplit(".", 1)[-1]
                    self.assertEqual(answer, expected)
        growth = measure.rss_kb(p.pid) - rss_before
        print("resident memory after the calls: %+d kB" % growth)
        if not program.address_sanitized(self.program_path):
            self.assertLess(growth, 20000, "the calls left the program %d kB larger" % growth)
        self.wait(lambda: len(self.signals("NewIcon")) > icons + 3, 30,
                  "the countdown to its end and the flash")
        self.assertTrue(self.desktop.x.viewable(p.main), "the program did not go on")
        p.close_window()
        print("PASS: every odd call answered by the protocol; the countdown went on")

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

    def test_item_dropped_by_the_watcher_registers_again(self):
        """A host that drops the item while the program runs (GNOME's extension, when its first
        reading of the item fails) is given it again, each time, with its menu."""
        p = self.program(sounds=False)
        for _ in range(2):
            entry = self.item(p).service + "/StatusNotifierItem"
            self.client.drop(entry)
            item = self.item(p)
        self.assertEqual(item.menu().labels(), ENGLISH)
        self.assertEqual(len([line for line in sni.logged(self.watcher_log)
                              if line == "registered %s" % entry]), 3,
                         "the item was not registered once at start and once after each drop")
        p.close_window()

    def test_watcher_gone_for_good_the_window_comes_back(self):
        """No XEmbed tray either: a window in the tray of a watcher that went comes back."""
        p = self.program(sounds=False)
        self.item(p)
        x = self.desktop.x
        self.desktop.input.minimize(p.main)
        self.wait(lambda: not x.viewable(p.main), 15, "the main window to go to the tray")
        self.stop_watcher()
        self.wait(lambda: x.viewable(p.main), 30, "the main window back with no tray left")
        print("PASS: the watcher went for good and the window came back")
        p.close_window()

    def test_tooltip_held_while_the_menu_is_open(self):
        p = self.program(sounds=False)
        item = self.item(p)
        menu = item.menu().obj
        p.type_time(0, 30)
        p.click_start()
        counting = re.compile(r"^Quorvale - 0:\d+$")
        self.wait(lambda: counting.match(item.tooltip_text()), 10, "the time left as tooltip")
        menu.Event(dbus.Int32(0), "opened", dbus.Int32(0), dbus.UInt32(0),
                   dbus_interface=sni.MENU, signature="isvu")
        settle(0.5)
        before, held = len(self.signals("NewToolTip")), item.tooltip_text()
        settle(3)
        self.assertEqual(len(self.signals("NewToolTip")), before,
                         "new tooltips sent while the menu was open")
        self.assertEqual(item.tooltip_text(), held)
        menu.Event(dbus.Int32(0), "closed", dbus.Int32(0), dbus.UInt32(0),
                   dbus_interface=sni.MENU, signature="isvu")
        self.wait(lambda: item.tooltip_text() != held, 5, "the tooltip once the menu closed")
        self.wait(lambda: len(self.signals("NewToolTip")) > before, 5,
                  "NewToolTip once the menu closed")
        print("PASS: tooltip held at %r while the menu was open, then %r" %
              (held, item.tooltip_text()))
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

        def dialog():
            return [line for line in box() if " type=dialog " in line]

        lines = self.wait(dialog, AREA_WAIT + 30, "the error box")
        print("    seen:", box())
        self.assertRegex(lines[0], r" type=dialog name=Quorvale$", "not the error box")
        self.assertFalse(self.desktop.x.find(pid=p.pid, name="Quorvale", kinds=("normal",)),
                         "the main window stayed with the error")
        if e2e.SHOTS:
            self.desktop.screenshot(os.path.join(e2e.SHOTS, "no-tray-error.png"))
        self.desktop.x.close(int(lines[0].split()[1]))
        self.assertEqual(p.wait_exit(15), 0)
        self.assertFalse(os.path.exists(p.options_path), "options written without a window")
        print("PASS: no notification area: the error box, then the end")


if __name__ == "__main__":
    e2e.main()
