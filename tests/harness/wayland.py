"""What the Wayland desktops of the harness share: a private bus that any user may join, a
compositor session with its XWayland display and session bus, started and stopped by process
id, with a client of the notification area's items (sni.Client) on that bus. QUORVALE_KEEP=1
keeps a session's folder (its compositor's logs) when it stops."""

import dataclasses
import os
import subprocess
import struct
import time
import zlib

import dbus

from . import desktop, procs, sni
from .windows import Input, Windows

# These compositors start slowly on a shared two-core machine, most of all with software GL.
START_TIMEOUT = 90

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%(socket)s</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def start_bus(group, scratch, name, env=None, wrapper=()):
    """A private bus with the session bus's rules that every user may join (a compositor run
    as another user and the harness share it); returns (proc, address)."""
    config = scratch.file(name + ".conf")
    with open(config, "w") as f:
        f.write(BUS_CONFIG % {"socket": scratch.file(name + ".socket")})
    read, write = os.pipe()
    try:
        proc = group.start(list(wrapper) + ["dbus-daemon", "--config-file=" + config,
                                            "--nofork", "--nopidfile",
                                            "--print-address=%d" % write],
                           env=env, pass_fds=(write,), stdout=scratch.file(name + ".log"),
                           stderr=subprocess.STDOUT, name="dbus-daemon")
        os.close(write)
        write = None
        address = procs.read_line_from(read, 20, "dbus-daemon").strip()
    finally:
        os.close(read)
        if write is not None:
            os.close(write)
    return proc, address


def connect(address):
    """A blocking connection to the bus at address (no main loop: calls only)."""
    return dbus.bus.BusConnection(address)


def name_owned(bus, name):
    try:
        return bool(bus.name_has_owner(name))
    except dbus.DBusException:
        return False


def png(path, width, height, rows):
    """Writes 8-bit RGB rows (bytes of width*3) as a PNG."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2,
                                                                   0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
    return path


@dataclasses.dataclass
class Window:
    """A window as the compositor sees it. stack: its place from the bottom (higher is in
    front); x11: shown through XWayland."""
    title: str
    pid: int
    x: int
    y: int
    width: int
    height: int
    above: bool
    focused: bool
    minimized: bool
    stack: int
    x11: bool = True
    urgent: bool = False

    def __str__(self):
        return "%r pid %d %dx%d at %d,%d%s%s%s stack %d" % (
            self.title, self.pid, self.width, self.height, self.x, self.y,
            " above" if self.above else "", " focused" if self.focused else "",
            " minimised" if self.minimized else "", self.stack)


class Session:
    """A compositor with XWayland and a session bus of its own. A subclass starts it in
    _start_compositor() and sets self.env's DISPLAY, XAUTHORITY and WAYLAND_DISPLAY; it says
    how it sees windows (windows()), focuses and minimises them, and takes pictures."""

    name = "a compositor"
    # The compositor's log in the session's folder.
    log_name = None
    # What the compositor keeps of an X11 window: the position it asks for, keep-above.
    keeps_position = True
    keeps_above = True
    # Whether a window that asks to be activated gets the focus (else it is marked urgent).
    activates = True

    def __init__(self, timeout=START_TIMEOUT):
        self.timeout = timeout
        self.group = procs.Group()
        self.scratch = None
        self.env = {}
        self.x = None
        self.display_files = None
        self.items = None
        # A subclass's own connection to the session bus, if it keeps one.
        self.bus = None
        self.input = None

    def start(self):
        try:
            self.scratch = procs.Scratch("quorvale-%s-" % self.name.split()[0].lower())
            self.env = {"XDG_RUNTIME_DIR": self.scratch.runtime, "HOME": self.scratch.home}
            self._start_compositor()
            self.x = self._connect_x()
            self.display_files = desktop.DisplayFiles(self.env["DISPLAY"])
            self.width, self.height = self.x.width, self.x.height
            self.input = Input(self.environ())
            self.items = sni.Client(self.env["DBUS_SESSION_BUS_ADDRESS"])
            procs.wait_until(self.tray_ready, self.timeout, "%s's tray host" % self.name)
        except BaseException:
            self.close()
            raise
        return self

    def close(self):
        if self.bus is not None:
            self.bus.close()
            self.bus = None
        if self.items is not None:
            self.items.close()
            self.items = None
        if self.x is not None:
            self.x.close_connection()
            self.x = None
        self.group.stop_all()
        if self.display_files is not None:
            self.display_files.remove_left()
        if self.scratch is not None and os.environ.get("QUORVALE_KEEP"):
            print("kept for a look: %s" % self.scratch.path)
        elif self.scratch is not None:
            self.scratch.remove()
            self.scratch = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def pids(self):
        return self.group.pids()

    def environ(self, **extra):
        env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                     "DBUS_SYSTEM_BUS_ADDRESS"):
            env.pop(name, None)
        env.update(self.env)
        env.update(extra)
        return env

    def _connect_x(self):
        """python3-xlib reads the cookie's file from the environment."""
        saved = os.environ.get("XAUTHORITY")
        if self.env.get("XAUTHORITY"):
            os.environ["XAUTHORITY"] = self.env["XAUTHORITY"]
        try:
            return procs.wait_until(self._try_x, self.timeout, "%s's XWayland" % self.name)
        finally:
            if saved is None:
                os.environ.pop("XAUTHORITY", None)
            else:
                os.environ["XAUTHORITY"] = saved

    def _try_x(self):
        try:
            return Windows(self.env["DISPLAY"])
        except Exception:  # XWayland starts on the first client, a moment later
            return None

    def _alive(self, proc, what):
        if not proc.alive():
            raise AssertionError("%s ended at start (status %s); see its log in %s" %
                                 (what, proc.poll(), self.scratch.path))
        return True

    def log_tail(self, lines=30):
        """The compositor's last lines, less the answers of the harness's own scripts."""
        text = self.log(self.log_name) if self.log_name else ""
        return "\n".join([line for line in text.splitlines() if "quorvale-" not in line][-lines:])

    def log(self, name):
        try:
            with open(self.scratch.file(name), errors="replace") as f:
                return f.read()
        except (FileNotFoundError, TypeError):
            return ""

    # --- what a subclass provides

    def _start_compositor(self):
        raise NotImplementedError

    def tray_ready(self):
        """Whether a StatusNotifier host has registered with the watcher."""
        return self.items.host_registered()

    def windows(self):
        """[Window], as the compositor sees them."""
        raise NotImplementedError

    def focus(self, window):
        raise NotImplementedError

    def minimize(self, window):
        raise NotImplementedError

    def screenshot(self, path):
        raise NotImplementedError

    # --- built on those

    def window_of(self, pid, title=None):
        for w in self.windows():
            if w.pid == pid and (title is None or w.title == title):
                return w
        return None

    def wait_window_of(self, pid, title=None, timeout=30):
        return procs.wait_until(lambda: self.window_of(pid, title), timeout,
                                "%s to show a window of process %d" % (self.name, pid))

    def topmost(self, windows=None):
        """The frontmost window that is not minimised, of windows() or of the list given."""
        shown = [w for w in (self.windows() if windows is None else windows) if not w.minimized]
        return max(shown, key=lambda w: w.stack) if shown else None

    def describe(self, windows=None):
        return "\n".join(str(w) for w in sorted(self.windows() if windows is None else windows,
                                                 key=lambda w: w.stack))

    def titled(self, title):
        return next((w for w in self.windows() if w.title == title), None)

    def other_window(self, title):
        """A plain X11 window of another program (xmessage), focused by the compositor: the
        program's window must stay above it. It is found by its title, as xmessage does not
        tell its process id. Returns (proc, Window)."""
        proc = self.group.start(["xmessage", "-name", title, "-title", title, "-geometry",
                                 "600x400+200+150", title], env=self.environ(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.wait_until(lambda: self.titled(title), self.timeout,
                         "%s to show the window %r" % (self.name, title))
        return proc, self.focus_until(lambda: self.titled(title), "the other window")

    def focus_until(self, find, what, timeout=30):
        """Focuses the window find() returns until the compositor says it has the focus, as a
        user clicks again: a request made while the window is still being mapped can be
        dropped, and a program whose own start-up activation comes late takes the focus back.
        Returns the focused window."""
        asked = [None]

        def focused():
            window = find()
            if window is not None and window.focused:
                return window
            if window is not None and (asked[0] is None or time.monotonic() - asked[0] >= 2):
                self.focus(window)
                asked[0] = time.monotonic()
            return None
        try:
            return procs.wait_until(focused, timeout, "%s to focus %s" % (self.name, what),
                                    interval=0.2)
        except procs.WaitTimeout as e:
            raise procs.WaitTimeout("%s; its windows: %s" %
                                    (e, self.describe().replace("\n", "; "))) from None
