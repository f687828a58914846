"""KDE Plasma, headless on Wayland: kwin_wayland on a virtual output with XWayland, and
plasmashell in it, with a private session bus. KWin says what it shows through scripts loaded
over its scripting D-Bus interface: a script's print() goes to KWin's log, read back by a mark."""

import json
import os
import shutil
import subprocess
import uuid

import dbus

from . import procs, wayland

# Every window KWin manages, with its place in the stacking order.
WINDOWS_JS = """
const active = workspace.activeClient;
const out = workspace.clientList().map(c => ({
    title: c.caption, pid: c.pid, x: c.frameGeometry.x, y: c.frameGeometry.y,
    width: c.frameGeometry.width, height: c.frameGeometry.height, above: c.keepAbove,
    focused: c === active, minimized: c.minimized, stack: c.stackingOrder,
    x11: !c.wayland, normal: c.normalWindow || c.dialog}));
print("%(mark)s" + JSON.stringify(out));
"""

SESSION_SCRIPT = """
printf '%%s\\n%%s\\n' "$DISPLAY" "$XAUTHORITY" > %(found)s.new
dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \\
    org.freedesktop.DBus.UpdateActivationEnvironment \\
    "dict:string:string:DISPLAY,$DISPLAY,WAYLAND_DISPLAY,$WAYLAND_DISPLAY,QT_QPA_PLATFORM,wayland"
mv %(found)s.new %(found)s
# The StatusNotifierWatcher is a module of kded, which a Plasma session starts first.
kded5 &
QT_QPA_PLATFORM=wayland exec plasmashell --no-respawn
"""

FIND_JS = """
const c = workspace.clientList().find(c => c.pid === %(pid)d && c.caption === %(title)s);
"""


class Plasma(wayland.Session):
    name = "KDE Plasma"
    log_name = "kwin.log"

    def _start_compositor(self):
        procs.require("kwin_wayland", "plasmashell", "dbus-daemon", "Xwayland", "xmessage")
        group, scratch = self.group, self.scratch
        _, session = wayland.start_bus(group, scratch, "session", env=self.environ())
        self.env["DBUS_SESSION_BUS_ADDRESS"] = session
        socket = "wayland-quorvale"
        found = scratch.file("display")
        # KWin starts this with its XWayland's settings: they are left in a file for the
        # harness, and given to the bus for the services it starts (the activity manager).
        shell = scratch.file("session.sh")
        with open(shell, "w") as f:
            f.write(SESSION_SCRIPT % {"found": found})
        self.log_path = scratch.file("kwin.log")
        self.kwin = group.start(
            [self._kwin(), "--virtual", "--xwayland", "--no-lockscreen", "--no-global-shortcuts",
             "--socket", socket, "--width", "1280", "--height", "800", "--exit-with-session",
             "sh " + shell],
            env=self.environ(XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="KDE",
                             KDE_FULL_SESSION="true", KDE_SESSION_VERSION="5",
                             QT_LOGGING_RULES="kwin_scripting.debug=true;js.debug=true",
                             KWIN_SCREENSHOT_NO_PERMISSION_CHECKS="1",
                             LIBGL_ALWAYS_SOFTWARE="1"),
            stdout=self.log_path, stderr=subprocess.STDOUT)
        self.bus = wayland.connect(session)

        def settings():
            self._alive(self.kwin, "kwin_wayland")
            if not os.path.exists(found):
                return None
            with open(found) as f:
                lines = f.read().split("\n")
            return lines if len(lines) >= 3 and lines[0] else None

        display, xauthority = procs.wait_until(settings, self.timeout,
                                               "KWin to start its session")[:2]
        self.env.update(DISPLAY=display, WAYLAND_DISPLAY=os.path.join(scratch.runtime, socket))
        if xauthority:
            self.env["XAUTHORITY"] = xauthority
        procs.wait_until(lambda: wayland.name_owned(self.bus, "org.kde.plasmashell") and
                         self._alive(self.kwin, "kwin_wayland"), self.timeout,
                         "plasmashell on the session bus")

    def _kwin(self):
        """kwin_wayland carries the file capability CAP_SYS_RESOURCE, and exec fails where the
        bounding set lacks it (a container): a copy without it runs alike."""
        path = shutil.which("kwin_wayland")
        try:
            subprocess.run([path, "--version"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30, check=True)
            return path
        except (PermissionError, subprocess.CalledProcessError):
            copy = self.scratch.file("kwin_wayland")
            shutil.copyfile(path, copy)
            os.chmod(copy, 0o755)
            return copy

    def run_script(self, body, answer=True, timeout=30):
        """Runs JavaScript in KWin; with answer, the text the script printed after its mark."""
        mark = "quorvale-%s:" % uuid.uuid4().hex
        path = self.scratch.file("script-%s.js" % mark[9:17])
        with open(path, "w") as f:
            f.write(body.replace("%(mark)s", mark))
        scripting = self.bus.get_object("org.kde.KWin", "/Scripting", introspect=False)
        name = os.path.basename(path)
        ident = int(scripting.loadScript(path, name, dbus_interface="org.kde.kwin.Scripting"))
        try:
            self._run(ident)
            if not answer:
                return None

            def printed():
                for line in self.log("kwin.log").splitlines():
                    at = line.find(mark)
                    if at >= 0:
                        return line[at + len(mark):]
                return None
            return procs.wait_until(printed, timeout, "KWin's script to answer")
        finally:
            try:
                scripting.unloadScript(name, dbus_interface="org.kde.kwin.Scripting")
            except dbus.DBusException:
                pass

    def _run(self, ident):
        # KWin 5.27 puts a loaded script at /N, later versions at /Scripting/ScriptN.
        for path in ("/%d" % ident, "/Scripting/Script%d" % ident):
            try:
                self.bus.get_object("org.kde.KWin", path, introspect=False).run(
                    dbus_interface="org.kde.kwin.Script")
                return
            except dbus.DBusException as e:
                if e.get_dbus_name() != "org.freedesktop.DBus.Error.UnknownObject":
                    raise
        raise AssertionError("KWin did not load the script")

    def windows(self):
        found = json.loads(self.run_script(WINDOWS_JS))
        # Plasma's own surfaces (the panel, the desktop) are none of the desktop's windows.
        return [wayland.Window(**{k: v for k, v in w.items() if k != "normal"})
                for w in found if w.pop("normal") and w["pid"] != self.kwin.pid]

    def _on(self, window, action):
        self.run_script(FIND_JS % {"pid": window.pid, "title": json.dumps(window.title)} +
                        "if (c) { %s }" % action, answer=False)

    def focus(self, window):
        self._on(window, "workspace.activeClient = c;")

    def minimize(self, window):
        self._on(window, "c.minimized = true;")

    def screenshot(self, path):
        """KWin's ScreenShot2 interface writes the pixels to a pipe; they become a PNG."""
        read, write = os.pipe()
        try:
            shot = self.bus.get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                                       introspect=False)
            info = shot.CaptureScreen("Virtual-0", dbus.Dictionary({"native-resolution": True}, signature="sv"),
                                      dbus.types.UnixFd(write),
                                      dbus_interface="org.kde.KWin.ScreenShot2", timeout=60)
            os.close(write)
            write = None
            width, height, stride = int(info["width"]), int(info["height"]), int(info["stride"])
            data = b""
            while len(data) < stride * height:
                chunk = os.read(read, 1 << 20)
                if not chunk:
                    break
                data += chunk
        finally:
            os.close(read)
            if write is not None:
                os.close(write)
        # QImage::Format_ARGB32 and its kin: B, G, R, A in memory.
        rows = []
        for y in range(height):
            row = data[y * stride:y * stride + width * 4]
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
            rows.append(bytes(rgb))
        return wayland.png(path, width, height, rows)
