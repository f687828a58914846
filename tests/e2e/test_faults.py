#!/usr/bin/python3
"""The program under faults of its surroundings, on a real X server with a notification area and
a sound server of our own: missing or broken sounds, no sound server, no readme, a folder or an
options file it cannot write, options files of the wrong kind or size, libraries planted in its
folder, a kill during a countdown, the notification area going away. Each case runs the program
in a folder of its own and checks that it goes on or ends as it should, shows no error box, and
keeps what it saved. The first case must show an error box: it proves that the watch sees one.

Usage: test_faults.py PROGRAM [unittest options]; QUORVALE_SHOTS=DIR keeps error-box.png."""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import e2e, options, procs  # noqa: E402
from harness.program import BACKGROUND, folder_state  # noqa: E402
from harness.windows import settle  # noqa: E402

# Always on top and the long alarm, no texts: what the cases store.
STORED = options.Record(SoundKind=options.ALARMS["long"], OnTop=1)


class TestFaults(e2e.DesktopCase):
    tray = True
    sound = "pulse"

    # --- helpers

    def new_cwd(self, sounds=True, name="cwd"):
        """A fresh working folder for the program, with the program's sounds unless told not."""
        cwd = os.path.realpath(self.scratch_dir(name))
        if sounds:
            shutil.copytree(os.path.join(self.program_folder, "sounds"),
                            os.path.join(cwd, "sounds"))
        return cwd

    def scratch_dir(self, name):
        if not hasattr(self, "_scratch"):
            self._scratch = procs.Scratch("quorvale-case-")
            self.addCleanup(self._scratch.remove)
        return self._scratch.mkdir(name)

    def check_record(self, path, left, top):
        """A well-formed record at the position."""
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), options.SIZE, "%s is not one record" % path)
        record = options.unpack(data)
        print("    record:", record)
        self.assertEqual((record.Left, record.Top), (left, top))
        self.assertEqual(record.problems(), [])
        return record

    def countdown_with_sound(self, p):
        """A countdown of 0:1 started with a click, recorded: the seconds field reaches 0, the
        alarm sounds after the click's sound, and the program is idle again. Returns the time
        from the click to the alarm's start and the alarm's length, in seconds."""
        idle = p.pause_button()
        bursts = self.countdown_heard(p, self.sound_server)
        self.wait(lambda: p.pause_button() == idle, 30, "the program to be idle after the alarm")
        start, end = bursts[1]
        gap, length = start, end - start
        print("    alarm %.2f s after the click, %.2f s long" % (gap, length))
        return gap, length

    def check_builtin_alarm(self, gap, length):
        """The built-in sound (0.45 s), a second after the click: the tick that ends a 0:1
        countdown. A loaded machine delays the tick (the countdown counts timer events, not
        time), so only the lower bound is tight."""
        self.assertTrue(0.8 <= gap <= 10 and 0.2 <= length <= 0.8,
                        "the alarm is not the built-in sound (0.45 s) a second after the click")

    def report_output(self, p):
        if p.log().strip():
            print("    program output:", " ".join(p.log().split("\n")))

    # --- the cases

    def test_error_box_is_seen(self):
        """Must show a box: a seconds field that is not a number, and Start."""
        cwd = self.new_cwd()
        self.watch_windows()
        p = self.program(cwd, sound=True)
        p.type_time(0, "abc")
        p.click_start()
        self.wait(self.new_windows, 30, "an error box")
        line = self.new_windows()[0]
        print("    seen:", line)
        self.assertRegex(line, r" pid=%d .* type=dialog name=Quorvale$" % p.pid,
                         "the new window is not the program's error box")
        box = int(line.split()[1])
        # The box's text is drawn, not published: a picture of it is all there is to read.
        if e2e.SHOTS:
            shot = self.desktop.screenshot(os.path.join(e2e.SHOTS, "error-box.png"), box)
            print("    picture of the box:", shot)
        self.desktop.x.close(box)
        self.wait(lambda: not self.desktop.x.viewable(box), 30, "the error box to close")
        p.close_window()
        self.check_record(p.options_path, 0, 0)

    def test_no_sounds_folder(self):
        self.watch_windows()
        p = self.program(self.new_cwd(sounds=False), sound=True)
        self.check_builtin_alarm(*self.countdown_with_sound(p))
        self.expect_no_box()
        p.close_window()
        self.check_record(p.options_path, 0, 0)

    def test_sound_file_not_audio(self):
        cwd = self.new_cwd()
        with open(os.path.join(cwd, "sounds", "long.wav"), "w") as f:
            f.write("This is not a sound, only some text in a file named long.wav.\n")
        self.watch_windows()
        p = self.program(cwd, sound=True)
        self.check_builtin_alarm(*self.countdown_with_sound(p))
        self.expect_no_box()
        p.close_window()
        self.check_record(p.options_path, 0, 0)

    def test_no_sound_server(self):
        cwd = self.new_cwd()
        self.watch_windows()
        nowhere = os.path.join(self.scratch_dir("no-server"), "native")
        p = self.program(cwd, env={"PULSE_SERVER": "unix:" + nowhere})
        print("    main window shown %d ms after the start" % p.startup_ms)
        p.type_time(0, 2)
        two, idle = p.seconds_field(), p.pause_button()
        clicked = time.monotonic()
        p.click_start()
        self.wait(lambda: p.pause_button() != idle, 30, "the Start click handled")
        print("    Start click handled within %d ms" % ((time.monotonic() - clicked) * 1000))
        self.wait(lambda: p.seconds_field() != two, 30, "the countdown to count")
        self.wait(lambda: p.pause_button() == idle, 30, "the countdown to end")
        print("    counted down to the end")
        self.expect_no_box()
        p.close_window()
        self.check_record(p.options_path, 0, 0)
        self.report_output(p)

    def open_readme(self, cwd):
        """Opens the About window from the options menu and clicks View Readme; a stand-in for
        xdg-open records what it is given. Returns the program, the About window and the
        stand-in's log."""
        bin_dir = self.scratch_dir("bin")
        log = os.path.join(self.scratch_dir("log"), "xdg-open.log")
        stand_in = os.path.join(bin_dir, "xdg-open")
        with open(stand_in, "w") as f:
            f.write('#!/bin/sh\necho "$@" >>"%s"\n' % log)
        os.chmod(stand_in, 0o755)
        self.watch_windows()
        p = self.program(cwd, env={"PATH": bin_dir + ":" + os.environ["PATH"]})
        # A right click on the window's background; About is the menu's last item.
        self.desktop.input.click(p.main, *BACKGROUND, button=3)
        popup = r" override=1 type=(normal|popup_menu|_kdeoverride) "
        menu = self.wait(lambda: self.watch.last_mapped(popup), 30, "the options menu")
        x, y, width, height = self.desktop.x.geometry(menu)
        self.desktop.input.click(None, x + width // 2, y + height - 10)
        about = self.wait(lambda: self.watch.last_mapped(r" name=About Quorvale$"), 30,
                          "the About window")
        self.desktop.input.click(about, 40, 206)
        self.desktop.input.move_mouse(600, 500)
        return p, about, log

    def test_readme_handed_over(self):
        cwd = self.new_cwd()
        shutil.copy(os.path.join(self.program_folder, "Readme.htm"), cwd)
        p, about, log = self.open_readme(cwd)
        self.wait(lambda: os.path.exists(log) and os.path.getsize(log), 30,
                  "the readme handed to xdg-open")
        with open(log) as f:
            given = f.read().strip()
        print("    xdg-open was given:", given)
        self.assertEqual(given, "file://%s/Readme.htm" % cwd)
        self.expect_no_box(r" name=About Quorvale$")
        self.assertTrue(self.desktop.x.viewable(about), "the About window went away")
        p.close_window()
        self.check_record(p.options_path, 0, 0)

    def test_no_readme(self):
        cwd = self.new_cwd()
        p, about, log = self.open_readme(cwd)
        try:
            self.wait(lambda: os.path.exists(log) and os.path.getsize(log), 10, "xdg-open")
            with open(log) as f:
                given = f.read().strip()
            print("    handed over all the same: xdg-open was given", given)
            self.assertEqual(given, "file://%s/Readme.htm" % cwd)
        except procs.WaitTimeout:
            print("    not handed over: xdg-open was not called")
        self.expect_no_box(r" name=About Quorvale$")
        self.assertTrue(self.desktop.x.viewable(about), "the About window went away")
        self.desktop.x.close(about)
        self.wait(lambda: not self.desktop.x.viewable(about), 30, "the About window to close")
        self.assertFalse(p.ended(), "the program ended with the About window")
        p.close_window()
        self.check_record(p.options_path, 0, 0)

    def make_unwritable(self, cwd):
        """How to give the program, run as root, a working folder it cannot create a file in:
        a read-only bind mount over it in a mount namespace of its own, else the immutable
        attribute, else the program as nobody in a folder of root's. Returns the method, the
        wrapper and settings of the program's environment."""
        probe = self.scratch_dir("probe")
        bind = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                'mount --bind -o ro "$0" "$0" && cd "$0" && exec "$@"']
        tried = subprocess.run(bind + [probe, "sh", "-c", "! touch probe 2>/dev/null"],
                               stderr=subprocess.DEVNULL, check=False)
        if tried.returncode == 0 and not os.path.exists(os.path.join(probe, "probe")):
            return "read-only bind mount in a private mount namespace", bind + [cwd], {}
        if subprocess.run(["chattr", "+i", cwd], stderr=subprocess.DEVNULL).returncode == 0:
            self.addCleanup(subprocess.run, ["chattr", "-i", cwd], check=False)
            return "immutable attribute (chattr +i)", [], {}
        nobody = subprocess.run(["id", "-g", "nobody"], capture_output=True, text=True)
        if shutil.which("setpriv") and nobody.returncode == 0:
            os.chmod(cwd, 0o755)
            for folder in (self._scratch.path, os.path.dirname(cwd)):
                os.chmod(folder, 0o711)
            run, home = self.scratch_dir("nobody-run"), self.scratch_dir("nobody-home")
            os.chmod(run, 0o700)
            for folder in (run, home):
                shutil.chown(folder, "nobody")
            return ("run as nobody in a folder of root's, mode 0755",
                    ["setpriv", "--reuid=nobody", "--regid=" + nobody.stdout.strip(),
                     "--clear-groups", "--"],
                    {"HOME": home, "XDG_RUNTIME_DIR": run})
        self.fail("no way to make a folder unwritable for the program")

    def test_cwd_not_writable(self):
        cwd = self.new_cwd()
        shutil.copy(os.path.join(self.program_folder, "Readme.htm"), cwd)
        method, wrapper, env = self.make_unwritable(cwd)
        print("    method:", method)
        before = folder_state(cwd)
        self.watch_windows()
        p = self.program(cwd, wrapper=wrapper, env=env)
        p.move(30, 40)
        self.expect_no_box()
        p.close_window()
        self.assertEqual(folder_state(cwd), before, "something was written in the folder")
        print("    closed with status 0; nothing written")

    def test_options_read_only(self):
        cwd = self.new_cwd()
        options.write(os.path.join(cwd, "options.qv"), STORED.replace(Left=100, Top=200,
                                                                       Russian=1))
        os.chmod(os.path.join(cwd, "options.qv"), 0o444)
        before = folder_state(cwd)
        self.watch_windows()
        p = self.program(cwd)
        self.assertEqual(p.position(), (100, 200))
        print("    read: window at 100,200")
        p.move(30, 40)
        self.expect_no_box()
        p.close_window()
        self.assertEqual(folder_state(cwd), before, "the folder changed")
        print("    options.qv byte for byte as it was, mode %o"
              % (os.stat(p.options_path).st_mode & 0o777))

    def test_options_is_directory(self):
        cwd = self.new_cwd()
        os.mkdir(os.path.join(cwd, "options.qv"))
        with open(os.path.join(cwd, "options.qv", "keep.txt"), "w") as f:
            f.write("a file of the user's\n")
        before = folder_state(cwd)
        self.watch_windows()
        p = self.program(cwd)
        self.assertEqual(p.position(), (0, 0))
        self.expect_no_box()
        p.close_window()
        self.assertEqual(folder_state(cwd), before, "the folder changed")
        print("    started with the defaults; the directory and its file are as they were")

    def test_options_size(self):
        """An options file of a given size: a record at 100,200 cut or padded to it."""
        stored = STORED.replace(Left=100, Top=200).pack()
        for size, expected in ((0, (0, 0)), (371, (0, 0)), (10000, (100, 200))):
            with self.subTest(size=size):
                cwd = self.new_cwd(name="cwd-%d" % size)
                with open(os.path.join(cwd, "options.qv"), "wb") as f:
                    f.write((stored + os.urandom(10000))[:size])
                self.watch_windows()
                p = self.program(cwd)
                self.assertEqual(p.position(), expected,
                                 "a file of %d bytes put the window elsewhere" % size)
                print("    %d bytes: window at %d,%d" % ((size,) + expected))
                self.expect_no_box()
                self.watch.close()
                self.watch = None
                p.close_window()
                self.check_record(p.options_path, *expected)
                if size >= options.SIZE:
                    with open(p.options_path, "rb") as f:
                        self.assertEqual(f.read(), stored,
                                         "the written record differs from the one that was read")
                    print("    written back as the record that was read")

    def test_libraries_in_current_directory(self):
        """Libraries named like the program's own in the folder it runs in are not loaded: a
        library's constructor would run with the user's rights."""
        cwd = self.new_cwd()
        source = os.path.join(self.scratch_dir("src"), "intruder.cpp")
        with open(source, "w") as f:
            f.write('#include <cstdio>\n__attribute__((constructor)) static void intrude() '
                    '{ std::fclose(std::fopen("intruder-ran", "w")); }\n')
        subprocess.run(["c++", "-shared", "-fPIC", "-o", os.path.join(cwd, "libsndfile.so.1"),
                        source], check=True)
        shutil.copy(os.path.join(cwd, "libsndfile.so.1"), os.path.join(cwd, "libQt6Core.so.6"))
        self.watch_windows()
        p = self.program(cwd, sound=True)
        self.expect_no_box()
        p.close_window()
        self.assertFalse(os.path.exists(os.path.join(cwd, "intruder-ran")),
                         "a library from the current directory was loaded")
        self.check_record(p.options_path, 0, 0)

    def test_killed_during_countdown(self):
        cwd = self.new_cwd()
        self.watch_windows()
        first = self.program(cwd)
        first.move(120, 220)
        first.close_window()
        self.check_record(first.options_path, 120, 220)
        before = folder_state(cwd)
        p = self.program(cwd)
        self.assertEqual(p.position(), (120, 220), "the saved position was not read")
        p.type_time(0, 30)
        shown = p.seconds_field()
        p.click_start()
        self.wait(lambda: p.seconds_field() != shown, 30, "the countdown to start")
        p.move(30, 40)
        p.kill()
        status = p.wait_exit(30)
        print("    killed during the countdown, status", status)
        self.assertEqual(folder_state(cwd), before, "the folder changed")
        print("    options.qv byte for byte as saved by the run before")
        self.expect_no_box()

    def test_tray_host_gone(self):
        self.watch_windows()
        p = self.program(self.new_cwd())
        x = self.desktop.x
        icon = x.wait_tray_icon(self.window_class)[0]
        self.desktop.stop_tray()
        # Observed for a second: the program learns of it at once, from the X server.
        settle(1)
        self.assertFalse(p.ended(), "the program ended when the notification area went away")
        self.assertTrue(x.viewable(p.main), "the main window went away with the notification area")
        print("    trayer gone: the program runs on, its main window shown")
        self.assertFalse(x.viewable(icon), "the icon's window shown on its own: %s"
                         % x.describe(icon))
        print("    the icon's window was handed to the root window and is no longer shown")
        self.desktop.start_tray()
        docked = x.wait_tray_icon(self.window_class)
        print("    a new trayer: the icon docked again (%d)" % docked[0])
        self.expect_no_box(r" type=dock name=panel$")
        p.close_window()
        self.check_record(p.options_path, 0, 0)
        self.report_output(p)


if __name__ == "__main__":
    e2e.main()
