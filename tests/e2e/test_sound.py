#!/usr/bin/python3
"""The program's sound as a desktop user meets it, on a real X server and a sound server of our
own (PulseAudio, or PipeWire with WirePlumber, as QUORVALE_SOUND_SERVER says): the alarm named in
the mixer, a volume set there kept for the next start, hostile custom alarm files under a memory
limit, a server that hangs during a countdown, a server killed and started again.

Usage: test_sound.py PROGRAM [unittest options]."""

import os
import shutil
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import e2e, options, procs, program  # noqa: E402
from harness.sound import SoundServer  # noqa: E402

KIND = os.environ.get("QUORVALE_SOUND_SERVER", "pulse")
SHORT, LOOP, CUSTOM = (options.ALARMS[name] for name in ("short", "loop", "custom"))
# The address space the program may take: far more than it needs, far less than a file that
# claims gigabytes would cost if it were decoded.
MEMORY_LIMIT = 1 << 30


def wav_header(rate, channels, data_bytes):
    """A 16-bit PCM WAV header claiming the given format and data length."""
    return (b"RIFF" + struct.pack("<I", (data_bytes + 36) & 0xFFFFFFFF) + b"WAVEfmt "
            + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * channels * 2, channels * 2,
                          16)
            + b"data" + struct.pack("<I", data_bytes))


def write_hostile(path, kind):
    """A custom alarm file that no player should trust."""
    with open(path, "wb") as f:
        if kind.startswith("rate "):
            rate = int(kind.split()[1])
            f.write(wav_header(rate, 1, rate * 2) + b"\x10\x20" * rate)
        elif kind == "10 MHz, 4 GB":
            # A few kilobytes on disk; the rest is a hole.
            f.write(wav_header(10_000_000, 2, 0xFFFFFFF0) + b"\x10\x20" * 2000)
            f.truncate(4 << 30)
        elif kind == "1,024 channels":
            f.write(wav_header(44100, 1024, 1024 * 2 * 4410) + b"\x10\x20" * (1024 * 4410))
        elif kind == "truncated":
            f.write(wav_header(44100, 1, 88200)[:30])
        else:
            raise ValueError(kind)


class TestSound(e2e.DesktopCase):
    tray = True
    sound = KIND

    # --- helpers

    def record(self, **fields):
        return options.Record(**fields)

    def start_countdown(self, p, seconds=1):
        p.type_time(0, seconds)
        shown = p.seconds_field()
        p.click_start()
        self.desktop.input.move_mouse(600, 500)
        self.wait(lambda: p.seconds_field() != shown, 30, "the countdown to count")

    def alarm_stream(self, server):
        # The one playing: the program may keep a silent one for its next sound.
        streams = [s for s in server.streams_of("Quorvale")
                   if s["properties"].get("media.name") == "Alarm" and not s.get("corked")]
        return streams[0] if streams else None

    def own_server(self, **kwargs):
        server = SoundServer(KIND, **kwargs).start()
        self.addCleanup(server.close)
        return server

    # --- the cases

    def test_alarm_named_in_mixer(self):
        p = self.program(options_record=self.record(SoundKind=LOOP), sound=True)
        self.start_countdown(p)
        stream = self.wait(lambda: self.alarm_stream(self.sound_server), 30,
                           "a stream named Alarm")
        props = stream["properties"]
        print("    playing:", {k: props.get(k) for k in (
            "application.name", "application.id", "application.icon_name", "media.name",
            "media.role")})
        self.assertEqual(props.get("application.name"), "Quorvale")
        self.assertEqual(props.get("application.id"), "quorvale")
        self.assertEqual(props.get("application.icon_name"), "quorvale")
        self.assertNotIn("media.role", props, "a role that a desktop may mute")
        clients = [c for c in self.sound_server.clients()
                   if c["properties"].get("application.name") == "Quorvale"]
        self.assertEqual(len(clients), 1, "not one connection of the program")
        p.close_window()

    def test_volume_kept_for_next_start(self):
        server = self.sound_server
        if KIND == "pulse" and "module-stream-restore" not in server.pactl(
                "list", "short", "modules"):
            # What a desktop's PulseAudio loads; WirePlumber restores streams by itself.
            server.pactl("load-module", "module-stream-restore")
        cwd = self.scratch_dir()
        first = self.program(cwd=cwd, options_record=self.record(SoundKind=LOOP), sound=True)
        self.start_countdown(first)
        stream = self.wait(lambda: self.alarm_stream(server), 30, "the first run's alarm")
        server.set_sink_input_volume(stream["index"], 40)
        self.wait(lambda: SoundServer.volume_percent(self.alarm_stream(server)) == 40, 30,
                  "the alarm at 40 %")
        first.close_window()
        self.wait(lambda: self.alarm_stream(server) is None, 30, "the first run's alarm to go")

        second = self.program(cwd=cwd, sound=True)
        self.start_countdown(second)
        stream = self.wait(lambda: self.alarm_stream(server), 30, "the second run's alarm")
        volume = SoundServer.volume_percent(stream)
        print("    the next start's alarm plays at %d %%" % volume)
        self.assertEqual(volume, 40)
        second.close_window()

    def test_hostile_files_play_default_sound(self):
        kinds = ("rate 1", "rate 30", "rate 49", "10 MHz, 4 GB", "1,024 channels", "truncated")
        limit = [] if program.address_sanitized(self.program_path) else [
            "prlimit", "--as=%d" % MEMORY_LIMIT, "--"]
        for kind in kinds:
            with self.subTest(kind):
                cwd = self.scratch_dir()
                path = os.path.join(cwd, "hostile.wav")
                write_hostile(path, kind)
                p = self.program(
                    cwd=cwd, sound=True, wrapper=limit,
                    options_record=self.record(SoundKind=CUSTOM, SoundFile=path.encode()))
                bursts = self.countdown_heard(p, self.sound_server)
                start, end = bursts[1]
                print("    %s: alarm %.2f s after the click, %.2f s long" %
                      (kind, start, end - start))
                # The default sound (0.45 s) at the tick that ends the countdown, a second after
                # the click; a loaded machine may delay the tick, never advance it.
                self.assertTrue(0.8 <= start <= 10 and 0.2 <= end - start <= 0.8,
                                "not the default sound in time")
                self.assertFalse(p.ended(), "the program ended")
                p.close_window()

    def test_hung_server_does_not_hold_the_window(self):
        server = self.own_server()
        p = self.program(options_record=self.record(Ticks=1),
                         env={"PULSE_SERVER": server.env["PULSE_SERVER"]})
        self.start_countdown(p, 30)
        server.pause()
        self.addCleanup(server.resume)
        # Every tick plays into the hung server; the window must count on regardless.
        seen = {p.seconds_field()}
        started = time.monotonic()

        def counted_on():
            seen.add(p.seconds_field())
            return len(seen) >= 4
        self.wait(counted_on, 25, "the countdown to count on with the server hung")
        print("    4 different seconds shown in %.1f s with the server stopped"
              % (time.monotonic() - started))
        self.close_with_the_server_hung(p)

    def close_with_the_server_hung(self, p):
        """The program ends while its server does not answer: libpulse would wait 30 s for an
        answer, so a close that waited for one fails here."""
        closing = time.monotonic()
        p.close_window(timeout=15)
        print("    closed in %.2f s with the server stopped" % (time.monotonic() - closing))

    def test_server_hung_from_the_start(self):
        """The first input connects, the first click plays: both meet a server that hangs."""
        server = self.own_server()
        server.pause()
        self.addCleanup(server.resume)
        p = self.program(options_record=self.record(Ticks=1),
                         env={"PULSE_SERVER": server.env["PULSE_SERVER"]})
        clicked = time.monotonic()
        self.start_countdown(p, 5)
        print("    typed, clicked and counting %.2f s after the first input" %
              (time.monotonic() - clicked))
        self.close_with_the_server_hung(p)

    def test_server_restarted_next_alarm_heard(self):
        server = self.own_server(keep_alive=True)
        p = self.program(options_record=self.record(SoundKind=SHORT),
                         env={"PULSE_SERVER": server.env["PULSE_SERVER"]})
        self.assertGreaterEqual(len(self.countdown_heard(p, server)), 2)

        server.kill()
        p.type_time(0, 1)
        idle = p.pause_button()
        one = p.seconds_field()
        p.click_start()
        self.wait(lambda: p.seconds_field() != one, 30, "the countdown to count")
        self.wait(lambda: p.pause_button() == idle, 30, "the countdown without a server to end")
        print("    counted down while the server was gone")

        server.start()
        server.keep_alive()
        bursts = self.countdown_heard(p, server)
        start = bursts[1][0]
        print("    server back: alarm %.2f s after the click" % start)
        self.assertTrue(0.8 <= start <= 10, "the alarm after the restart not heard")
        self.assertFalse(p.ended())
        p.close_window()

    def scratch_dir(self):
        """A working folder of the case's own, with the program's sounds."""
        scratch = procs.Scratch("quorvale-sound-case-")
        self.addCleanup(scratch.remove)
        cwd = os.path.realpath(scratch.mkdir("cwd"))
        shutil.copytree(os.path.join(self.program_folder, "sounds"), os.path.join(cwd, "sounds"))
        return cwd


if __name__ == "__main__":
    e2e.main()
