"""A private desktop: Xvfb on a free display (-displayfd), optionally a D-Bus session, a window
manager (openbox) and an XEmbed tray host (trayer), each started and stopped by process id.
Without a session of its own the desktop names a bus that is not there: a program given no
address at all with a display autolaunches a bus (dbus-launch), whose daemon outlives it."""

import os
import socket
import subprocess
import time

from . import procs
from .windows import Input, Windows


def start_dbus(group, scratch, name="dbus"):
    """A private session bus; returns (proc, address)."""
    read, write = os.pipe()
    try:
        proc = group.start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--address=unix:path=" + scratch.file(name + ".socket"),
                            "--print-address=%d" % write],
                           pass_fds=(write,), stdout=scratch.file(name + ".log"),
                           stderr=subprocess.STDOUT, name="dbus-daemon")
        os.close(write)
        write = None
        address = procs.read_line_from(read, 60, "dbus-daemon").strip()
    finally:
        os.close(read)
        if write is not None:
            os.close(write)
    return proc, address


class DisplayFiles:
    """The lock file and socket in /tmp of the X display ":N", as its server made them. A server
    ended by SIGKILL leaves them, and wlroots (sway's XWayland, run as nobody) cannot take that
    display while another user's files are there: remove_left() removes those still the same
    files once the server has ended. A file removed and made anew by a later server can get the
    same inode number on a disk file system, so a file is also taken as that server's only with
    its change time, and never while a server listens on the socket or holds the lock."""

    def __init__(self, display):
        number = (display or "").lstrip(":").split(".")[0]
        paths = ["/tmp/.X%s-lock" % number, "/tmp/.X11-unix/X" + number] if number.isdigit() \
            else []
        self.files = {}
        for path in paths:
            try:
                st = os.lstat(path)
            except FileNotFoundError:
                continue
            self.files[path] = (st.st_dev, st.st_ino, st.st_ctime_ns)

    @staticmethod
    def _in_use(path):
        if path.endswith("-lock"):
            try:
                with open(path) as f:
                    return procs.alive(int(f.read().strip()))
            except (OSError, ValueError):
                return False
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(path)
                return True
            except OSError:
                return False

    def remove_left(self):
        for path, identity in self.files.items():
            try:
                st = os.lstat(path)
                if (st.st_dev, st.st_ino, st.st_ctime_ns) == identity and not self._in_use(path):
                    os.remove(path)
            except (FileNotFoundError, PermissionError):
                pass
        self.files = {}


class Desktop:
    """with Desktop(tray=True, wm="openbox") as desk: desk.env has DISPLAY and the rest.
    display=False gives only the session bus."""

    def __init__(self, tray=True, wm=None, dbus=True, screen="1024x768x24", timeout=60,
                 display=True):
        if wm not in (None, "openbox"):
            raise ValueError("window manager: None or 'openbox'")
        if not display and (tray or wm):
            raise ValueError("a tray host or a window manager needs the display")
        self.want_display, self.want_tray, self.wm, self.want_dbus = display, tray, wm, dbus
        self.screen, self.timeout = screen, timeout
        self.group = procs.Group()
        self.scratch = None
        self.xvfb = self.tray = self.wm_proc = self.dbus = None
        self.display = None
        self.display_files = None
        self.env = {}
        self.x = None

    # --- life

    def start(self):
        try:
            self.scratch = procs.Scratch("quorvale-desktop-")
            self.env = {"XDG_RUNTIME_DIR": self.scratch.runtime}
            if self.want_display:
                self._start_xvfb()
            if self.want_dbus:
                self.dbus, address = start_dbus(self.group, self.scratch)
            else:
                address = "unix:path=" + self.scratch.file("no-session-bus")
            self.env["DBUS_SESSION_BUS_ADDRESS"] = address
            # The tray host first: a panel that is already shown openbox always takes over.
            if self.want_tray:
                self.start_tray()
            if self.wm:
                self.start_wm()
        except BaseException:
            self.close()
            raise
        return self

    def close(self):
        if self.x is not None:
            self.x.close_connection()
            self.x = None
        self.group.stop_all()
        if self.display_files is not None:
            self.display_files.remove_left()
        if self.scratch is not None:
            self.scratch.remove()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def pids(self):
        return self.group.pids()

    def environ(self, **extra):
        """os.environ with the desktop's settings and extra NAME=value ones."""
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(self.env)
        env.update(extra)
        return env

    # --- parts

    def _start_xvfb(self):
        read, write = os.pipe()
        try:
            self.xvfb = self.group.start(
                ["Xvfb", "-displayfd", str(write), "-screen", "0", self.screen, "-nolisten",
                 "tcp", "-noreset"],
                pass_fds=(write,), stdout=self.scratch.file("xvfb.log"),
                stderr=subprocess.STDOUT)
            os.close(write)
            write = None
            number = procs.read_line_from(read, self.timeout, "Xvfb's display number").strip()
        finally:
            os.close(read)
            if write is not None:
                os.close(write)
        self.display = ":" + number
        self.display_files = DisplayFiles(self.display)
        self.env["DISPLAY"] = self.display
        self.x = Windows(self.display)
        self.width, self.height = self.x.width, self.x.height
        self.input = Input(self.environ())

    def start_wm(self):
        home = self.scratch.home
        self.wm_proc = self.group.start(
            ["openbox", "--sm-disable"], env=self.environ(HOME=home),
            stdout=self.scratch.file("openbox.log"), stderr=subprocess.STDOUT)
        procs.wait_until(lambda: self.x.window_manager() == "Openbox" or
                         self._ended(self.wm_proc, "openbox"), self.timeout,
                         "openbox to manage the screen")

    def start_tray(self):
        """trayer, ready once it owns the tray selection and shows its panel."""
        self._tray_started = time.monotonic()
        self.tray = self.group.start(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
             "--height", "32", "--transparent", "false"],
            env=self.environ(HOME=self.scratch.home), stdout=self.scratch.file("trayer.log"),
            stderr=subprocess.STDOUT)
        procs.wait_until(lambda: self.x.tray_owner() or self._ended(self.tray, "trayer"),
                         self.timeout, "trayer to take the tray selection")
        self.panel = procs.wait_until(self._shown_panel, self.timeout, "trayer's panel")
        return self.tray

    def _shown_panel(self):
        """trayer's panel once it is shown. Under a window manager trayer now and then leaves
        its panel unmapped; after a second it is asked to map it, as trayer would have."""
        panel = self.x.panel()
        if panel is None:
            unmapped = self.x.by_instance("panel", viewable=False)
            now = time.monotonic()
            if unmapped and self.wm and now - self._tray_started > 1:
                self.x.window(unmapped[0]).map()
                self.x.d.flush()
                self._tray_started = now
        return panel

    def stop_tray(self):
        """Ends the tray host (TERM) and waits until it is gone."""
        if self.tray is not None:
            self.group.stop(self.tray)
            self.tray = None

    def tray_gone(self):
        return self.tray is None or not self.tray.alive()

    def _ended(self, proc, name):
        if not proc.alive():
            raise AssertionError("%s ended at start (status %s); see %s" %
                                 (name, proc.poll(), self.scratch.path))
        return False

    # --- looking at it

    def screenshot(self, path, window="root", crop=None):
        """A PNG of the screen or of one window (ImageMagick's import); crop is
        (x, y, width, height)."""
        argv = ["import", "-window", str(window)]
        if crop:
            argv += ["-crop", "%dx%d+%d+%d" % (crop[2], crop[3], crop[0], crop[1]), "+repage"]
        procs.require("import")
        subprocess.run(argv + [path], env=self.environ(), check=True, timeout=30,
                       stdout=subprocess.DEVNULL)
        return path
