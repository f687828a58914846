"""KDE Plasma 5.27 on Xvfb: a private session bus, kwin_x11 with its compositor, kded5 (whose
module is the StatusNotifier watcher) and plasmashell with its default panel, whose system tray
draws an item's menu from the item's D-Bus menu and presses an entry with Event."""

import subprocess

from . import procs, sni
from .panel import PanelDesktop


class PlasmaX11(PanelDesktop):
    """with PlasmaX11() as desk: a Desktop whose window manager and tray are Plasma's;
    desk.items is a client of its system tray's items."""

    def __init__(self, screen="1280x800x24", timeout=120):
        super().__init__(screen=screen, timeout=timeout)

    def _start_panel(self):
        procs.require("kwin_x11", "kded5", "plasmashell")
        # A first start: Plasma writes its default layout into these folders.
        self.env.update(XDG_CONFIG_HOME=self.scratch.mkdir("config"),
                        XDG_DATA_HOME=self.scratch.mkdir("data"),
                        XDG_CACHE_HOME=self.scratch.mkdir("cache"),
                        XDG_CURRENT_DESKTOP="KDE", XDG_SESSION_TYPE="x11",
                        KDE_FULL_SESSION="true", KDE_SESSION_VERSION="5")
        env = self.environ(HOME=self.scratch.home)
        self.items = sni.Client(self.env["DBUS_SESSION_BUS_ADDRESS"])
        # The services the bus starts for Plasma (the activity manager, the global shortcuts)
        # need the display and these folders, as a session's startup gives them: without the
        # activity manager plasmashell does not load its panel.
        self.items.bus.call_blocking(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "UpdateActivationEnvironment", "a{ss}",
            (dict(self.env, HOME=self.scratch.home),))
        self.wm_proc = self.group.start(["kwin_x11"], env=env,
                                        stdout=self.scratch.file("kwin_x11.log"),
                                        stderr=subprocess.STDOUT)
        procs.wait_until(lambda: self.x.window_manager() == "KWin" or
                         self._ended(self.wm_proc, "kwin_x11"), self.timeout,
                         "kwin_x11 to manage the screen")
        self.kded = self.group.start(["kded5"], env=env, stdout=self.scratch.file("kded5.log"),
                                     stderr=subprocess.STDOUT)
        self.shell = self.group.start(["plasmashell", "--no-respawn"], env=env,
                                      stdout=self.scratch.file("plasmashell.log"),
                                      stderr=subprocess.STDOUT)
        procs.wait_until(lambda: (self.items.host_registered() and self._panel_drawn()) or
                         self._ended(self.shell, "plasmashell") or
                         self._ended(self.kded, "kded5"), self.timeout,
                         "plasmashell's panel with its system tray")

    def _panel_drawn(self):
        return any(self.x.drawn(w) for w in self.x.find(pid=self.shell.pid, kinds=("dock",)))

    def log(self, name):
        try:
            with open(self.scratch.file(name), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""
