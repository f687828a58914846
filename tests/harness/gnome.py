"""GNOME Shell, headless on Wayland with XWayland, its AppIndicator extension enabled: the
system-bus services it asks for are python3-dbusmock's templates on a private system bus, its
session bus is private, and its org.gnome.Shell.Eval interface (unsafe mode) says what it shows."""

import json
import os
import shutil
import subprocess

import dbus

from . import procs, wayland

EXTENSION = "ubuntu-appindicators@ubuntu.com"
DESKTOP_ENTRY = "org.quorvale.Quorvale.desktop"
INSTALL = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                       "install")
SYSTEM_SERVICES = (("logind", "org.freedesktop.login1"), ("upower", "org.freedesktop.UPower"),
                   ("networkmanager", "org.freedesktop.NetworkManager"))

# Every window the shell manages, in stacking order from the bottom.
WINDOWS_JS = """
(function () {
    const wins = global.display.sort_windows_by_stacking(
        global.get_window_actors().map(a => a.meta_window));
    const focus = global.display.focus_window;
    return JSON.stringify(wins.map((w, i) => {
        const r = w.get_frame_rect();
        return {title: w.get_title() || '', pid: w.get_pid(), x: r.x, y: r.y,
                width: r.width, height: r.height, above: w.is_above(),
                focused: w === focus, minimized: w.minimized, stack: i,
                x11: w.get_client_type() === 1};
    }));
})()
"""

# The AppIndicator extension's items in the top bar: their label and their menu's entries.
ITEMS_JS = """
(function () {
    const Main = imports.ui.main;
    return JSON.stringify(Object.keys(Main.panel.statusArea)
        .filter(k => k.startsWith('appindicator-') && Main.panel.statusArea[k])
        .map(k => {
            const b = Main.panel.statusArea[k];
            const ind = b._indicator;
            return {key: k, bus: ind ? ind.busName : '', visible: b.visible,
                    label: b._label ? b._label.get_text() : '',
                    menu: b.menu._getMenuItems().filter(m => m.label && m.visible)
                        .map(m => m.label.get_text())};
        }));
})()
"""


class GnomeShell(wayland.Session):
    name = "GNOME Shell"
    log_name = "gnome-shell.log"

    def _start_compositor(self):
        procs.require("gnome-shell", "dbus-daemon", "Xwayland", "xmessage")
        group, scratch = self.group, self.scratch
        _, system = wayland.start_bus(group, scratch, "system")
        system_bus = wayland.connect(system)
        try:
            for template, service in SYSTEM_SERVICES:
                group.start(["/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                             template], env=self.environ(DBUS_SYSTEM_BUS_ADDRESS=system),
                            stdout=scratch.file("dbusmock-%s.log" % template),
                            stderr=subprocess.STDOUT, name="dbusmock " + template)
            for template, service in SYSTEM_SERVICES:
                procs.wait_until(lambda: wayland.name_owned(system_bus, service), self.timeout,
                                 "the %s service of python3-dbusmock" % template)
        finally:
            system_bus.close()
        _, session = wayland.start_bus(group, scratch, "session", env=self.environ())
        self.env.update(DBUS_SESSION_BUS_ADDRESS=session, DBUS_SYSTEM_BUS_ADDRESS=system)
        # The program's desktop entry, as the package installs it, with a command of its name
        # on the shell's PATH: GLib leaves out an entry whose command it cannot find.
        apps = os.path.join(self.env["HOME"], ".local", "share", "applications")
        os.makedirs(apps)
        shutil.copy(os.path.join(INSTALL, DESKTOP_ENTRY), apps)
        commands = scratch.mkdir("bin")
        with open(os.path.join(commands, "quorvale"), "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(os.path.join(commands, "quorvale"), 0o755)
        self.shell = group.start(
            ["gnome-shell", "--headless", "--virtual-monitor", "1280x800", "--unsafe-mode"],
            env=self.environ(PATH=commands + os.pathsep + os.environ.get("PATH", ""),
                             XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="GNOME",
                             GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1"),
            stdout=scratch.file("gnome-shell.log"), stderr=subprocess.STDOUT)
        self.bus = wayland.connect(session)
        procs.wait_until(self._answers, self.timeout, "GNOME Shell to answer on its bus")
        procs.wait_until(lambda: self.eval("!Main.layoutManager._startingUp") == "true",
                         self.timeout, "GNOME Shell to finish starting")
        self.eval("Main.overview.hide()")
        self.eval("Main.extensionManager.enableExtension('%s')" % EXTENSION)
        procs.wait_until(lambda: self.eval(
            "Main.extensionManager.lookup('%s')?.state" % EXTENSION) == "1", self.timeout,
            "the AppIndicator extension to be enabled")
        # XWayland and its display: the shell's own settings, as a program it starts gets them.
        for name in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"):
            value = json.loads(self.eval("imports.gi.GLib.getenv('%s')" % name) or "null")
            if value:
                self.env[name] = value
        # A program with a runtime folder of its own still finds the compositor.
        self.env["WAYLAND_DISPLAY"] = os.path.join(self.scratch.runtime,
                                                   self.env.get("WAYLAND_DISPLAY", "wayland-0"))
        # The banner that says the session runs as root would cover the windows in pictures.
        self.eval("imports.ui.main.messageTray.getSources().forEach(s => s.destroy())")
        if "DISPLAY" not in self.env:
            raise AssertionError("GNOME Shell has no XWayland display; see %s" % scratch.path)

    def _answers(self):
        self._alive(self.shell, "gnome-shell")
        try:
            return self.eval("1") == "1"
        except dbus.DBusException:
            return False

    def eval(self, js):
        """The JavaScript's result as the shell gives it (JSON text); AssertionError when it
        throws."""
        shell = self.bus.get_object("org.gnome.Shell", "/org/gnome/Shell", introspect=False)
        ok, result = shell.Eval(js, dbus_interface="org.gnome.Shell", timeout=60)
        if not ok:
            raise AssertionError("GNOME Shell: %s: %s" % (js.strip()[:80], result))
        return str(result)

    def windows(self):
        found = json.loads(json.loads(self.eval(WINDOWS_JS)))
        # The shell's own hidden X11 window is none of the desktop's.
        return [wayland.Window(**w) for w in found if w["pid"] != self.shell.pid]

    def _meta_window(self, window):
        return ("global.get_window_actors().map(a => a.meta_window)"
                ".find(w => w.get_pid() === %d && w.get_title() === %s)"
                % (window.pid, json.dumps(window.title)))

    def focus(self, window):
        self.eval("%s.activate(global.get_current_time())" % self._meta_window(window))

    def minimize(self, window):
        """Minimises the window once the shell shows it, as a user can only then: a window
        minimised while XWayland has not yet given it a surface is hidden before it was ever
        seen, and the program maps it again."""
        found = self._meta_window(window)
        procs.wait_until(lambda: self.eval("(w => !!w && !!w.get_compositor_private() && "
                                           "w.get_compositor_private().is_mapped())(%s)" % found)
                         == "true", self.timeout, "GNOME Shell to show the window %r"
                         % window.title)
        self.eval("%s.minimize()" % found)

    def panel_items(self):
        """The extension's items in the top bar: [{key, bus, visible, label, menu}]."""
        return json.loads(json.loads(self.eval(ITEMS_JS)))

    def panel_item(self, bus_name):
        return next((i for i in self.panel_items() if i["bus"] == bus_name), None)

    def open_menu(self, key):
        """Opens the item's menu in the top bar, as a right click does."""
        self.eval("imports.ui.main.panel.statusArea[%s].menu.open(false)" % json.dumps(key))

    def choose(self, key, label):
        """Clicks the entry of the item's open menu with the compositor's pointer, once the
        opening menu has given the entry its place."""
        self.click(*procs.wait_until(lambda: self._entry_place(key, label), self.timeout,
                                     "the menu entry %r in its place" % label))

    def _entry_place(self, key, label):
        """The middle of the menu entry, or None while it has no place yet."""
        place = json.loads(json.loads(self.eval("""(function () {
            const b = imports.ui.main.panel.statusArea[%s];
            const m = b.menu._getMenuItems().find(m => m.label && m.label.get_text() === %s);
            if (!m)
                return JSON.stringify(null);
            const [x, y] = m.get_transformed_position();
            const [w, h] = m.get_transformed_size();
            return JSON.stringify([Math.round(x + w / 2), Math.round(y + h / 2)]);
        })()""" % (json.dumps(key), json.dumps(label)))))
        return place if place and None not in place else None

    def click(self, x, y, button=1, count=1):
        """count clicks of the compositor's own (virtual) pointer at x, y: input as the
        user's."""
        self.eval("""(function () {
            const Clutter = imports.gi.Clutter;
            if (!global._quorvalePointer)
                global._quorvalePointer = Clutter.get_default_backend().get_default_seat()
                    .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
            const p = global._quorvalePointer;
            const now = () => imports.gi.GLib.get_monotonic_time();
            p.notify_absolute_motion(now(), %d, %d);
            for (let i = 0; i < %d; i++) {
                p.notify_button(now(), %d, Clutter.ButtonState.PRESSED);
                p.notify_button(now(), %d, Clutter.ButtonState.RELEASED);
            }
        })()""" % (x, y, count, button, button))

    def item_place(self, key):
        """The centre of the item's button in the top bar."""
        return tuple(json.loads(json.loads(self.eval("""(function () {
            const b = imports.ui.main.panel.statusArea[%s];
            const [x, y] = b.get_transformed_position();
            const [w, h] = b.get_transformed_size();
            return JSON.stringify([Math.round(x + w / 2), Math.round(y + h / 2)]);
        })()""" % json.dumps(key)))))

    def screenshot(self, path):
        shot = self.bus.get_object("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                   introspect=False)
        ok, _ = shot.Screenshot(False, False, path, dbus_interface="org.gnome.Shell.Screenshot",
                                timeout=60)
        if not ok:
            raise AssertionError("GNOME Shell took no screenshot")
        return path
