#!/usr/bin/python3
"""The program on KDE Plasma 5.27 on X11 (kwin_x11, kded5 and plasmashell on Xvfb,
tests/harness/plasma_x11.py): the cases of test_xfce.py, with the menu's entries pressed as
Plasma's system tray presses them, each with one Event; and the icon in the panel, drawn from one
of the item's pictures pixel for pixel rather than a smaller one scaled up.

Usage: test_plasma_x11.py PROGRAM [unittest options]; QUORVALE_SHOTS=DIR keeps plasma-x11.png,
the desktop counting down."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, ".."), HERE]
from harness import e2e  # noqa: E402
from harness.plasma_x11 import PlasmaX11  # noqa: E402
import test_xfce  # noqa: E402


class TestPlasmaX11(test_xfce.TestXfce):
    desktop_class = PlasmaX11
    panel_log = "plasmashell.log"
    shot = "plasma-x11.png"

    def press(self, menu, label):
        menu.click(label)

    def test_icon_in_the_panel_as_offered(self):
        p = self.start_program()
        item = self.item(p)
        pictures = [(int(w), int(h), bytes(data)) for w, h, data in item.prop("IconPixmap")]
        x = self.desktop.x
        docks = x.find(pid=self.desktop.shell.pid, kinds=("dock",))
        self.assertTrue(docks, "Plasma's panel")
        panel = x.geometry(docks[0])
        found = self.wait(lambda: drawn_picture(x.pixels(x.root, *panel), panel[2], pictures),
                          "one of the item's pictures %s on the panel, unscaled" %
                          [(w, h) for w, h, _ in pictures])
        print("    drawn at %dx%d" % found)
        p.close_window()


def drawn_picture(screen, width, pictures):
    """(width, height) of the first picture whose opaque pixels all appear unchanged somewhere
    on the screen's pixels (B, G, R, X each, width a row), or None. The picture's pixels are
    A, R, G, B each, as the item sends them; its edges, blended with the panel, are left out."""
    rows = len(screen) // (width * 4)
    for w, h, data in pictures:
        opaque = [(i % w, i // w, data[4 * i + 3], data[4 * i + 2], data[4 * i + 1])
                  for i in range(w * h) if data[4 * i] == 255]
        if not opaque:
            continue
        ax, ay, *anchor = opaque[0]
        for y in range(ay, rows - h + ay + 1):
            for x in range(ax, width - w + ax + 1):
                at = 4 * (y * width + x)
                if list(screen[at:at + 3]) != anchor:
                    continue
                left, top = x - ax, y - ay
                if all(list(screen[4 * ((top + j) * width + left + i):][:3]) == [b, g, r]
                       for i, j, b, g, r in opaque):
                    return w, h
    return None


if __name__ == "__main__":
    e2e.main()
