#!/usr/bin/python3
"""The program at the screen scales desktops set: Xft.dpi in the X resources (as the settings
daemons of GNOME, MATE, Cinnamon and Xfce write it) read by Qt at start, and the scale a user
sets in QT_SCALE_FACTOR. The window is drawn at a whole-number scale (Xft.dpi 100 and 120 give 1,
144 and 192 give 2) with its icons at whole sizes; the options record holds screen pixels, so a
stored place and a place the user moved the window to, odd ones included, come back exactly.

Usage: test_scale.py PROGRAM [unittest options]; QUORVALE_SHOTS=DIR keeps a picture at each
scale (scale-DPI.png)."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import e2e, options, procs  # noqa: E402

CLIENT = (138, 42)
# Odd places: at a scale of 2 they lie between two logical pixels.
STORED = (321, 123)
MOVED = (333, 111)


class TestScale(e2e.DesktopCase):
    wm = "openbox"

    def set_dpi(self, dpi):
        """Xft.dpi in the X resources, as a settings daemon merges it, before the program
        starts."""
        procs.require("xrdb")
        subprocess.run(["xrdb", "-merge"], input="Xft.dpi: %d\n" % dpi, text=True, check=True,
                       env=self.desktop.environ(), timeout=30)
        self.addCleanup(subprocess.run, ["xrdb", "-merge"], input="Xft.dpi: 96\n", text=True,
                        check=True, env=self.desktop.environ(), timeout=30)

    def icon_sizes(self, w):
        """The sizes of the pictures in _NET_WM_ICON (width, height, pixels, one after the
        other)."""
        value = list(self.desktop.x.prop(w, "_NET_WM_ICON") or [])
        sizes = set()
        while len(value) >= 2:
            width, height = int(value[0]), int(value[1])
            sizes.add((width, height))
            value = value[2 + width * height:]
        return sizes

    def framed_at(self, p, place):
        x = self.desktop.x
        seen = []

        def there():
            seen[:] = [x.outer_geometry(p.main)[:2] if x.frame_extents(p.main) else None]
            return seen[0] == place
        try:
            self.wait(there, 30, "the frame at %s" % (place,))
        except procs.WaitTimeout:
            self.fail("the frame is at %s, not at %s" % (seen[0] if seen else None, place))

    def check_scale(self, scale, env=None, name=None):
        """Sizes at the scale, then the stored place and a move, each written and read back."""
        x = self.desktop.x
        p = self.program(options_record=options.Record(Left=STORED[0], Top=STORED[1], OnTop=1),
                         env=env)
        self.framed_at(p, STORED)
        width, height = x.geometry(p.main)[2:]
        self.assertEqual((width, height), (round(CLIENT[0] * scale), round(CLIENT[1] * scale)),
                         "the client area")
        sizes = self.icon_sizes(p.main)
        print("    client %dx%d, icons %s" % (width, height, sorted(sizes)))
        if scale == int(scale):
            # Whole copies of the pictures (16, 32, 48, 256 px), never 17, 33 or 50 px ones,
            # with the 16 px picture's own size at the scale.
            self.assertTrue(all(w == h and w % 16 == 0 for w, h in sizes), sizes)
            self.assertIn((16 * scale, 16 * scale), sizes, "the window's icons")
        if name and e2e.SHOTS:
            self.desktop.screenshot(os.path.join(e2e.SHOTS, "scale-%s.png" % name))
        p.close_window()
        self.assertEqual((p.options().Left, p.options().Top), STORED,
                         "the stored place written back")

        p = self.program(cwd=p.cwd)
        self.framed_at(p, STORED)
        p.move(*MOVED)
        p.close_window()
        self.assertEqual((p.options().Left, p.options().Top), MOVED, "the moved place written")
        p = self.program(cwd=p.cwd)
        self.framed_at(p, MOVED)
        p.close_window()

    def test_xft_dpi(self):
        for dpi, scale in ((96, 1), (100, 1), (120, 1), (144, 2), (192, 2)):
            with self.subTest(dpi=dpi):
                self.set_dpi(dpi)
                self.check_scale(scale, name=str(dpi))
                self.doCleanups()

    def test_users_own_scale_is_kept_and_mates_dpi_is_whole(self):
        for dpi, env, scale in ((96, {"QT_SCALE_FACTOR": "1.5"}, 1.5),
                                # What MATE's settings daemon gives the session at 100 dpi.
                                (100, {"QT_FONT_DPI": "100"}, 1),
                                (100, {"QT_SCALE_FACTOR_ROUNDING_POLICY": "PassThrough"},
                                 100 / 96)):
            with self.subTest(env=env):
                self.set_dpi(dpi)
                p = self.program(env=env)
                width, height = self.desktop.x.geometry(p.main)[2:]
                self.assertEqual((width, height), (round(CLIENT[0] * scale),
                                                   round(CLIENT[1] * scale)), "the client area")
                p.close_window()
                self.doCleanups()


if __name__ == "__main__":
    e2e.main()
