"""Playback cost: while the program plays an alarm, its CPU time and wake-ups and the sound
server's CPU time, against paplay playing the same sound into the same server, measured the same
way. Three sounds (a ten-minute FLAC song, the long alarm, the looping alarm), on PulseAudio and
on PipeWire; each run is a 0:1 countdown whose alarm is the sound, measured over 15 s from 3 s
after the Completion, and paplay over the same 15 s from 3 s after its start."""

import os
import subprocess
import sys
import time
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The harness, also when the table is made on its own (benchtool.py table).
sys.path.insert(0, os.path.join(ROOT, "tests"))

from harness import measure, options, sound  # noqa: E402

SERVERS = ("pulse", "pipewire")
# Measured from this long after the sound's start, for this long.
SKIP_S = 3.0
WINDOW_S = 15.0
# Each ratio to paplay's figure, at most.
BOUND = 1.5
SOUNDS = ("song", "long", "loop")
TITLES = {"song": "a 10-minute FLAC song", "long": "the long alarm",
          "loop": "the looping alarm"}
FIGURES = (("cpu_ms_per_min", "CPU (ms a minute)"), ("wakeups_per_s", "wake-ups a second"),
           ("server_cpu_ms_per_min", "the server's CPU (ms a minute)"))


def key(kind, server):
    return "playback_%s_%s" % (kind, server)


def repeat_wav(source, target, seconds):
    """A WAV of the looping alarm repeated for `seconds`: what paplay plays in its place."""
    with wave.open(source) as w:
        params, frames = w.getparams(), w.readframes(w.getnframes())
    count = int(seconds * params.framerate / params.nframes) + 1
    with wave.open(target, "wb") as out:
        out.setparams(params)
        out.writeframes(frames * count)


def figures(pids, server, start):
    """The window's usage of the processes and of the sound server, as one record."""
    measure.sleep_until(start)
    first, first_server = measure.Snapshot(pids), measure.Snapshot(server.pids())
    measure.sleep_until(start + WINDOW_S)
    use = first.until(measure.Snapshot(pids))
    server_use = first_server.until(measure.Snapshot(server.pids()))
    # The threads' run time (schedstat, in ns): the CPU ticks of 10 ms are too coarse for 15 s.
    per_min = 60.0 / use.seconds
    return {"value": round(use.run_ms * per_min, 1),
            "cpu_ms_per_min": round(use.run_ms * per_min, 1),
            "wakeups_per_s": round(use.wakeups_per_s, 2),
            "server_cpu_ms_per_min": round(server_use.run_ms * per_min, 1),
            "host_busy_pct": round(use.host_busy_pct, 1)}


def program_run(bench, kind, path):
    record = bench.record(0, 0, options.ALARMS["custom" if kind == "song" else kind])
    if kind == "song":
        record = record.replace(SoundFile=path.encode())
    desk = bench.desktop()
    try:
        app, w, pid = bench.start(desk, "program", record)
        time.sleep(2)
        _, up, _ = bench.countdown(desk, w, pid, 1)
        # The Completion a second after Start's mouse-up.
        result = figures([pid], bench.server, up + 1 + SKIP_S)
        app.close()
    finally:
        desk.close()
    return result


def paplay_run(bench, path):
    env = dict(os.environ, **bench.server.client_env())
    player = subprocess.Popen(["paplay", path], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        result = figures([player.pid], bench.server, time.monotonic() + SKIP_S)
    finally:
        player.terminate()
        player.wait(10)
    return result


def run(bench):
    """The playback figures into bench.results, the program and paplay interleaved."""
    song = os.path.join(bench.work, "playback-song.flac")
    subprocess.run([bench.songgen, song, "600", song + ".head.wav"], check=True)
    loop = os.path.join(bench.work, "playback-loop.wav")
    repeat_wav(os.path.join(ROOT, "sounds", "loop.wav"), loop, SKIP_S + WINDOW_S + 5)
    files = {"song": song, "long": os.path.join(ROOT, "sounds", "long.wav"),
             "loop": loop}
    shared = bench.server
    try:
        for kind in SERVERS:
            bench.server = shared if kind == "pulse" else sound.SoundServer(kind).start()
            try:
                for r in range(bench.args.runs):
                    for what in SOUNDS:
                        bench.emit(key(what, kind), "program",
                                   program_run(bench, what, files[what]))
                        bench.emit(key(what, kind), "paplay", paplay_run(bench, files[what]))
            finally:
                if bench.server is not shared:
                    bench.server.close()
    finally:
        bench.server = shared


def rows(vals, median, row):
    """The table's rows: each figure of each sound and server, and its ratio to paplay's."""
    for kind in SERVERS:
        for what in SOUNDS:
            for field, title in FIGURES:
                p, f = vals(key(what, kind), "program", field), vals(key(what, kind), "paplay",
                                                                    field)
                if not p or not f:
                    continue
                ratio = median(p) / median(f) if median(f) else float("inf")
                row("Playing %s on %s: %s" % (TITLES[what], "PulseAudio" if kind == "pulse"
                                              else "PipeWire", title),
                    "%.1f = %.2f × paplay" % (median(p), ratio), "paplay: %.1f" % median(f),
                    "≤ %.1f × paplay" % BOUND, ratio <= BOUND)

