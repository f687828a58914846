"""Xfce 4.18 on Xvfb, as its session runs it: a private session bus (xfconfd starts on it when
asked), the window manager xfwm4 without its compositor, and xfce4-panel with its default
layout, whose notification area is a StatusNotifier watcher and host as well as an XEmbed tray.
It draws an item's menu from the item's D-Bus menu and presses an entry with EventGroup."""

import os
import shutil
import subprocess

from . import procs, sni
from .panel import PanelDesktop

DEFAULT_PANEL = "/etc/xdg/xfce4/panel/default.xml"


class Xfce(PanelDesktop):
    """with Xfce() as desk: a Desktop whose window manager and tray are Xfce's; desk.items is a
    client of its notification area's items."""

    def _start_panel(self):
        procs.require("xfwm4", "xfce4-panel")
        config = self.scratch.mkdir("config")
        # The panel's default layout, as its first start offers it: without it the panel asks.
        channels = os.path.join(config, "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channels)
        shutil.copyfile(DEFAULT_PANEL, os.path.join(channels, "xfce4-panel.xml"))
        self.env.update(XDG_CONFIG_HOME=config, XDG_CURRENT_DESKTOP="XFCE",
                        XDG_SESSION_DESKTOP="xfce")
        env = self.environ(HOME=self.scratch.home)
        self.wm_proc = self.group.start(["xfwm4", "--compositor=off", "--sm-client-disable"],
                                        env=env, stdout=self.scratch.file("xfwm4.log"),
                                        stderr=subprocess.STDOUT)
        procs.wait_until(lambda: self.x.window_manager() == "Xfwm4" or
                         self._ended(self.wm_proc, "xfwm4"), self.timeout,
                         "xfwm4 to manage the screen")
        self.panel_proc = self.group.start(["xfce4-panel", "--sm-client-disable"], env=env,
                                           stdout=self.scratch.file("xfce4-panel.log"),
                                           stderr=subprocess.STDOUT, name="xfce4-panel")
        self.items = sni.Client(self.env["DBUS_SESSION_BUS_ADDRESS"])
        procs.wait_until(lambda: (self.items.host_registered() and self.x.tray_owner()) or
                         self._ended(self.panel_proc, "xfce4-panel"), self.timeout,
                         "xfce4-panel's notification area")

    def log(self, name):
        try:
            with open(self.scratch.file(name), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""
