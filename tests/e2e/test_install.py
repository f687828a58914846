#!/usr/bin/python3
"""The installed program: `cmake --install` into a prefix with a space in its name, the desktop
entry valid, the AppStream data and the manual page in place, the icons at their sizes; the
launcher running the program in the user's own working folder with links to the installed sounds
and readme, options.qv written there when the main window is closed and read back by the next
start, also after the prefix was moved; a user's own sounds folder left alone; no HOME and no
XDG_DATA_HOME refused with a message.

Usage: test_install.py BUILD_DIR [unittest options]"""

import filecmp
import os
import re
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import e2e, options, procs  # noqa: E402
from harness.program import folder_state  # noqa: E402

# The build's list of sounds, which CTest passes on.
SOUNDS = ["%s.wav" % name for name in os.environ.get("QUORVALE_SOUNDS", "").split()]
INSTALLED = ["sounds/" + sound for sound in SOUNDS] + ["Readme.htm"]


def png_size(path):
    """Width and height from a PNG's header."""
    with open(path, "rb") as f:
        return struct.unpack(">II", f.read(24)[16:24])


class TestInstall(e2e.DesktopCase):
    tray = True

    @classmethod
    def setUpClass(cls):
        if e2e.ARGUMENT is None:
            raise AssertionError("no build folder given")
        if not SOUNDS:
            raise AssertionError("QUORVALE_SOUNDS names no sound")
        cls.build = os.path.realpath(e2e.ARGUMENT)
        program = os.path.join(cls.build, "program", "quorvale")
        if not os.access(program, os.X_OK):
            raise AssertionError("%s is missing: build it first (cmake --build %s --target "
                                 "quorvale)" % (program, cls.build))
        e2e.PROGRAM = program
        super().setUpClass()
        with open(os.path.join(cls.build, "CMakeCache.txt")) as f:
            cls.libdir = re.search(r"^CMAKE_INSTALL_LIBDIR:[A-Z]*=(.*)$", f.read(), re.M).group(1)
        cls.work = procs.Scratch("quorvale-install-")

    @classmethod
    def tearDownClass(cls):
        cls.work.remove()
        super().tearDownClass()

    def install(self, prefix):
        done = subprocess.run(["cmake", "--install", self.build, "--prefix", prefix],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, "cmake --install failed: " + done.stdout +
                         done.stderr)
        return os.path.join(prefix, self.libdir, "quorvale")

    def start(self, launcher, **env):
        """The launcher started from an unrelated working folder with the user's HOME."""
        return self.program(cwd=self.cwd, path=launcher, env=dict(HOME=self.home, **env))

    def check_process(self, p, working, folder):
        """The program's working folder and the binary it runs."""
        self.assertEqual(os.readlink("/proc/%d/cwd" % p.pid), working)
        self.assertEqual(os.readlink("/proc/%d/exe" % p.pid), os.path.join(folder, "quorvale"))

    def check_link(self, working, name, folder):
        path = os.path.join(working, name)
        self.assertTrue(os.path.islink(path), "%s is not a link" % path)
        self.assertEqual(os.readlink(path), os.path.join(folder, name))
        self.assertTrue(os.path.exists(path), "%s leads nowhere" % path)

    def check_options(self, working):
        path = os.path.join(working, "options.qv")
        self.assertTrue(os.path.isfile(path), "no options.qv in " + working)
        self.assertEqual(os.path.getsize(path), options.SIZE)

    def test_installed_and_run_through_the_launcher(self):
        # --- The installed files
        prefix = self.work.file("first prefix")
        folder = self.install(prefix)
        exe = os.path.join(folder, "quorvale")
        self.assertTrue(os.access(exe, os.X_OK) and not os.path.islink(exe), "no program")
        for name in INSTALLED:
            self.assertTrue(filecmp.cmp(os.path.join(self.build, "program", name),
                                        os.path.join(folder, name), shallow=False),
                            "%s differs from the build's" % name)
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "sounds"))), sorted(SOUNDS))
        self.assertFalse(os.path.exists(os.path.join(folder, "options.qv")),
                         "an options.qv was installed")
        launcher = os.path.join(prefix, "bin", "quorvale")
        self.assertTrue(os.access(launcher, os.X_OK), "no launcher")
        desktop_file = os.path.join(prefix, "share", "applications",
                                    "org.quorvale.Quorvale.desktop")
        self.assertTrue(os.path.isfile(desktop_file), "no desktop entry")
        valid = subprocess.run(["desktop-file-validate", desktop_file], capture_output=True,
                               text=True)
        self.assertEqual(valid.returncode, 0, "the desktop entry is not valid: " + valid.stdout)
        with open(desktop_file) as f:
            self.assertIn("Exec=quorvale", f.read().splitlines())
        for name in ("metainfo/org.quorvale.Quorvale.metainfo.xml", "man/man1/quorvale.1"):
            self.assertTrue(os.path.isfile(os.path.join(prefix, "share", name)), "no " + name)
        for size in (16, 32, 48, 256):
            icon = os.path.join(prefix, "share", "icons", "hicolor", "%dx%d" % (size, size),
                                "apps", "quorvale.png")
            self.assertEqual(png_size(icon), (size, size), icon)
        print("installed: %s, %s, the desktop entry, AppStream data, manual page and 4 icons"
              % (folder, launcher))

        # --- No place for the working folder
        env = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_DATA_HOME")}
        refused = subprocess.run([launcher], env=env, capture_output=True, text=True,
                                 timeout=30)
        self.assertNotEqual(refused.returncode, 0, "the launcher started without HOME")
        message = (refused.stdout + refused.stderr).strip()
        self.assertIn("HOME", message, "no clear message without HOME")
        print('without HOME and XDG_DATA_HOME: status %d, "%s"'
              % (refused.returncode, message.splitlines()[0]))

        self.home = self.work.mkdir("home dir")
        self.cwd = self.work.mkdir("cwd")

        # --- First start: the working folder under HOME, made and linked
        working = os.path.join(self.home, ".local", "share", "quorvale")
        p = self.start(launcher)
        self.assertTrue(os.path.isdir(working) and not os.path.islink(working))
        self.assertEqual(os.stat(working).st_mode & 0o777, 0o700)
        self.check_process(p, working, folder)
        self.check_link(working, "sounds", folder)
        self.check_link(working, "Readme.htm", folder)
        self.assertFalse(os.path.exists(os.path.join(working, "options.qv")),
                         "options.qv exists before the first close")
        self.assertEqual(p.position(), (0, 0))
        p.move(210, 130)
        p.close_window()
        self.check_options(working)
        print("first start: ran in %s, options.qv written on close" % working)

        # --- The prefix moved: the next start reuses the folder and its options, links anew
        moved = self.work.file("moved prefix")
        os.rename(prefix, moved)
        folder = os.path.join(moved, self.libdir, "quorvale")
        p = self.start(os.path.join(moved, "bin", "quorvale"))
        self.check_process(p, working, folder)
        self.check_link(working, "sounds", folder)
        self.check_link(working, "Readme.htm", folder)
        p.wait_position(210, 130)
        p.close_window()
        self.check_options(working)
        print("second start from the moved prefix: same folder, window back at 210,130")

        # --- A user's own sounds folder under XDG_DATA_HOME stays as it is
        data = self.work.file("data home")
        own = os.path.join(data, "quorvale")
        os.makedirs(os.path.join(own, "sounds"))
        shutil.copy(os.path.join(self.build, "program", "sounds", "tick.wav"),
                    os.path.join(own, "sounds", "long.wav"))
        before = folder_state(os.path.join(own, "sounds"))
        p = self.start(os.path.join(moved, "bin", "quorvale"), XDG_DATA_HOME=data)
        self.check_process(p, own, folder)
        self.assertFalse(os.path.islink(os.path.join(own, "sounds")),
                         "the user's own sounds folder was replaced")
        self.assertEqual(folder_state(os.path.join(own, "sounds")), before,
                         "the user's own sounds folder changed")
        self.check_link(own, "Readme.htm", folder)
        p.close_window()
        self.check_options(own)
        print("PASS: installed program ran in the user's folder; the user's own sounds folder "
              "stayed")


if __name__ == "__main__":
    e2e.main()
