"""sway, headless (wlroots' headless backend) with XWayland and swaybar as the tray host. sway
will not run as root: it runs, with its bus, as the unprivileged user nobody; the harness, as
root, still reaches its bus (open to every user), its IPC socket and XWayland (no cookie; sway's session lets root in with xhost)."""

import json
import os
import pwd
import subprocess

from . import procs, wayland

CONFIG = """
output HEADLESS-1 resolution 1280x800
xwayland force
for_window [class="Xmessage"] floating enable
exec sh %(started)s
bar {
    position top
    tray_output *
    status_command while :; do date +%%H:%%M:%%S; sleep 1; done
}
"""


# Run by sway once it has set up XWayland (DISPLAY empty when it could not): xhost's status and
# the display, for the harness.
STARTED = """xhost +si:localuser:root
printf '%%s\\n%%s\\n' "$?" "$DISPLAY" > %(found)s.new
mv %(found)s.new %(found)s
"""


class Sway(wayland.Session):
    name = "sway"
    log_name = "sway.log"
    keeps_position = False
    keeps_above = False
    # Its default focus_on_window_activation is "urgent".
    activates = False

    def _start_compositor(self):
        procs.require("sway", "swaybar", "swaymsg", "xhost", "setpriv", "dbus-daemon", "Xwayland",
                      "xmessage")
        group, scratch = self.group, self.scratch
        user = pwd.getpwnam("nobody")
        self.uid, self.gid = user.pw_uid, user.pw_gid
        self.wrapper = ["setpriv", "--reuid=%d" % self.uid, "--regid=%d" % self.gid,
                        "--clear-groups", "--"] if os.getuid() == 0 else []
        for path in (scratch.path, scratch.runtime, scratch.home):
            os.chown(path, self.uid if self.wrapper else -1, self.gid if self.wrapper else -1)
        os.chmod(scratch.path, 0o755)
        _, session = wayland.start_bus(group, scratch, "session", env=self.environ(),
                                       wrapper=self.wrapper)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = session
        found = scratch.file("display")
        started, config = scratch.file("started.sh"), scratch.file("sway.conf")
        with open(started, "w") as f:
            f.write(STARTED % {"found": found})
        with open(config, "w") as f:
            f.write(CONFIG % {"started": started})
        self.sock = os.path.join(scratch.runtime, "sway-ipc.sock")
        self.sway = group.start(
            self.wrapper + ["sway", "--config", config],
            env=self.environ(WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                             WLR_RENDERER="pixman", SWAYSOCK=self.sock,
                             XDG_SESSION_TYPE="wayland", XDG_CURRENT_DESKTOP="sway"),
            stdout=scratch.file("sway.log"), stderr=subprocess.STDOUT)

        def display():
            self._alive(self.sway, "sway")
            if not os.path.exists(found):
                return None
            with open(found) as f:
                status, shown = (f.read().split("\n") + ["", ""])[:2]
            if not shown or status != "0":
                # wlroots, run as nobody, picks a display among :0 to :32 by the files in /tmp
                # and cannot take one whose files another user (root's X servers) left behind.
                raise AssertionError("sway started no XWayland (DISPLAY %r, xhost's status %s): "
                                     "%s" % (shown, status, self._xwayland_log()))
            return shown

        try:
            self.env["DISPLAY"] = procs.wait_until(display, self.timeout,
                                                   "sway to start XWayland")
        except procs.WaitTimeout as e:
            raise procs.WaitTimeout("%s: %s" % (e, self._xwayland_log())) from None
        self.env["SWAYSOCK"] = self.sock
        self.env["WAYLAND_DISPLAY"] = os.path.join(scratch.runtime, "wayland-1")

    def _xwayland_log(self):
        lines = [line for line in self.log("sway.log").splitlines()
                 if "xwayland" in line.lower() and "xcb error" not in line]
        return "its log says: %s" % (" | ".join(lines[-5:]) or "nothing of XWayland")

    def msg(self, *args):
        out = subprocess.run(["swaymsg", "-s", self.sock, "-r"] + list(args),
                             capture_output=True, text=True, timeout=60)
        if out.returncode != 0:
            raise AssertionError("swaymsg %s: %s %s" % (" ".join(args), out.stdout, out.stderr))
        return json.loads(out.stdout) if out.stdout.strip() else None

    def windows(self):
        found, order = [], []

        def walk(node, floating=False):
            if node.get("type") in ("con", "floating_con") and node.get("name") is not None \
                    and not node.get("nodes") and not node.get("floating_nodes"):
                r = node["rect"]
                found.append(wayland.Window(
                    title=node["name"], pid=node.get("pid", 0), x=r["x"], y=r["y"],
                    width=r["width"], height=r["height"], above=False,
                    focused=bool(node.get("focused")), minimized=False, stack=0,
                    x11=node.get("shell") == "xwayland", urgent=bool(node.get("urgent"))))
                order.append(floating)
            for child in node.get("nodes", []):
                walk(child, floating)
            for child in node.get("floating_nodes", []):
                walk(child, True)
        walk(self.msg("-t", "get_tree"))
        # sway draws floating windows over tiled ones, later ones over earlier ones.
        for i, (w, floating) in enumerate(zip(found, order)):
            w.stack = i + (len(found) if floating else 0)
        return found

    def focus(self, window):
        self.msg('[title="^%s$"]' % window.title, "focus")

    def minimize(self, window):
        raise AssertionError("sway has no minimised windows")

    def screenshot(self, path):
        procs.require("grim")
        subprocess.run(["grim", path], env=self.environ(), check=True, timeout=60)
        return path
