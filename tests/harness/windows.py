"""The program's windows on an X server, through python3-xlib: top-level windows with their
exact names (never xdotool's case-insensitive match), geometry, frame extents, transient-for,
map state, pixels, a watch for windows as they appear; and input through xdotool."""

import re
import select
import subprocess
import threading
import time

from Xlib import X, Xatom, display, error, protocol

from . import procs


class Windows:
    """One connection to an X server (DISPLAY by default)."""

    def __init__(self, display_name=None):
        self.display_name = display_name
        self.d = display.Display(display_name)
        self.root = self.d.screen().root
        self.width = self.d.screen().width_in_pixels
        self.height = self.d.screen().height_in_pixels

    def close_connection(self):
        self.d.close()

    def atom(self, name):
        return self.d.intern_atom(name)

    def window(self, wid):
        return self.d.create_resource_object("window", int(wid))

    def _w(self, w):
        return self.window(w) if isinstance(w, int) else w

    def prop(self, w, name, kind=X.AnyPropertyType):
        try:
            p = self._w(w).get_full_property(self.atom(name), kind)
        except error.XError:
            return None
        return p.value if p else None

    def name_of(self, w):
        value = self.prop(w, "_NET_WM_NAME")
        if value is None:
            value = self.prop(w, "WM_NAME")
        if value is None:
            return ""
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)

    def pid_of(self, w):
        value = self.prop(w, "_NET_WM_PID")
        return int(value[0]) if value is not None and len(value) else 0

    def class_of(self, w):
        """(instance, class) of WM_CLASS, or ("", "")."""
        try:
            value = self._w(w).get_wm_class()
        except error.XError:
            value = None
        return tuple(value) if value else ("", "")

    def kind_of(self, w):
        """The first _NET_WM_WINDOW_TYPE in lower case without its prefix ("normal",
        "dialog"...), or "-"."""
        value = self.prop(w, "_NET_WM_WINDOW_TYPE")
        if value is None or not len(value):
            return "-"
        return self.d.get_atom_name(value[0]).replace("_NET_WM_WINDOW_TYPE_", "").lower()

    def state_of(self, w):
        """The ICCCM WM_STATE: "normal", "iconic", "withdrawn", or None when not managed."""
        value = self.prop(w, "WM_STATE")
        if value is None or not len(value):
            return None
        return {0: "withdrawn", 1: "normal", 3: "iconic"}.get(int(value[0]), str(value[0]))

    def net_state(self, w):
        """The _NET_WM_STATE atoms' names without their prefix, in lower case."""
        value = self.prop(w, "_NET_WM_STATE")
        return {self.d.get_atom_name(a).replace("_NET_WM_STATE_", "").lower()
                for a in (value if value is not None else [])}

    def transient_for(self, w):
        value = self.prop(w, "WM_TRANSIENT_FOR", Xatom.WINDOW)
        return int(value[0]) if value is not None and len(value) else None

    def frame_extents(self, w):
        """(left, right, top, bottom) from _NET_FRAME_EXTENTS, or None without a frame."""
        value = self.prop(w, "_NET_FRAME_EXTENTS")
        return tuple(int(v) for v in value) if value is not None and len(value) == 4 else None

    def viewable(self, w):
        try:
            return self._w(w).get_attributes().map_state == X.IsViewable
        except error.XError:
            return False

    def exists(self, w):
        try:
            self._w(w).get_attributes()
            return True
        except error.XError:
            return False

    def geometry(self, w):
        """(x, y, width, height) of the window's inside, on the screen."""
        w = self._w(w)
        g = w.get_geometry()
        t = w.translate_coords(self.root, 0, 0)
        return (-t.x, -t.y, g.width, g.height)

    def outer_geometry(self, w):
        """(x, y, width, height) with the frame the window manager drew around it."""
        x, y, width, height = self.geometry(w)
        left, right, top, bottom = self.frame_extents(w) or (0, 0, 0, 0)
        return (x - left, y - top, width + left + right, height + top + bottom)

    def position(self, w):
        return self.geometry(w)[:2]

    def client_of(self, w):
        """A window manager's frame stands for the client inside it (the window that has
        WM_STATE); any other window for itself."""
        w = self._w(w)
        if self.prop(w, "WM_STATE") is not None:
            return w
        try:
            children = w.query_tree().children
        except error.XError:
            return w
        for child in children:
            found = self.client_of(child)
            if self.prop(found, "WM_STATE") is not None:
                return found
        return w

    def toplevels(self):
        """(client window, override_redirect) of every viewable child of the root."""
        result = []
        for w in self.root.query_tree().children:
            try:
                a = w.get_attributes()
            except error.XError:
                continue
            if a.map_state == X.IsViewable:
                result.append((self.client_of(w), bool(a.override_redirect)))
        return result

    def describe(self, w, override=False):
        try:
            x, y, width, height = self.geometry(w)
            geo = "%dx%d+%d+%d" % (width, height, x, y)
        except error.XError:
            geo = "gone"
        return "%d %s pid=%d override=%d type=%s name=%s" % (
            self._w(w).id, geo, self.pid_of(w), int(override), self.kind_of(w), self.name_of(w))

    def describe_all(self):
        return "\n".join(self.describe(w, o) for w, o in self.toplevels())

    def find(self, pid=None, name=None, kinds=None, override=None):
        """Viewable top-level windows matching every criterion given; names compare exactly."""
        found = []
        for w, o in self.toplevels():
            if override is not None and o != override:
                continue
            if pid is not None and self.pid_of(w) != pid:
                continue
            if name is not None and self.name_of(w) != name:
                continue
            if kinds is not None and self.kind_of(w) not in kinds:
                continue
            found.append(w.id)
        return found

    def wait_main_window(self, pid, timeout=60, name="Quorvale"):
        """The id of the process's normal window titled name, once it is viewable."""
        return procs.wait_until(
            lambda: next(iter(self.find(pid=pid, name=name, kinds=("normal", "-"),
                                        override=False)), None),
            timeout, "the main window of process %d" % pid)

    def close(self, w):
        """Asks the window to close, as a window manager's close box does."""
        w = self._w(w)
        wm_protocols, delete = self.atom("WM_PROTOCOLS"), self.atom("WM_DELETE_WINDOW")
        if delete not in (w.get_wm_protocols() or []):
            raise AssertionError("window %d does not take WM_DELETE_WINDOW" % w.id)
        ev = protocol.event.ClientMessage(window=w, client_type=wm_protocols,
                                          data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(ev, event_mask=X.NoEventMask)
        self.d.flush()

    def tray_owner(self):
        """The window owning the XEmbed tray selection, or None."""
        owner = self.d.get_selection_owner(
            self.atom("_NET_SYSTEM_TRAY_S%d" % self.d.get_default_screen()))
        return None if owner == X.NONE else owner.id

    def window_manager(self):
        """The name of the running EWMH window manager, or None."""
        value = self.prop(self.root, "_NET_SUPPORTING_WM_CHECK")
        if value is None or not len(value):
            return None
        return self.name_of(int(value[0])) or "?"

    def tree(self, w=None):
        """Every window below w (the root by default), depth first."""
        w = self._w(w) if w is not None else self.root
        try:
            children = w.query_tree().children
        except error.XError:
            return
        for child in children:
            yield child
            yield from self.tree(child)

    def by_instance(self, instance, under=None, viewable=True):
        """Windows whose WM_CLASS instance is exactly instance."""
        return [w.id for w in self.tree(under)
                if self.class_of(w)[0] == instance and (not viewable or self.viewable(w))]

    def panel(self):
        """trayer's panel window, or None."""
        return next(iter(self.by_instance("panel")), None)

    def tray_icon(self, instance):
        """(id, x, y, width, height) of the icon of WM_CLASS instance embedded in the tray
        host's panel and shown there, or None."""
        panel = self.panel()
        if panel is None:
            return None
        for wid in self.by_instance(instance, under=panel):
            try:
                return (wid,) + self.geometry(wid)
            except error.XError:
                continue
        return None

    def wait_tray_icon(self, instance, timeout=30):
        """tray_icon() once it is shown and stays in one place: the tray host embeds and maps an
        icon before it lays out its panel, so the first place seen may still change."""
        last = [None]

        def settled():
            icon = self.tray_icon(instance)
            steady = icon is not None and icon == last[0]
            last[0] = icon
            return icon if steady else None
        return procs.wait_until(settled, timeout, "the tray icon of %s docked" % instance,
                                interval=0.2)

    def focus(self):
        return self.d.get_input_focus().focus.id

    def pixels(self, w, x, y, width, height):
        """The raw pixels of a part of a window."""
        image = self._w(w).get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
        return bytes(image.data)

    def drawn(self, w):
        """Whether the window shows more than one colour: a window is mapped before its first
        paint, and until then shows one (black on a bare Xvfb). A window that cannot be read
        (partly off the screen) counts as drawn."""
        try:
            _, _, width, height = self.geometry(w)
            data = self.pixels(w, 0, 0, width, height)
        except error.XError:
            return True
        return data != data[:4] * (len(data) // 4)

    def wait_drawn(self, w, timeout=30):
        procs.wait_until(lambda: self.drawn(w), timeout, "window %d to be drawn" % self._w(w).id)


class Watch:
    """Logs every window mapped on the root, handed to the root or framed by a window manager,
    from its own connection and thread, as lines "map|reparent|framed <describe>"."""

    def __init__(self, display_name=None):
        self.windows = Windows(display_name)
        self.lines = []
        self._frames = {}
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self.windows.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.windows.d.sync()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _log(self, kind, w, override):
        # A frame stands for the client the window manager put in it.
        client = self._frames.get(w.id) or self.windows.client_of(w)
        line = "%s %s" % (kind, self.windows.describe(client, override))
        with self._lock:
            self.lines.append(line)

    def _run(self):
        d, root = self.windows.d, self.windows.root
        while not self._stop.is_set():
            if not d.pending_events():
                select.select([d.fileno()], [], [], 0.05)
                if not d.pending_events():
                    continue
            ev = d.next_event()
            if ev.type == X.MapNotify and ev.event == root:
                self._log("map", ev.window, ev.override)
            elif ev.type == X.ReparentNotify and ev.event == root:
                if ev.parent == root:
                    self._log("reparent", ev.window, ev.override)
                else:
                    self._frames[ev.parent.id] = ev.window
                    self._log("framed", ev.window, ev.override)

    def snapshot(self):
        with self._lock:
            return list(self.lines)

    def new_windows(self, known=(), allowed=None):
        """The lines of windows other than the known ids that are not menus or tooltips
        (override-redirect), less those matching the regular expression allowed."""
        known = {str(int(k)) for k in known}
        result = []
        for line in self.snapshot():
            wid, override = line.split()[1], " override=1 " in line
            if wid in known or override:
                continue
            if allowed and re.search(allowed, line):
                continue
            result.append(line)
        return result

    def last_mapped(self, pattern):
        """The id of the last mapped window whose line matches pattern, or None."""
        for line in reversed(self.snapshot()):
            if line.startswith("map ") and re.search(pattern, line):
                return int(line.split()[1])
        return None

    def close(self):
        self._stop.set()
        self._thread.join(2)
        self.windows.close_connection()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def xdotool(*args, env=None):
    """Runs xdotool; its output."""
    procs.require("xdotool")
    done = subprocess.run(["xdotool"] + [str(a) for a in args], env=env, capture_output=True,
                          text=True, timeout=30)
    if done.returncode != 0:
        raise AssertionError("xdotool %s: %s" % (" ".join(map(str, args)), done.stderr.strip()))
    return done.stdout


class Input:
    """Mouse and keyboard through xdotool on one display."""

    def __init__(self, env):
        self.env = env

    def click(self, w, x, y, button=1):
        """A click at x, y inside window w (or on the screen when w is None)."""
        if w is None:
            xdotool("mousemove", x, y, "click", button, env=self.env)
        else:
            xdotool("mousemove", "--window", w, x, y, "click", button, env=self.env)

    def move_mouse(self, x, y):
        xdotool("mousemove", x, y, env=self.env)

    def focus(self, w):
        xdotool("windowfocus", "--sync", w, env=self.env)

    def key(self, *keys):
        xdotool("key", *keys, env=self.env)

    def type(self, text):
        xdotool("type", text, env=self.env)

    def move_window(self, w, x, y):
        xdotool("windowmove", w, x, y, env=self.env)

    def minimize(self, w):
        xdotool("windowminimize", "--sync", w, env=self.env)

    def activate(self, w):
        xdotool("windowactivate", "--sync", w, env=self.env)


def wait_gone(windows, w, timeout=30):
    procs.wait_until(lambda: not windows.viewable(w), timeout, "window %s to go" % w)


def settle(seconds):
    """Observes for a while where nothing can be polled for: that something does not happen."""
    time.sleep(seconds)


def wait_handled(display_name, window, timeout=10):
    """Returns once the program has handled every event the X server sent it so far: a
    _NET_WM_PING sent now is answered only after them, and not at all while its event loop is
    held up."""
    d = display.Display(display_name)
    try:
        root = d.screen().root
        # Qt answers to the root window for those that select its structure events.
        root.change_attributes(event_mask=X.StructureNotifyMask)
        ping, protocols = d.intern_atom("_NET_WM_PING"), d.intern_atom("WM_PROTOCOLS")
        token = int(time.monotonic() * 1000) & 0x7FFFFFFF
        target = d.create_resource_object("window", window)
        target.send_event(protocol.event.ClientMessage(
            window=target, client_type=protocols, data=(32, [ping, token, window, 0, 0])),
            event_mask=X.NoEventMask)
        d.flush()

        def answered():
            d.sync()
            while d.pending_events():
                ev = d.next_event()
                if (ev.type == X.ClientMessage and ev.data[1][0] == ping and
                        ev.data[1][1] == token):
                    return True
            return False
        procs.wait_until(answered, timeout, "the program's answer to a ping")
    finally:
        d.close()
