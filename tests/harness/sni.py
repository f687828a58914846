"""A StatusNotifier watcher with a host on a session bus, as a desktop's panel provides them
(org.kde.StatusNotifierWatcher), and what a panel does with an item: read its properties and
its D-Bus menu (com.canonical.dbusmenu), click it, choose an entry of its menu.

The watcher runs in a process of its own: start_watcher(desktop) starts it by process id with
the desktop's session bus, `python3 -m harness.sni --log FILE [--no-host]` is its command. It
logs every signal an item and its menu send, one line each ("NewIcon", "XAyatanaNewLabel
'Quorvale - 0:5' 'Quorvale - 0:5'", "LayoutUpdated '3' '0'"), so a case can see what a host was told. Client(address) is the panel's side."""

import argparse
import os
import signal
import subprocess
import sys
import time

import dbus

from . import procs

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
# The harness's own control of its watcher, none of the protocol's.
CONTROL = "org.quorvale.test.Watcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"


# --- the watcher's process

def serve(address, host, log_path):
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    log = open(log_path, "a", buffering=1) if log_path else sys.stdout

    class Watcher(dbus.service.Object):
        def __init__(self):
            super().__init__(bus, WATCHER_PATH)
            self.items = {}  # "service/path" -> the unique name that owns it
            self.hosts = []
            bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged",
                                    "org.freedesktop.DBus", "org.freedesktop.DBus",
                                    "/org/freedesktop/DBus")
            for interface in (ITEM, MENU):
                bus.add_signal_receiver(self.item_signal, dbus_interface=interface,
                                        member_keyword="member", sender_keyword="sender")

        def item_signal(self, *args, member=None, sender=None):
            log.write(" ".join([member] + [repr(str(a)) for a in args]) + "\n")

        def owner_changed(self, name, old, new):
            if new:
                return
            for entry, owner in list(self.items.items()):
                if old == owner or entry.split("/", 1)[0] == name:
                    del self.items[entry]
                    log.write("unregistered %s\n" % entry)
                    self.StatusNotifierItemUnregistered(entry)

        @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
        def RegisterStatusNotifierItem(self, service, sender=None):
            entry = sender + service if service.startswith("/") else \
                service + "/StatusNotifierItem"
            if entry not in self.items:
                self.items[entry] = sender
                log.write("registered %s\n" % entry)
                self.StatusNotifierItemRegistered(entry)

        @dbus.service.method(CONTROL, in_signature="s")
        def Drop(self, entry):
            """Forgets the item while its program runs, as a host that could not read it."""
            if self.items.pop(entry, None) is not None:
                log.write("dropped %s\n" % entry)
                self.StatusNotifierItemUnregistered(entry)

        @dbus.service.method(WATCHER, in_signature="s")
        def RegisterStatusNotifierHost(self, service):
            self.hosts.append(str(service))
            self.StatusNotifierHostRegistered()

        @dbus.service.signal(WATCHER, signature="s")
        def StatusNotifierItemRegistered(self, entry):
            pass

        @dbus.service.signal(WATCHER, signature="s")
        def StatusNotifierItemUnregistered(self, entry):
            pass

        @dbus.service.signal(WATCHER)
        def StatusNotifierHostRegistered(self):
            pass

        def properties(self):
            return {"RegisteredStatusNotifierItems": dbus.Array(sorted(self.items),
                                                                signature="s"),
                    "IsStatusNotifierHostRegistered": dbus.Boolean(bool(self.hosts)),
                    "ProtocolVersion": dbus.Int32(0)}

        @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
        def Get(self, interface, name):
            return self.properties()[name]

        @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
        def GetAll(self, interface):
            return self.properties()

    watcher = Watcher()
    names = [dbus.service.BusName(WATCHER, bus, do_not_queue=True)]
    if host:
        host_name = "org.kde.StatusNotifierHost-%d" % os.getpid()
        names.append(dbus.service.BusName(host_name, bus, do_not_queue=True))
        watcher.RegisterStatusNotifierHost(host_name)
    log.write("watcher ready\n")
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


def start_watcher(desktop, host=True, name="sni-watcher"):
    """The watcher (with a host unless host=False) on the desktop's session bus, by process id;
    returns (proc, log path) once it owns its name."""
    log = desktop.scratch.file(name + ".log")
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = desktop.environ(PYTHONPATH=here, PYTHONDONTWRITEBYTECODE="1")
    argv = [sys.executable, "-m", "harness.sni", "--log", log] + ([] if host else ["--no-host"])
    proc = desktop.group.start(argv, env=env, stdout=desktop.scratch.file(name + ".out"),
                               stderr=subprocess.STDOUT, name=name)
    client = Client(desktop.env["DBUS_SESSION_BUS_ADDRESS"])
    try:
        procs.wait_until(lambda: client.watcher_running() or _ended(proc, log), 15,
                         "the StatusNotifier watcher on the session bus")
    finally:
        client.close()
    return proc, log


def _ended(proc, log):
    if not proc.alive():
        raise AssertionError("the StatusNotifier watcher ended (status %s); see %s" %
                             (proc.poll(), log))
    return False


def logged(log_path):
    """The watcher's log lines so far."""
    try:
        with open(log_path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


# --- the panel's side

def plain_label(label):
    """A menu entry's label as shown: _ marks the mnemonic, __ is an underscore."""
    return label.replace("__", "\0").replace("_", "").replace("\0", "_")


def split_entry(entry):
    """(service, path) of a watcher's entry. Watchers write "service/path", "service@path"
    (GNOME's extension) or a service alone (then the item is at /StatusNotifierItem)."""
    cut = min((i for i in (entry.find("/"), entry.find("@")) if i > 0), default=-1)
    service, path = (entry[:cut], entry[cut:].lstrip("@")) if cut > 0 else (entry, "")
    return service, path or "/StatusNotifierItem"


class Client:
    """A connection to a session bus, reading items as a StatusNotifier host does."""

    def __init__(self, address):
        self.bus = dbus.bus.BusConnection(address)

    def close(self):
        self.bus.close()

    def watcher_running(self):
        try:
            return bool(self.bus.name_has_owner(WATCHER))
        except dbus.DBusException:
            return False

    def _watcher(self, name):
        watcher = self.bus.get_object(WATCHER, WATCHER_PATH, introspect=False)
        return watcher.Get(WATCHER, name, dbus_interface=PROPERTIES)

    def items(self):
        """The watcher's registered entries; none without a watcher."""
        try:
            return [str(e) for e in self._watcher("RegisteredStatusNotifierItems")]
        except dbus.DBusException:
            return []

    def drop(self, entry):
        """The watcher forgets the entry and says so, the item's program still running."""
        watcher = self.bus.get_object(WATCHER, WATCHER_PATH, introspect=False)
        watcher.Drop(entry, dbus_interface=CONTROL)

    def host_registered(self):
        try:
            return bool(self._watcher("IsStatusNotifierHostRegistered"))
        except dbus.DBusException:
            return False

    def item(self, entry):
        return Item(self.bus, *split_entry(entry))

    def of_process(self, pid):
        """The item the process registered, or None."""
        for entry in self.items():
            service, path = split_entry(entry)
            try:
                owner = service if service.startswith(":") else self.bus.get_name_owner(service)
                if self.pid_of(owner) == pid:
                    return Item(self.bus, owner, path)
            except dbus.DBusException:  # an entry whose owner is gone
                continue
        return None

    def pid_of(self, name):
        return int(self.bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                          "s", (name,)))


class Item:
    def __init__(self, bus, service, path):
        self.bus, self.service, self.path = bus, service, path
        self.obj = bus.get_object(service, path, introspect=False)

    def prop(self, name):
        return self.obj.Get(ITEM, name, dbus_interface=PROPERTIES)

    def props(self):
        return self.obj.GetAll(ITEM, dbus_interface=PROPERTIES)

    def tooltip_text(self):
        """The tooltip's title, where hosts put the tooltip's text."""
        return str(self.prop("ToolTip")[2])

    def icon_sizes(self):
        return [(int(w), int(h)) for w, h, _ in self.prop("IconPixmap")]

    def activate(self, x=0, y=0):
        self.obj.Activate(dbus.Int32(x), dbus.Int32(y), dbus_interface=ITEM)

    def context_menu(self, x=0, y=0):
        self.obj.ContextMenu(dbus.Int32(x), dbus.Int32(y), dbus_interface=ITEM)

    def menu_path(self):
        return str(self.prop("Menu"))

    def menu(self):
        return Menu(self.bus, self.service, self.menu_path())


class Menu:
    def __init__(self, bus, service, path):
        self.obj = bus.get_object(service, path, introspect=False)

    def layout(self):
        """(revision, (id, properties, children)) of the whole menu, asked for after
        AboutToShow, as a host does before it shows the menu."""
        try:
            self.obj.AboutToShow(dbus.Int32(0), dbus_interface=MENU)
        except dbus.DBusException:
            pass
        revision, root = self.obj.GetLayout(dbus.Int32(0), dbus.Int32(-1),
                                            dbus.Array([], signature="s"),
                                            dbus_interface=MENU)
        return int(revision), self._entry(root)

    def _entry(self, raw):
        entry_id, properties, children = raw
        return (int(entry_id), {str(k): v for k, v in properties.items()},
                [self._entry(c) for c in children])

    def entries(self):
        """The top level's (id, shown label), separators and hidden entries left out."""
        _, (_, _, children) = self.layout()
        return [(i, plain_label(str(p.get("label", "")))) for i, p, _ in children
                if p.get("type") != "separator" and p.get("visible", True)]

    def labels(self):
        return [label for _, label in self.entries()]

    def click(self, label):
        """Chooses the entry with this label, as a host does on a click."""
        ids = [i for i, shown in self.entries() if shown == label]
        if not ids:
            raise AssertionError("no entry %r in the menu %r" % (label, self.labels()))
        self.obj.Event(dbus.Int32(ids[0]), "clicked", dbus.Int32(0, variant_level=1),
                       dbus.UInt32(int(time.time()) & 0xffffffff), dbus_interface=MENU,
                       signature="isvu")

    def click_in_group(self, label):
        """Chooses the entry as Xfce's panel does: one "clicked" event sent with EventGroup
        (a(isvu)). Returns the ids the item did not know."""
        ids = [i for i, shown in self.entries() if shown == label]
        if not ids:
            raise AssertionError("no entry %r in the menu %r" % (label, self.labels()))
        event = dbus.Struct((dbus.Int32(ids[0]), "clicked", dbus.Int32(0, variant_level=1),
                             dbus.UInt32(int(time.time()) & 0xffffffff)), signature="isvu")
        unknown = self.obj.EventGroup(dbus.Array([event], signature="(isvu)"),
                                      dbus_interface=MENU, signature="a(isvu)")
        return [int(i) for i in unknown]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--log")
    parser.add_argument("--no-host", action="store_true")
    args = parser.parse_args()
    address = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
    if not address:
        sys.exit("harness.sni: DBUS_SESSION_BUS_ADDRESS is not set")
    serve(address, not args.no_host, args.log)


if __name__ == "__main__":
    main()
