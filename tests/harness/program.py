"""The built program, started as a user would in a scratch working folder of its own (with a
private home and runtime folder and the xcb platform), waited for until its main window shows,
and closed through its close box."""

import hashlib
import os
import shutil
import signal
import subprocess
import time

from . import options, procs

# A desktop session's settings that would change what the program does.
UNSET = ("WAYLAND_DISPLAY", "PULSE_SERVER", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
         "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
         "DESKTOP_LAUNCH", "SESSION_MANAGER")

# Places in the main window (client coordinates), as a user aims at them.
MINUTES_FIELD = (10, 12)
SECONDS_FIELD = (58, 12)
START_BUTTON = (20, 32)
BACKGROUND = (44, 32)
SECONDS_FIELD_AREA = (48, 5, 40, 14)
PAUSE_BUTTON_AREA = (48, 24, 41, 17)


def address_sanitized(path):
    """AddressSanitizer reserves terabytes of address space for its shadow at start and holds
    freed memory in quarantine: limits on the program's address space or measures of its growth
    do not apply to such a build."""
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


def folder_state(path):
    """Names, kinds, sizes, modes, times and contents of everything in a folder."""
    state = []
    for root, dirs, files in os.walk(path):
        for name in sorted(dirs + files):
            full = os.path.join(root, name)
            st = os.lstat(full)
            entry = (os.path.relpath(full, path), st.st_mode, st.st_size, st.st_mtime_ns)
            if os.path.isfile(full) and not os.path.islink(full):
                with open(full, "rb") as f:
                    entry += (hashlib.sha256(f.read()).hexdigest(),)
            state.append(entry)
    return sorted(state)


class Program:
    """One run of the program on a Desktop (and optionally a SoundServer).

    cwd: the working folder (made under the desktop's scratch folder when None, with the
    program's sounds/ unless sounds=False); options: a Record or bytes written to options.qv
    first; env: extra settings; wrapper: words put before the program's command (an unshare, a
    setpriv); rlimits: resource limits ({"RLIMIT_AS": bytes})."""

    def __init__(self, path, desktop, cwd=None, options_record=None, sound=None, env=None,
                 wrapper=(), sounds=True, name="Quorvale", rlimits=None):
        self.path = os.path.realpath(path)
        self.folder = os.path.dirname(self.path)
        self.desktop, self.sound = desktop, sound
        self.extra_env = dict(env or {})
        self.wrapper = list(wrapper)
        self.rlimits = dict(rlimits or {})
        self.title = name
        self.scratch = procs.Scratch("quorvale-program-")
        if cwd is None:
            cwd = self.scratch.mkdir("cwd")
            if sounds and os.path.isdir(os.path.join(self.folder, "sounds")):
                shutil.copytree(os.path.join(self.folder, "sounds"), os.path.join(cwd, "sounds"))
        self.cwd = os.path.realpath(cwd)
        if options_record is not None:
            options.write(self.options_path, options_record)
        self.log_path = self.scratch.file("program.log")
        self.proc = None
        self.main = None
        self.startup_ms = None
        self.status = None
        self.group = procs.Group()

    @property
    def options_path(self):
        return os.path.join(self.cwd, "options.qv")

    def environ(self):
        env = dict(os.environ)
        for name in UNSET:
            env.pop(name, None)
        env.update(self.desktop.env)
        env.update(QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=self.scratch.runtime,
                   HOME=self.scratch.home)
        if self.sound is not None:
            env["PULSE_SERVER"] = self.sound.env["PULSE_SERVER"]
        env.update(self.extra_env)
        return env

    def start(self, wait=True, timeout=60):
        started = time.monotonic()
        self.status = None
        self.proc = self.group.start(self.wrapper + [self.path], env=self.environ(),
                                     cwd=self.cwd, stdout=self.log_path,
                                     stderr=subprocess.STDOUT, name="quorvale",
                                     rlimits=self.rlimits)
        if wait:
            self.main = self.desktop.x.wait_main_window(self.proc.pid, timeout, self.title)
            self.startup_ms = (time.monotonic() - started) * 1000
            # Cases compare its pixels with how it first looked.
            self.desktop.x.wait_drawn(self.main, timeout)
        return self

    @property
    def pid(self):
        return self.proc.pid

    def ended(self):
        return self.proc.poll() is not None

    def wait_exit(self, timeout=60):
        """The exit status (negative: the signal that ended it)."""
        procs.wait_until(self.ended, timeout, "the program to end")
        self.status = self.proc.wait(1)
        self.group.forget(self.proc)
        return self.status

    def close_window(self, timeout=60):
        """Closes the main window as a window manager would; the program must end with 0."""
        self.desktop.x.close(self.main)
        status = self.wait_exit(timeout)
        if status != 0:
            raise AssertionError("the program ended with status %s\n%s" % (status, self.log()))
        return status

    def kill(self, sig=signal.SIGKILL):
        self.proc.signal(sig)

    def stop(self):
        self.group.stop_all()

    def close(self):
        self.stop()
        self.scratch.remove()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def options(self):
        return options.read(self.options_path)

    # --- the main window as a user works it

    def position(self):
        """Where the main window's inside is on the screen."""
        return self.desktop.x.position(self.main)

    def outer_position(self):
        """Where its frame is (without a window manager: the inside)."""
        return self.desktop.x.outer_geometry(self.main)[:2]

    def wait_position(self, x, y, timeout=30, outer=False):
        where = self.outer_position if outer else self.position
        procs.wait_until(lambda: where() == (x, y), timeout,
                         "the main window at %d,%d (it is at %s)" % (x, y, where()))

    def move(self, x, y):
        """Moves the window as a user drags it: its frame (or, without a window manager, the
        window itself) to x, y."""
        self.desktop.input.move_window(self.main, x, y)
        self.wait_position(x, y, outer=True)

    def type_time(self, minutes, seconds):
        """Types the minutes and seconds and leaves the caret in the minutes field, so that only
        the countdown changes the seconds field."""
        i = self.desktop.input
        i.focus(self.main)
        i.click(self.main, *MINUTES_FIELD)
        i.key("ctrl+a")
        i.type(str(minutes))
        i.click(self.main, *SECONDS_FIELD)
        i.key("ctrl+a")
        i.type(str(seconds))
        i.click(self.main, *MINUTES_FIELD)

    def click_start(self):
        self.desktop.input.click(self.main, *START_BUTTON)

    def seconds_field(self):
        return self.desktop.x.pixels(self.main, *SECONDS_FIELD_AREA)

    def pause_button(self):
        """The Pause button's pixels: it is enabled only while a countdown runs."""
        return self.desktop.x.pixels(self.main, *PAUSE_BUTTON_AREA)
