"""A whole desktop's panel on Xvfb: a Desktop with a private session bus, whose window manager
and tray the subclass starts in _start_panel; desk.items is a client of its tray's items."""

from .desktop import Desktop


class PanelDesktop(Desktop):
    def __init__(self, screen="1280x800x24", timeout=90):
        super().__init__(tray=False, wm=None, dbus=True, screen=screen, timeout=timeout)
        self.items = None

    def start(self):
        super().start()
        try:
            self._start_panel()
        except BaseException:
            self.close()
            raise
        return self

    def close(self):
        if self.items is not None:
            self.items.close()
            self.items = None
        super().close()

    def _start_panel(self):
        raise NotImplementedError
