#!/usr/bin/python3
"""The harness's servers on this machine: each comes up ready, and when it is stopped every
process it started is gone."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import procs  # noqa: E402
from harness.desktop import Desktop  # noqa: E402
from harness.sound import SINK, SoundServer  # noqa: E402

SOUNDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sounds")


def all_gone(pids):
    return procs.wait_until(lambda: not any(procs.alive(p) for p in pids), 30,
                            "every process of %s to end" % pids) or True


class TestDesktop(unittest.TestCase):
    def test_desktop_parts_come_up_and_go(self):
        table = [
            ("bare", dict(tray=False, wm=None, dbus=False), 1),
            ("tray", dict(tray=True, wm=None, dbus=True), 3),
            ("framed", dict(tray=True, wm="openbox", dbus=True), 4),
        ]
        for name, kwargs, processes in table:
            with self.subTest(name):
                with Desktop(**kwargs) as desk:
                    pids = desk.pids()
                    self.assertEqual(len(pids), processes)
                    self.assertTrue(all(procs.alive(p) for p in pids))
                    self.assertEqual((desk.width, desk.height), (1024, 768))
                    self.assertEqual(desk.x.tray_owner() is not None, kwargs["tray"])
                    self.assertEqual(desk.x.window_manager(),
                                     "Openbox" if kwargs["wm"] else None)
                    # Without a bus of its own a client finds none, nor autolaunches one.
                    asked = subprocess.run(
                        ["dbus-send", "--session", "--dest=org.freedesktop.DBus", "--print-reply",
                         "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"],
                        env=desk.environ(), stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL, timeout=60)
                    self.assertEqual(asked.returncode == 0, kwargs["dbus"])
                    scratch = desk.scratch.path
                all_gone(pids)
                self.assertFalse(os.path.exists(scratch))

    def test_a_killed_x_server_leaves_no_display_behind(self):
        desk = Desktop(tray=False, dbus=False).start()
        number = desk.display[1:]
        # Xvfb started with -displayfd takes no lock file, only its socket.
        files = ["/tmp/.X11-unix/X" + number]
        try:
            self.assertTrue(all(os.path.exists(f) for f in files), files)
            desk.x.close_connection()
            desk.x = None
            desk.xvfb.signal(signal.SIGKILL)
            desk.xvfb.wait(30)
            self.assertTrue(all(os.path.exists(f) for f in files), "SIGKILL left %s" % files)
        finally:
            desk.close()
        self.assertEqual([f for f in files if os.path.exists(f)], [])

    def test_two_desktops_side_by_side(self):
        with Desktop(tray=False, dbus=False) as one, Desktop(tray=False, dbus=False) as two:
            self.assertNotEqual(one.display, two.display)

    def test_openbox_frames_a_window(self):
        with Desktop(tray=False, wm="openbox", dbus=False) as desk:
            env = desk.environ()
            # A plain X client that maps a titled window.
            client = desk.group.start(["xmessage", "-title", "Framed", "framed"], env=env)

            def framed():
                # A client that ended will never map its window: say so at once.
                if client.popen.poll() is not None:
                    self.fail("xmessage ended with status %s" % client.popen.returncode)
                return next(iter(desk.x.find(name="Framed")), None)
            wid = procs.wait_until(framed, 60, "the framed window")
            left, right, top, bottom = procs.wait_until(lambda: desk.x.frame_extents(wid), 30,
                                                        "the frame extents")
            # A border round it and a title bar (its height follows the theme's font).
            self.assertEqual((left, right), (1, 1))
            self.assertGreater(top, 10)
            x, y, width, height = desk.x.outer_geometry(wid)
            self.assertEqual(desk.x.geometry(wid),
                             (x + left, y + top, width - left - right, height - top - bottom))
            desk.group.stop(client)

    def test_a_picture_of_the_screen(self):
        with Desktop(tray=True, dbus=False) as desk:
            path = desk.screenshot(desk.scratch.file("root.png"))
            with open(path, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_stopping_and_starting_the_tray_host(self):
        for wm in (None, "openbox"):
            with self.subTest(wm=wm), Desktop(tray=True, wm=wm, dbus=False) as desk:
                tray = desk.tray.pid
                desk.stop_tray()
                self.assertFalse(procs.alive(tray))
                procs.wait_until(lambda: desk.x.tray_owner() is None, 30, "the selection to go")
                desk.start_tray()
                self.assertIsNotNone(desk.x.tray_owner())
                self.assertTrue(desk.x.viewable(desk.panel))


class TestSound(unittest.TestCase):
    def test_each_server_plays_into_the_null_sink_and_goes(self):
        for kind in ("pulse", "pipewire"):
            with self.subTest(kind):
                with SoundServer(kind) as server:
                    self.assertIn("Default Sink: " + SINK, server.info())
                    with server.capture() as capture:
                        subprocess.run(["paplay", os.path.join(SOUNDS, "click.wav")],
                                       env=server.client_env(), check=True, timeout=60)
                        procs.wait_until(lambda: capture.bursts(), 30, "the click recorded")
                    bursts = capture.bursts()
                    self.assertEqual(len(bursts), 1, bursts)
                    start = capture.frame_time(int(bursts[0][0] * 44100))
                    self.assertLessEqual(start, time.monotonic())
                    pids = server.pids()
                    self.assertIn(server.pid, pids)
                    self.assertIn(server.keep_alive_proc.pid, pids)
                    self.assertFalse(procs.alive(capture.proc_pid))
                all_gone(pids)

    def test_a_killed_server_starts_again_at_its_address(self):
        with SoundServer("pulse") as server:
            address, old = server.env["PULSE_SERVER"], server.pid
            server.kill()
            self.assertFalse(procs.alive(old))
            server.start()
            self.assertEqual(server.env["PULSE_SERVER"], address)
            self.assertIn("Default Sink: " + SINK, server.info())

    def test_a_stopped_server_does_not_answer_until_continued(self):
        with SoundServer("pulse") as server:
            server.pause()
            try:
                with self.assertRaises(subprocess.TimeoutExpired):
                    server.pactl("info", timeout=1)
            finally:
                server.resume()
            self.assertIn("Server Name", server.info())

    def test_stream_properties_and_volume(self):
        with SoundServer("pipewire") as server:
            player = server.group.start(
                ["pacat", "--playback", "--raw", "--client-name=Probe", "--stream-name=Hum",
                 "/dev/zero"], env=server.client_env())
            stream = procs.wait_until(lambda: next(iter(server.streams_of("Probe")), None), 30,
                                      "the probe's stream")
            self.assertEqual(stream["properties"]["media.name"], "Hum")
            server.set_sink_input_volume(stream["index"], 40)
            self.assertEqual(server.volume_percent(server.streams_of("Probe")[0]), 40)
            server.group.stop(player, sig=signal.SIGINT)


if __name__ == "__main__":
    unittest.main()
