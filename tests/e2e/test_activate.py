#!/usr/bin/python3
"""Under openbox with a StatusNotifier host on the session bus (a panel's tray of that kind), the
item's Activate, which comes over D-Bus with no click on the program's own windows, brings the
main window to the front: focused and on top of the window manager's stacking, after the user
clicked into another window; from behind that window and from the tray.

Usage: test_activate.py PROGRAM [unittest options]."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import e2e, options, sni  # noqa: E402


class TestActivateUnderOpenbox(e2e.DesktopCase):
    tray = False
    wm = "openbox"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            sni.start_watcher(cls.desktop)
        except BaseException:
            cls.desktop.close()
            raise

    def other_window(self):
        proc = self.desktop.group.start(
            ["xmessage", "-name", "Other", "-title", "Other", "-geometry", "600x400+200+150",
             "Other"], env=self.desktop.environ(), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.addCleanup(self.desktop.group.stop, proc)
        return self.wait(lambda: self.desktop.x.find(name="Other"), 15, "the other window")[0]

    def stacking(self):
        return list(self.desktop.x.prop(self.desktop.x.root, "_NET_CLIENT_LIST_STACKING") or [])

    def in_front(self, p):
        shown = [w for w in self.stacking() if self.desktop.x.viewable(w)]
        return self.desktop.x.focus() == p.main and shown and shown[-1] == p.main

    def test_activate_brings_the_window_to_the_front(self):
        p = self.program(options_record=options.Record(Left=300, Top=200), sounds=False)
        other = self.other_window()
        client = sni.Client(self.desktop.env["DBUS_SESSION_BUS_ADDRESS"])
        self.addCleanup(client.close)
        item = client.item(self.wait(client.items, 15, "the program's item")[0])
        for minimised in (False, True):
            with self.subTest(minimised=minimised):
                if minimised:
                    self.desktop.input.minimize(p.main)
                    self.wait(lambda: not self.desktop.x.viewable(p.main), 15,
                              "the main window to go to the tray")
                # The user clicks into the other window: it has the focus and is on top.
                self.desktop.input.click(None, 700, 500)
                self.wait(lambda: self.desktop.x.focus() == other and
                          self.stacking()[-1] == other, 15, "the click to raise the other window")
                item.activate()
                self.wait(lambda: self.in_front(p), 15,
                          "the main window focused and on top after Activate (focus %s, "
                          "stacking %s)" % (self.desktop.x.focus(), self.stacking()))


if __name__ == "__main__":
    e2e.main()
