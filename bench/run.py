#!/usr/bin/python3
"""bench/run.py - the program against the floor (bench/floor), side by side in one run:
start-up, memory, start-up instructions, wake-ups, tick accuracy, sound latency, songs as the
alarm, a Repeat soak and the cost of playing a sound against paplay; KTeaTime and KTimer join the footprint figures when they are installed.
Builds the program and the floor (Release) in its own build folder, prints the table and writes
it to bench/results.md. What each figure means and how it is measured: bench/README.md.

Usage: bench/run.sh [--quick] [--runs N] [--start-runs N] [--ticks N] [--completions N]
                    [--instruction-runs N] [--build-dir DIR] [--keep] [--only LIST]
  --quick          a try-out: 30 ticks, 30 completions, 5 s windows; the table goes to the kept
                   work folder, not to bench/results.md
  --runs N         runs of each repeated figure (start-up, memory, wake-ups, latency), >= 5
  --start-runs N   runs of the start-up and memory figures alone (9, or --runs if more): on a
                   shared machine start-up spreads the widest, and its bound is the tightest
  --ticks N        ticks per tick-accuracy run (600: ten minutes, twice)
  --completions N  Repeat completions in the soak (600: about ten minutes)
  --instruction-runs N
                   runs of the start-up instructions figure (3; 1 with --quick)
  --build-dir DIR  the Release build folder (default: build-bench beside bench/)
  --keep           keep the work folder (logs, perf records, traces, captures)
  --only LIST      only these figures, comma-separated: footprint,instructions,wakeups,ticks,
                   latency,server,songs,soak,playback; like --quick, the table then goes to the kept work folder
The full run takes about 50 minutes; run it as root (perf reads the kernel's system-call trace
points).
"""

import argparse
import glob
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, HERE)

from Xlib import X  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

import benchtool  # noqa: E402
import footprint  # noqa: E402
import instructions  # noqa: E402
import playback  # noqa: E402
from harness import desktop, measure, options, procs, sound, windows  # noqa: E402
from harness.program import Program  # noqa: E402

FIGURES = ("footprint", "instructions", "wakeups", "ticks", "latency", "server", "songs", "soak",
           "playback")
# The songs played as the alarm, in minutes: a short one, one past what the program once held
# in memory (12.7 minutes of CD-quality sound), and a long one.
SONGS = (1, 12, 40)
CUSTOM_SOUND = 4
SCREEN = "1280x800x24"
# The peers, when installed: their command and the window that shows they have started.
PEERS = (footprint.Target("kteatime", ["kteatime"], title="KTeaTime", tray_icon=True),
         footprint.Target("ktimer", ["ktimer"], title="Timer Settings \u2014 KTimer"))


def log(message):
    print("[bench %s] %s" % (time.strftime("%H:%M:%S"), message), file=sys.stderr, flush=True)


class Failure(Exception):
    pass


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="quorvale-bench-")
        self.results = os.path.join(self.work, "results.jsonl")
        open(self.results, "w").close()
        self.driver_log = open(os.path.join(self.work, "driver.log"), "a")
        self.group = procs.Group()
        self.server = None
        self.runs = 0

    # --- records

    def emit(self, key, who, record):
        with open(self.results, "a") as f:
            f.write(json.dumps({"key": key, "who": who, **record}) + "\n")

    def conditions(self, who):
        qt = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libqt6core6"],
                            capture_output=True, text=True).stdout
        with open("/proc/loadavg") as f:
            load = f.read().split()[:3]
        self.emit("conditions", who, {"time": time.strftime("%Y-%m-%d %H:%M:%S"),
                                      "loadavg": load, "kernel": platform.release(),
                                      "cpus": os.cpu_count(), "qt": qt})

    def step(self, disp, what, fn, *a):
        try:
            result = fn(*a)
            rc = 0
        except (AssertionError, subprocess.SubprocessError, OSError):
            result, rc = None, 1
        self.driver_log.write("%.6f %s %s rc=%d\n" % (time.monotonic(), disp, what, rc))
        self.driver_log.flush()
        return result, rc

    # --- build

    def build(self):
        build = self.args.build_dir
        log("building (Release) in %s" % build)
        cmake_log = os.path.join(self.work, "cmake.log")
        with open(cmake_log, "w") as out:
            for argv in (["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                          "-DQUORVALE_BENCH=ON"],
                         ["cmake", "--build", build, "-j2", "--target", "quorvale",
                          "bench_floor", "bench_song"]):
                if subprocess.run(argv, stdout=out, stderr=subprocess.STDOUT).returncode:
                    with open(cmake_log) as f:
                        sys.stderr.write("".join(f.readlines()[-30:]))
                    raise Failure("the build failed")
        self.program = os.path.join(build, "program", "quorvale")
        self.floor = os.path.join(build, "bench", "bench_floor")
        self.sounds = os.path.join(build, "program", "sounds")
        self.songgen = os.path.join(build, "bench", "bench_song")
        for path in (self.program, self.floor, self.sounds, self.songgen):
            if not os.path.exists(path):
                raise Failure("the build made no %s" % path)

    # --- parts of a run

    def desktop(self):
        """A fresh Xvfb with trayer as the notification area, no session bus."""
        return desktop.Desktop(tray=True, dbus=False, screen=SCREEN).start()

    def start(self, desk, who, record=None, wrapper=(), env=None):
        """The program (who="program") or the floor in a scratch folder of its own, with the
        run's sound server; returns (Program, main window, pid of the program itself)."""
        path, title = (self.program, "Quorvale") if who == "program" else (self.floor, "Floor")
        app = Program(path, desk, options_record=record, sound=self.server, env=env,
                      wrapper=list(wrapper), name=title, sounds=who == "program")
        app.start(wait=False)
        pid = app.pid
        if wrapper:
            # The program is the wrapper's child.
            pid = procs.wait_until(lambda: next((p for p in measure.tree(app.pid)
                                                 if p != app.pid), None), 5,
                                   "the wrapped program to start")
        app.main = desk.x.wait_main_window(pid, 20, title)
        return app, app.main, pid

    @staticmethod
    def record(ticks, repeat, sound_kind):
        return options.Record(Ticks=ticks, RepeatOn=repeat, SoundKind=sound_kind, OnTop=1)

    def button(self, desk, down):
        """Presses or releases button 1 where the pointer is (XTest, as xdotool sends it); the
        time at which the request had been handed to the X server."""
        xtest.fake_input(desk.x.d, X.ButtonPress if down else X.ButtonRelease, 1)
        desk.x.d.flush()
        return time.monotonic()

    @staticmethod
    def armed(pid, within=1.5):
        """Whether the main thread waits in poll() with a timeout of at most 1000 ms (a
        countdown's timer is pending) within the next seconds."""
        end = time.monotonic() + within
        while time.monotonic() < end:
            try:
                with open("/proc/%d/syscall" % pid) as f:
                    fields = f.read().split()
            except OSError:
                return False
            # "7 ufds nfds timeout ...": poll on x86-64.
            if len(fields) > 3 and fields[0] == "7" and \
                    0 < benchtool.signed(int(fields[3], 16), 64) <= 1000:
                return True
            time.sleep(0.01)
        return False

    def countdown(self, desk, w, pid, text):
        """Types TEXT into the seconds field and clicks Start (held 0.6 s), then moves the focus
        to the root window, so that no field blinks its caret. A countdown whose timer is not
        pending right after the click (input lost on a loaded X server) is tried again, twice at
        most. Returns (mouse-down time, mouse-up time, tries)."""
        env, disp = desk.environ(), desk.display

        def xdo(*words):
            return windows.xdotool(*words, env=env)

        for attempt in (1, 2, 3):
            if self.step(disp, "focus %d" % w, xdo, "windowfocus", "--sync", w)[1]:
                raise Failure("cannot focus window %d" % w)
            self.step(disp, "click the seconds field", xdo, "mousemove", "--window", w, 68, 12,
                      "click", 1)
            self.step(disp, "select all", xdo, "key", "ctrl+a")
            self.step(disp, "type %s" % text, xdo, "type", "--", str(text))
            self.step(disp, "point at Start", xdo, "mousemove", "--window", w, 20, 32)
            down = self.button(desk, True)
            self.driver_log.write("%.6f %s mouse down\n" % (down, disp))
            time.sleep(0.6)
            up = self.button(desk, False)
            self.driver_log.write("%.6f %s mouse up\n" % (up, disp))
            if self.step(disp, "timer pending", lambda: self.armed(pid) or None)[0]:
                self.step(disp, "unfocus", xdo, "windowfocus", desk.x.root.id)
                self.step(disp, "pointer away", xdo, "mousemove", 640, 400)
                return down, up, attempt
            log("the countdown did not start (try %d); trying again" % attempt)
            time.sleep(2)
        raise Failure("could not start a countdown in window %d" % w)

    def perf(self, path, pid):
        """Records the poll calls of every thread of pid (system-call trace points,
        CLOCK_MONOTONIC; the process is not stopped, unlike under strace)."""
        proc = self.group.start(["perf", "record", "-q", "-k", "mono", "-e",
                                 "syscalls:sys_enter_poll,syscalls:sys_exit_poll", "-p",
                                 str(pid), "-o", path],
                                stdout=os.path.join(self.work, "perf.log"),
                                stderr=subprocess.STDOUT)
        procs.wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 10,
                         "perf record to start (see perf.log)")
        return proc

    def stop_perf(self, proc):
        # perf writes its record on SIGINT.
        proc.signal(2)
        try:
            proc.wait(10)
        except procs.WaitTimeout:
            pass
        self.group.stop(proc)

    def keep_alive(self, on):
        """An idle null sink's monitor delivers nothing: a silent stream keeps it running while
        sound is captured, and only then, since it wakes the server and itself a hundred times
        a second and those wake-ups preempt whatever else is measured."""
        if on:
            self.server.keep_alive()
        elif self.server.keep_alive_proc is not None:
            self.server.group.stop(self.server.keep_alive_proc)
            self.server.keep_alive_proc = None

    def host_busy(self, key, since):
        now = measure.host_cpu()
        total = now[1] - since[1]
        self.emit("host", key, {"busy_pct": round(100.0 * (now[0] - since[0]) / total, 1)
                                if total else 0.0})

    # --- the figures

    def fig_footprint(self):
        a = self.args
        peers = [p for p in PEERS if shutil.which(p.argv[0])]
        log("start-up, memory, idle wake-ups: %d runs each, the program and the floor "
            "interleaved, then %s" % (a.start_runs, ", ".join(p.name for p in peers) or "no peer"))
        targets = self.targets("fp") + peers
        settings = footprint.Settings(runs=a.start_runs, idle=a.idle, screen=SCREEN)
        # The program and the floor alternate on their own, 22 s apart, and the peers follow in
        # rounds of their own. With the peers between, over a minute passed from the floor's run
        # to the program's next: long enough for this kernel to page Qt 6 out, which the program,
        # coming first, then paid for alone (bench/README.md).
        fpdir = os.path.join(self.work, "footprint")
        with open(os.path.join(self.work, "footprint.out"), "w") as out:
            results = footprint.run_all(targets[:2], settings, fpdir, out)
            if peers:
                results.update(footprint.run_all(peers, settings, fpdir, out))
            footprint.summarise(results, settings, out)
        for who, runs in results.items():
            for r in runs:
                if not r["ok"]:
                    continue
                extra = {"host_busy_pct": r["host_busy_pct"]}
                for key in ("start_ms", "start_cpu_ms", "rss_kb", "pss_kb", "uss_kb"):
                    self.emit(key, who, {"value": r[key], "total": r[key], **extra})
                self.emit("idle_wakeups", who, {"value": r["idle_wakeups_per_s"],
                                                "total": r["idle_wakeups_per_s"],
                                                "voluntary": r["idle_vol_cs_per_s"], **extra})
        if not any(r["ok"] for r in results["program"]):
            log("the footprint runs gave no result for the program (see footprint.out)")

    def targets(self, prefix):
        """The program and the floor as footprint targets, each with a working folder of its
        own (the program's with its sounds and readme, as in its program folder)."""
        cwd = os.path.join(self.work, "run", prefix + "-program")
        os.makedirs(cwd)
        os.symlink(self.sounds, os.path.join(cwd, "sounds"))
        os.symlink(os.path.join(os.path.dirname(self.program), "Readme.htm"),
                   os.path.join(cwd, "Readme.htm"))
        fdir = os.path.join(self.work, "run", prefix + "-floor")
        os.makedirs(fdir)
        return [footprint.Target("program", [self.program], title="Quorvale", cwd=cwd),
                footprint.Target("floor", [self.floor], title="Floor", cwd=fdir)]

    def fig_instructions(self):
        runs = self.args.instruction_runs
        log("start-up instructions (callgrind): %d runs each, the program and the floor "
            "interleaved" % runs)
        work = os.path.join(self.work, "instructions")
        os.makedirs(work)
        with open(os.path.join(self.work, "instructions.out"), "w") as out:
            results = instructions.count(self.targets("ir"), work, runs, SCREEN, out)
        for who, values in results.items():
            for value in values:
                self.emit("startup_instructions", who, {"value": value})

    def wakeups(self, pid, start, end):
        measure.sleep_until(start)
        first = measure.Snapshot([pid])
        measure.sleep_until(end)
        use = first.until(measure.Snapshot([pid]))
        return {"seconds": round(use.seconds, 3), "total": use.wakeups_per_s,
                "voluntary": use.voluntary_per_s, "threads_gone": use.threads_gone,
                "host_busy_pct": round(use.host_busy_pct, 1)}

    def wakeup_run(self, kind):
        """Counting down (Ticks off, no sound, no focus), then for the program the tray flash
        after the Completion and the time after it."""
        win = self.args.window
        who = "floor" if kind.startswith("floor") else "program"
        # The program repaints without MIT-SHM; the floor, a bare Qt program, uses it unless
        # told (the diagnosis run tells it).
        env = {"QT_XCB_NO_MITSHM": "1"} if kind == "floor-noshm" else None
        desk = self.desktop()
        try:
            app, w, pid = self.start(desk, who, self.record(0, 0, 0) if who == "program"
                                     else None, env=env)
            time.sleep(2)
            # Counted from the fifth second: the sound engine keeps the stream of Start's click
            # for 3 s in case another sound follows, and letting it go wakes the process twice.
            _, up, _ = self.countdown(desk, w, pid, win + 5)
            self.emit("countdown", kind, self.wakeups(pid, up + 4.5, up + win + 4.5))
            if who == "program":
                # The Completion comes WIN + 5 s after the click; the flash lasts 4.1 s.
                self.emit("flash", kind, self.wakeups(pid, up + win + 5.3, up + win + 8.9))
                self.emit("after_flash", kind,
                          self.wakeups(pid, up + win + 10, up + 2 * win + 10))
            app.close()
        finally:
            desk.close()

    def fig_wakeups(self):
        log("wake-ups counting down and during the flash: %d runs each, interleaved"
            % self.args.runs)
        for r in range(1, self.args.runs + 1):
            self.wakeup_run("program")
            self.wakeup_run("floor")
            if r <= 3:
                self.wakeup_run("floor-noshm")

    def fig_ticks(self, label):
        """The program (Ticks on) and the floor at once, half a second apart, each on its own
        display, their polls recorded by perf; label idle or busy (a busy loop on the other
        core)."""
        n = self.args.ticks
        log("tick accuracy, %s: %d ticks, program and floor side by side (~%d min)"
            % (label, n, n // 60 + 1))
        da, db = self.desktop(), self.desktop()
        apps, busy = [], None
        try:
            pa, wa, pida = self.start(da, "program", self.record(1, 0, 0))
            apps.append(pa)
            fa, wb, pidb = self.start(db, "floor")
            apps.append(fa)
            perf_p = os.path.join(self.work, "perf-ticks-%s-program.data" % label)
            perf_f = os.path.join(self.work, "perf-ticks-%s-floor.data" % label)
            pp, fp = self.perf(perf_p, pida), self.perf(perf_f, pidb)
            if label == "busy":
                busy = self.group.start(["yes"], stdout=subprocess.DEVNULL)
            time.sleep(2)
            host0 = measure.host_cpu()
            _, ta, _ = self.countdown(da, wa, pida, n + 5)
            time.sleep(0.5)
            _, tb, _ = self.countdown(db, wb, pidb, 0)
            end = tb + n + 0.8
            while time.monotonic() < end:
                if not (procs.alive(pida) and procs.alive(pidb)):
                    log("a program ended during the tick run")
                    break
                time.sleep(1)
            self.host_busy("ticks_" + label, host0)
            if busy is not None:
                self.group.stop(busy)
            self.stop_perf(pp)
            self.stop_perf(fp)
        finally:
            for app in apps:
                app.close()
            da.close()
            db.close()
        self.emit("ticks_" + label, "program", benchtool.ticks(perf_p, pida, ta, n))
        self.emit("ticks_" + label, "floor", benchtool.ticks(perf_f, pidb, tb, n))

    def fig_latency(self):
        log("sound latency: %d sessions, each a first and a later click and two Completions"
            % self.args.runs)
        self.keep_alive(True)
        host0 = measure.host_cpu()
        click = os.path.join(self.sounds, "click.wav")
        alarm = os.path.join(self.sounds, "short.wav")
        for r in range(1, self.args.runs + 1):
            desk = self.desktop()
            raw = os.path.join(self.work, "capture-latency-%d.raw" % r)
            try:
                cap = self.server.capture(raw)
                app, w, pid = self.start(desk, "program", self.record(0, 0, 1))
                perf_path = os.path.join(self.work, "perf-latency-%d.data" % r)
                perf = self.perf(perf_path, pid)
                time.sleep(1)
                d1, u1, tries = self.countdown(desk, w, pid, 1)
                # The Completion comes a second after the click; its tray flash lasts 4.1 s
                # more.
                measure.sleep_until(u1 + 5.6)
                d2, u2, _ = self.countdown(desk, w, pid, 1)
                time.sleep(2.5)
                self.stop_perf(perf)
                app.close()
                cap.close()
            finally:
                desk.close()
            self.save_stamps(raw, cap.stamps)
            # A retried start's click is no longer the first sound of the process.
            downs = ([("latency_click_first", d1)] if tries == 1 else []) + \
                [("latency_click", d2)]
            try:
                timeline = benchtool.Timeline(raw, cap.stamps, sound.RATE, sound.CHANNELS)
                trials = benchtool.latency(timeline, perf_path, pid, downs, [u1, u2], click,
                                           alarm)
            except (ValueError, subprocess.CalledProcessError) as e:
                log("latency analysis failed: %s" % e)
                continue
            for t in trials:
                self.emit(t.pop("figure"), "program", {"value": t["latency_ms"], **t})
        self.host_busy("latency", host0)
        self.keep_alive(False)

    def fig_songs(self):
        songs = []
        for minutes in SONGS:
            path = os.path.join(self.work, "song-%dmin.flac" % minutes)
            log("writing a %d-minute song" % minutes)
            subprocess.run([self.songgen, path, str(minutes * 60), path + ".head.wav"],
                           check=True)
            songs.append((minutes, path))
        log("songs as the alarm: %d sessions of each" % self.args.runs)
        self.keep_alive(True)
        host0 = measure.host_cpu()
        for r in range(1, self.args.runs + 1):
            for minutes, path in songs:
                self.song_run(r, minutes, path)
        self.host_busy("songs", host0)
        self.keep_alive(False)

    def song_run(self, r, minutes, path):
        """A 0:1 countdown whose alarm is the song: its start, and the program's memory idle
        (before the first input, so the sound libraries and the connection count as the
        song's) and at most over the song's first 9 s."""
        desk = self.desktop()
        raw = os.path.join(self.work, "capture-song-%d-%d.raw" % (minutes, r))
        record = self.record(0, 0, CUSTOM_SOUND).replace(SoundFile=path.encode())
        try:
            cap = self.server.capture(raw)
            app, w, pid = self.start(desk, "program", record)
            perf_path = os.path.join(self.work, "perf-song-%d-%d.data" % (minutes, r))
            perf = self.perf(perf_path, pid)
            time.sleep(2)
            idle = measure.rss_kb(pid)
            _, up, _ = self.countdown(desk, w, pid, 1)
            playing = idle
            while time.monotonic() < up + 10:
                playing = max(playing, measure.rss_kb(pid))
                time.sleep(0.1)
            self.stop_perf(perf)
            app.close()
            cap.close()
        finally:
            desk.close()
        self.save_stamps(raw, cap.stamps)
        try:
            timeline = benchtool.Timeline(raw, cap.stamps, sound.RATE, sound.CHANNELS)
            trial = benchtool.song(timeline, perf_path, pid, up, path + ".head.wav")
        except (ValueError, subprocess.CalledProcessError) as e:
            log("song analysis failed: %s" % e)
            return
        self.emit("song_%d" % minutes, "program",
                  {"value": trial["completion_ms"], "rss_idle_kb": idle, "rss_playing_kb": playing,
                   "file_mb": os.path.getsize(path) / 2 ** 20, **trial})
        log("%d-minute song, run %d: Completion %s ms, mouse-up %s ms, 3 s in %s, +%d kB"
            % (minutes, r, trial["completion_ms"], trial["click_ms"], trial["similarity_3s"],
               playing - idle))
    def fig_server(self):
        """The program when its sound server fails it: the start-up with nothing at the
        server's address, and a close during a countdown with Ticks on while the server is
        stopped (SIGSTOP)."""
        log("sound server gone or hung: %d runs of each" % self.args.runs)
        host0 = measure.host_cpu()
        nowhere = "unix:" + os.path.join(self.work, "no-server", "native")
        for _ in range(self.args.runs):
            desk = self.desktop()
            try:
                started = time.monotonic()
                app, w, pid = self.start(desk, "program", env={"PULSE_SERVER": nowhere})
                self.emit("noserver_start_ms", "program",
                          {"value": (time.monotonic() - started) * 1000})
                app.close()

                hung = sound.SoundServer("pulse").start()
                try:
                    app, w, pid = self.start(desk, "program", self.record(1, 0, 0),
                                             env={"PULSE_SERVER": hung.env["PULSE_SERVER"]})
                    self.countdown(desk, w, pid, 30)
                    hung.pause()
                    # Ticks keep playing into the stopped server meanwhile.
                    time.sleep(2)
                    closing = time.monotonic()
                    desk.x.close(w)
                    app.wait_exit(60)
                    self.emit("hung_close_ms", "program",
                              {"value": (time.monotonic() - closing) * 1000})
                    app.close()
                finally:
                    hung.resume()
                    hung.close()
            finally:
                desk.close()
        self.host_busy("server", host0)

    def save_stamps(self, raw, stamps):
        with open(raw + ".stamps", "w") as f:
            f.writelines("%.6f %d\n" % s for s in stamps)

    def fig_soak(self):
        n = self.args.completions
        log("soak: %d Repeat completions of 0:1 with Ticks on and the loop alarm (~%d min)"
            % (n, n // 60 + 1))
        desk = self.desktop()
        self.keep_alive(True)
        raw = os.path.join(self.work, "capture-soak.raw")
        prefix = os.path.join(self.work, "trace-soak")
        series_path = os.path.join(self.work, "soak-rss.log")
        first = warm = end_rss = None
        count = 0
        try:
            cap = self.server.capture(raw)
            # Only openat stops the process (seccomp-bpf); -ff writes one file per thread.
            app, w, pid = self.start(desk, "program", self.record(1, 1, 3), wrapper=(
                "strace", "-f", "-ff", "--seccomp-bpf", "-ttt", "-T", "-e", "trace=openat",
                "-o", prefix))
            real_to_mono = time.monotonic() - time.time()
            time.sleep(1)
            host0 = measure.host_cpu()
            self.countdown(desk, w, pid, 1)
            deadline = time.monotonic() + n * 1.1 + 60
            last_log = 0
            with open(series_path, "w") as series:
                while True:
                    count = self.count_opens(prefix)
                    try:
                        rss = measure.rss_kb(pid)
                    except OSError:
                        log("the program ended during the soak")
                        break
                    now = time.monotonic()
                    if now - last_log >= 10:
                        series.write("%.3f %d %d\n" % (now, count, rss))
                        last_log = now
                    if first is None and count >= 1:
                        first = rss
                    if warm is None and count >= 10:
                        warm = rss
                    if count >= n:
                        end_rss = rss
                        series.write("%.3f %d %d\n" % (now, count, rss))
                        break
                    if now > deadline:
                        log("soak: only %d completions before the deadline" % count)
                        break
                    time.sleep(0.5)
            # Let the alarm of the last completion play into the capture.
            time.sleep(1.2)
            self.host_busy("soak", host0)
            cap.close()
            app.close()
        finally:
            desk.close()
            self.keep_alive(False)
        self.save_stamps(raw, cap.stamps)
        timeline = benchtool.Timeline(raw, cap.stamps, sound.RATE, sound.CHANNELS)
        result = benchtool.soak(timeline, glob.glob(prefix + ".*"),
                                os.path.join(self.sounds, "loop.wav"), n,
                                real_to_mono)
        self.emit("soak", "program", {"wanted": n, "rss_first_kb": first or 0,
                                      "rss_warm_kb": warm or 0, "rss_end_kb": end_rss or 0,
                                      **result})

    @staticmethod
    def count_opens(prefix):
        """The alarm file's opens in the traces of every thread: the sound engine's loader
        thread opens it."""
        count = 0
        for trace in glob.glob(prefix + ".*"):
            try:
                with open(trace, errors="replace") as f:
                    count += sum(1 for line in f if "loop.wav" in line)
            except FileNotFoundError:
                pass
        return count

    # --- the whole run

    def install_missing(self):
        """The declared tool table's packages for the tests and the bench (the peers among
        them), installed when missing; the build's libraries come with ./dev.sh test."""
        if subprocess.run([os.path.join(ROOT, "dev.sh"), "install", "base", "build", "test",
                           "bench"], stdin=subprocess.DEVNULL).returncode:
            raise Failure("could not install the bench's packages")

    def run(self):
        a = self.args
        self.install_missing()
        procs.require("cmake", "Xvfb", "trayer", "xdotool", "pulseaudio", "pacat", "parec",
                      "pactl", "perf", "strace", "dbus-daemon", "valgrind")
        self.build()
        self.server = sound.SoundServer("pulse").start()
        try:
            self.conditions("start")
            wanted = a.only.split(",")
            if "footprint" in wanted:
                self.fig_footprint()
            if "instructions" in wanted:
                self.fig_instructions()
            if "wakeups" in wanted:
                self.fig_wakeups()
            if "ticks" in wanted:
                self.fig_ticks("idle")
                self.fig_ticks("busy")
            if "latency" in wanted:
                self.fig_latency()
            if "songs" in wanted:
                self.fig_songs()
            if "server" in wanted:
                self.fig_server()
            if "soak" in wanted:
                self.fig_soak()
            if "playback" in wanted:
                log("playback against paplay: %d runs of each sound on each server"
                    % self.args.runs)
                playback.run(self)
            self.conditions("end")
            with open(os.path.join(self.work, "pulse-sinks.txt"), "w") as f:
                f.write(self.server.pactl("list", "sinks"))
        finally:
            self.group.stop_all()
            self.server.close()
        partial = a.quick or sorted(wanted) != sorted(FIGURES)
        out = os.path.join(self.work if partial else HERE, "results.md")
        title = "# Benchmark results"
        if a.quick:
            title += " (--quick try-out: %d ticks, %d completions)" % (a.ticks, a.completions)
        status = benchtool.table(self.results, out, title)
        log("table written to %s" % out)
        return status, partial


def parse():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--start-runs", type=int)
    ap.add_argument("--ticks", type=int)
    ap.add_argument("--completions", type=int)
    ap.add_argument("--instruction-runs", type=int)
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--keep", action="store_true")
    ap.add_argument("--only", default=",".join(FIGURES))
    a = ap.parse_args()
    a.ticks = a.ticks or (30 if a.quick else 600)
    a.start_runs = a.start_runs or (a.runs if a.quick else max(9, a.runs))
    a.completions = a.completions or (30 if a.quick else 600)
    # Counted instructions hardly differ from run to run.
    a.instruction_runs = a.instruction_runs or (1 if a.quick else 3)
    a.idle = 5 if a.quick else 20
    a.window = 5 if a.quick else 10
    a.build_dir = os.path.abspath(a.build_dir)
    if a.runs < 5 and not a.quick:
        ap.error("--runs below 5 only with --quick")
    if a.ticks < 10 or a.completions < 11:
        ap.error("--ticks >= 10 and --completions >= 11")
    unknown = set(a.only.split(",")) - set(FIGURES)
    if unknown:
        ap.error("--only takes %s" % ",".join(FIGURES))
    return a


# Settings of the caller's session that would reach the programs measured.
UNSET = ("DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "XAUTHORITY", "QT_QPA_PLATFORM",
         "PULSE_LATENCY_MSEC", "WAYLAND_DISPLAY", "DISPLAY")


def main():
    args = parse()
    for name in UNSET:
        os.environ.pop(name, None)
    bench = Bench(args)
    keep = args.keep
    try:
        status, partial = bench.run()
        keep = keep or partial
    except (Failure, procs.WaitTimeout, procs.MissingTool) as e:
        log("error: %s" % e)
        status, keep = 2, True
    finally:
        bench.group.stop_all()
        if keep:
            log("work folder kept: %s" % bench.work)
        else:
            shutil.rmtree(bench.work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
