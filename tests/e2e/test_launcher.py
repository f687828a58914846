#!/usr/bin/python3
"""The installed launcher's working folder: made private when missing; refused, with a clear
message and without starting the program or touching the folder, when another user owns it or
others may write to it, also behind a link; refused in one line, with nothing made under the
current directory, when HOME is not an absolute path or the working folder is not a folder. The program itself is a stand-in that records where
it was started, laid out where the install puts the program folder.

Usage: test_launcher.py BUILD_DIR [unittest options]"""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import procs  # noqa: E402

BUILD = None
NOBODY = 65534

STAND_IN = """#!/bin/sh
pwd -P > "$QUORVALE_STARTED_IN"
"""


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise AssertionError("no %s in %s/CMakeCache.txt" % (name, BUILD))


def state(path):
    """What is in a folder and how it is set, to show that nothing changed."""
    st = os.lstat(path)
    entries = sorted(os.listdir(path)) if os.path.isdir(path) else None
    return (st.st_mode, st.st_uid, entries)


def link_state(path):
    """What is at path itself (a link is not followed); None when nothing is."""
    if not os.path.lexists(path):
        return None
    st = os.lstat(path)
    return (st.st_mode, st.st_ino, st.st_size, st.st_mtime_ns)


class TestLauncher(unittest.TestCase):
    def setUp(self):
        self.scratch = procs.Scratch("quorvale-launcher-")
        self.addCleanup(self.scratch.remove)
        prefix = self.scratch.mkdir("prefix")
        program_dir = os.path.join(prefix, cache_value("CMAKE_INSTALL_LIBDIR"), "quorvale")
        os.makedirs(os.path.join(program_dir, "sounds"))
        with open(os.path.join(program_dir, "Readme.htm"), "w") as f:
            f.write("<p>readme</p>\n")
        stand_in = os.path.join(program_dir, "quorvale")
        with open(stand_in, "w") as f:
            f.write(STAND_IN)
        os.chmod(stand_in, 0o755)
        os.makedirs(os.path.join(prefix, "bin"))
        self.launcher = os.path.join(prefix, "bin", "quorvale")
        shutil.copy(os.path.join(BUILD, "install", "quorvale-launcher"), self.launcher)
        os.chmod(self.launcher, 0o755)
        self.data = self.scratch.mkdir("data", 0o700)
        self.work = os.path.join(self.data, "quorvale")
        self.started = self.scratch.file("started-in")

    def launch(self, cwd=None, **settings):
        """The launcher with XDG_DATA_HOME and HOME set as the case sets them (None: unset)."""
        env = {k: v for k, v in os.environ.items() if k != "XDG_DATA_HOME"}
        env.update(XDG_DATA_HOME=self.data, HOME=self.scratch.home,
                   QUORVALE_STARTED_IN=self.started)
        env.update(settings)
        env = {k: v for k, v in env.items() if v is not None}
        return subprocess.run([self.launcher], env=env, capture_output=True, text=True,
                              timeout=30, cwd=cwd)

    def assert_started_in(self, done, folder):
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.started) as f:
            self.assertEqual(f.read().strip(), os.path.realpath(folder))

    def assert_refused(self, done, folder, before, words):
        self.assertEqual(done.returncode, 1, "the launcher did not refuse %s" % folder)
        self.assertFalse(os.path.exists(self.started), "the program was started")
        lines = done.stderr.splitlines()
        self.assertEqual(len(lines), 1, done.stderr)
        self.assertIn(os.path.realpath(folder), lines[0])
        self.assertIn(words, lines[0])
        self.assertEqual(state(folder), before, "the folder was changed")
        print(lines[0])

    def test_missing_folder_is_made_private(self):
        done = self.launch()
        self.assert_started_in(done, self.work)
        self.assertEqual(os.stat(self.work).st_mode & 0o7777, 0o700)
        self.assertTrue(os.path.islink(os.path.join(self.work, "sounds")))

    def test_own_folder_is_used(self):
        for mode in (0o700, 0o755, 0o750):
            with self.subTest(mode=oct(mode)):
                os.makedirs(self.work, exist_ok=True)
                os.chmod(self.work, mode)
                self.assert_started_in(self.launch(), self.work)
                os.remove(self.started)

    def test_own_private_folder_behind_an_own_link_is_used(self):
        real = self.scratch.mkdir("real", 0o700)
        os.symlink(real, self.work)
        self.assert_started_in(self.launch(), real)

    def test_folder_others_may_write_is_refused(self):
        for mode in (0o770, 0o702, 0o777, 0o1777, 0o720):
            with self.subTest(mode=oct(mode)):
                os.makedirs(self.work, exist_ok=True)
                os.chmod(self.work, mode)
                before = state(self.work)
                self.assert_refused(self.launch(), self.work, before, "written by others")

    def test_no_place_for_the_folder_is_refused_in_one_line(self):
        missing = self.scratch.file("missing")
        a_file = self.scratch.file("a-file")
        # Name, how the working folder's place is set up, the settings, the words of the line.
        for name, make, settings, words in (
                ("HOME that begins with a dash", None,
                 {"XDG_DATA_HOME": None, "HOME": "-dash"}, "HOME (-dash) is not an absolute"),
                ("relative HOME", None, {"XDG_DATA_HOME": None, "HOME": "rel"},
                 "HOME (rel) is not an absolute"),
                ("relative HOME and XDG_DATA_HOME", None,
                 {"XDG_DATA_HOME": "data", "HOME": "rel/home"}, "is not an absolute path"),
                ("empty HOME", None, {"XDG_DATA_HOME": "", "HOME": ""}, "HOME is not set"),
                ("a file", lambda work: open(work, "w").close(), {}, "is not a folder"),
                ("a link that leads nowhere", lambda work: os.symlink(missing, work), {},
                 "which does not exist"),
                ("a link to a file",
                 lambda work: (open(a_file, "w").close(), os.symlink(a_file, work)), {},
                 "is not a folder"),
                ("under a file", lambda work: open(a_file, "w").close(),
                 {"XDG_DATA_HOME": os.path.join(a_file, "data")},
                 "cannot make the working folder")):
            with self.subTest(name):
                if make:
                    make(self.work)
                cwd = self.scratch.mkdir("cwd-%d" % len(os.listdir(self.scratch.path)))
                before = link_state(self.work)
                done = self.launch(cwd=cwd, **settings)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertFalse(os.path.exists(self.started), "the program was started")
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith("quorvale: "), lines[0])
                self.assertIn(words, lines[0])
                print(lines[0])
                self.assertEqual(os.listdir(cwd), [], "made under the current directory")
                self.assertEqual(link_state(self.work), before,
                                 "the working folder's place was changed")
                for path in (self.work, a_file):
                    if os.path.lexists(path):
                        os.remove(path)

    def test_folder_of_another_user_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest("only the superuser can give a folder to another user")
        for behind_link in (False, True):
            with self.subTest(behind_link=behind_link):
                folder = self.work
                if behind_link:
                    folder = self.scratch.mkdir("theirs", 0o700)
                    os.symlink(folder, self.work)
                else:
                    os.makedirs(folder, 0o700)
                os.chown(folder, NOBODY, NOBODY)
                before = state(folder)
                self.assert_refused(self.launch(), folder, before, "belongs to another user")
                if os.path.islink(self.work):
                    os.remove(self.work)
                else:
                    shutil.rmtree(self.work)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BUILD = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
