#!/usr/bin/env python3
"""Helpers of bench/run.sh: options files, X test input with time stamps, a time-stamped capture
of the null sink, wake-up counts, the analyses of strace logs and captures, and the table.

Every time stamp is CLOCK_REALTIME in seconds (time.time()), the clock that `strace -ttt` prints,
so input events, system calls and captured samples can be compared directly.
Standard library only.
"""

import argparse
import array
import ctypes
import json
import os
import re
import select
import signal
import statistics
import struct
import subprocess
import sys
import time
import wave

# --- options file -------------------------------------------------------------------------------

OPTIONS_LAYOUT = "<iiBBhBBBB100s256s"  # 372 bytes, the program's options record


def cmd_options(args):
    record = struct.pack(OPTIONS_LAYOUT, 0, 0, args.ticks, 0, args.sound, args.repeat, 1, 0, 0,
                         b"", b"")
    assert len(record) == 372
    with open(args.path, "wb") as out:
        out.write(record)


# --- X11: tray readiness and test input ---------------------------------------------------------

def _xlib():
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


def cmd_tray_ready(_args):
    x = _xlib()
    display = x.XOpenDisplay(None)
    if not display:
        return 1
    atom = x.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)
    return 0 if x.XGetSelectionOwner(display, atom) else 1


def cmd_xtest(args):
    """Presses or releases mouse button 1 where the pointer is; prints the time at which the
    request had been handed to the X server (after XFlush)."""
    x = _xlib()
    xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                          ctypes.c_ulong]
    display = x.XOpenDisplay(None)
    if not display:
        print("cannot open the display", file=sys.stderr)
        return 1
    xtst.XTestFakeButtonEvent(display, 1, 1 if args.action == "down" else 0, 0)
    x.XFlush(display)
    stamp = time.time()
    x.XCloseDisplay(display)
    print(f"{stamp:.6f}")
    return 0


# --- capture of the null sink's monitor ---------------------------------------------------------

def cmd_record(args):
    """Runs parec on the monitor and writes its raw samples to RAW and, after every read, a line
    'arrival_time total_bytes' to LOG. Stops parec with SIGINT on SIGTERM/SIGINT."""
    parec = subprocess.Popen(
        ["parec", "-d", args.device, "--raw", "--format=s16le", f"--rate={args.rate}",
         f"--channels={args.channels}", "--latency-msec=5"],
        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    with open(args.pidfile, "w") as out:
        out.write(f"{parec.pid}\n")
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    fd = parec.stdout.fileno()
    total = 0
    ready = False
    with open(args.raw, "wb") as raw, open(args.log, "w") as log:
        while not stop:
            readable, _, _ = select.select([fd], [], [], 0.5)
            if not readable:
                if parec.poll() is not None:
                    break
                continue
            data = os.read(fd, 1 << 16)
            stamp = time.time()
            if not data:
                break
            raw.write(data)
            total += len(data)
            log.write(f"{stamp:.6f} {total}\n")
            if not ready:
                ready = True
                open(args.ready, "w").close()
    parec.send_signal(signal.SIGINT)
    try:
        parec.wait(timeout=3)
    except subprocess.TimeoutExpired:
        parec.kill()
        parec.wait(timeout=3)
    return 0


class Capture:
    """A capture of RATE frames/s of CHANNELS s16 samples, with the arrival log of its reads.

    The sink renders on the system clock, so frame i reached the reader no earlier than
    base + i / rate, where base is the lower envelope of (arrival - frames_so_far / rate) over
    the reads near the moment of interest."""

    def __init__(self, raw, log, rate, channels):
        self.rate = rate
        self.channels = channels
        self.samples = array.array("h")
        with open(raw, "rb") as f:
            data = f.read()
        data = data[: len(data) - len(data) % (2 * channels)]
        self.samples.frombytes(data)
        if sys.byteorder != "little":
            self.samples.byteswap()
        self.frames = len(self.samples) // channels
        self.arrivals = []
        with open(log) as f:
            for line in f:
                stamp, total = line.split()
                self.arrivals.append((float(stamp), int(total) // (2 * channels)))

    def base(self, moment, span=3.0):
        near = [t - n / self.rate for t, n in self.arrivals if abs(t - moment) <= span]
        if not near:
            raise ValueError(f"no capture around {moment:.3f}")
        return min(near)

    def index(self, moment):
        return int(round((moment - self.base(moment)) * self.rate))

    def time_of(self, index, moment):
        return self.base(moment) + index / self.rate

    def peak(self, i):
        c = self.channels
        return max(abs(v) for v in self.samples[i * c:(i + 1) * c])

    def onset(self, moment, window, threshold):
        """The first frame after MOMENT (up to WINDOW s later) whose level exceeds THRESHOLD."""
        start = max(0, self.index(moment))
        end = min(self.frames, start + int(window * self.rate))
        for i in range(start, end):
            if self.peak(i) > threshold:
                return self.time_of(i, moment)
        return None

    def rms(self, t0, t1):
        i0, i1 = max(0, self.index(t0)), min(self.frames, self.index(t1))
        if i1 <= i0:
            return 0.0
        c = self.channels
        chunk = self.samples[i0 * c:i1 * c]
        return (sum(v * v for v in chunk) / len(chunk)) ** 0.5 / 32768.0

    def delivery_lag_ms(self, t0, t1):
        """Median lag of the reads behind the envelope between t0 and t1, in ms: how late a
        typical read comes after the earliest possible one."""
        b = self.base((t0 + t1) / 2, span=max(3.0, (t1 - t0) / 2 + 1))
        lags = [(t - n / self.rate - b) * 1000 for t, n in self.arrivals if t0 <= t <= t1]
        return statistics.median(lags) if lags else None


def sound_offset(path, threshold):
    """Seconds from the start of a sound file to its first sample above THRESHOLD."""
    with wave.open(path) as w:
        frames = array.array("h", w.readframes(w.getnframes()))
        channels, rate = w.getnchannels(), w.getframerate()
    for i, v in enumerate(frames):
        if abs(v) > threshold:
            return (i // channels) / rate
    raise ValueError(f"{path} is silent")


# --- /proc --------------------------------------------------------------------------------------

def thread_switches(pid):
    """{tid: (voluntary, nonvoluntary)} over the threads of PID."""
    result = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return result
    for tid in tids:
        vol = nonvol = None
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        vol = int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches:"):
                        nonvol = int(line.split()[1])
        except OSError:
            continue
        if vol is not None and nonvol is not None:
            result[tid] = (vol, nonvol)
    return result


def host_busy():
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:9]]
    user, nice, system, idle, iowait, irq, softirq, steal = fields
    return user + nice + system + irq + softirq + steal, sum(fields)


def sleep_until(moment):
    delay = moment - time.time()
    if delay > 0:
        time.sleep(delay)


def cmd_wakeups(args):
    """Context switches of every thread of PID between two moments, per second. Threads that
    appear in between count from zero; those that end lose their share (reported)."""
    sleep_until(args.start)
    t0, a, h0 = time.time(), thread_switches(args.pid), host_busy()
    sleep_until(args.end)
    t1, b, h1 = time.time(), thread_switches(args.pid), host_busy()
    if not b:
        print(json.dumps({"error": "process gone"}))
        return 1
    vol = sum(v - a.get(t, (0, 0))[0] for t, (v, _) in b.items())
    nonvol = sum(n - a.get(t, (0, 0))[1] for t, (_, n) in b.items())
    seconds = t1 - t0
    busy = 100.0 * (h1[0] - h0[0]) / max(1, h1[1] - h0[1])
    print(json.dumps({"seconds": round(seconds, 3), "total": (vol + nonvol) / seconds,
                      "voluntary": vol / seconds, "threads_gone": len(set(a) - set(b)),
                      "host_busy_pct": round(busy, 1)}))
    return 0


def cmd_rss(args):
    with open(f"/proc/{args.pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                print(line.split()[1])
                return 0
    return 1


# --- strace logs --------------------------------------------------------------------------------

LINE = re.compile(r"^(\d+\.\d+) (\w+)\((.*)\) += (.*?) <(\d+\.\d+)>$")


class Call:
    __slots__ = ("entry", "exit", "name", "args", "result")

    def __init__(self, entry, name, args, result, duration):
        self.entry, self.exit = entry, entry + duration
        self.name, self.args, self.result = name, args, result

    @property
    def main_loop_poll(self):
        # The event loop's own poll; libxcb's write waits on the X socket ask for POLLOUT.
        return self.name == "poll" and "POLLOUT" not in self.args

    @property
    def timeout_ms(self):
        return int(self.args.rsplit(",", 1)[1])

    @property
    def timed_out(self):
        return self.result.startswith("0 ")


def read_trace(path):
    calls = []
    with open(path, errors="replace") as f:
        for line in f:
            m = LINE.match(line.rstrip("\n"))
            if m:
                calls.append(Call(float(m[1]), m[2], m[3], m[4], float(m[5])))
    return calls


def cmd_ticks(args):
    """Tick times of the 1000 ms precise timer from a trace of the main thread's polls.

    A tick is the wake-up (return of the event loop's poll) in which the timer fires. Qt
    schedules tick n at start + n * 1000 ms and waits for it with a poll timeout rounded up to
    whole ms, so every wait that ends in a tick bounds the start: start <= entry + timeout - n s
    and start > entry + timeout - n s - 1 ms. Errors are taken against the earliest start that
    all waits allow, so they are never smaller than the true ones."""
    calls = read_trace(args.trace)
    polls = [c for c in calls if c.main_loop_poll]
    first = next((p for p in polls if p.entry >= args.after and 900 <= p.timeout_ms <= 1000), None)
    if first is None:
        print(json.dumps({"error": "no timer wait after the start click"}))
        return 1
    guess = first.entry + first.timeout_ms / 1000 - 1.0
    markers = [c.entry for c in calls if args.marker and args.marker in c.args
               and c.name != "poll"]
    wakes, bounds, missing = [], [], 0
    i = 0
    for n in range(1, args.count + 1):
        sched = guess + n
        # The first wake-up at or after the schedule: a wait that timed out (the guess may be
        # a little late), or any return after it, in whose iteration the timer is due.
        while i < len(polls) and not ((polls[i].timed_out and polls[i].exit >= sched - 0.003)
                                      or polls[i].exit >= sched):
            i += 1
        if i == len(polls) or polls[i].exit > sched + 0.5:
            missing += 1
            wakes.append(None)
            continue
        p = polls[i]
        wakes.append(p.exit)
        upper = p.entry + p.timeout_ms / 1000
        if p.timed_out and abs(upper - sched) < 0.002:  # this wait was for our timer
            bounds.append(upper - n)
        i += 1
    if not bounds:
        print(json.dumps({"error": "no timer waits found"}))
        return 1
    start_hi = min(bounds)
    start_lo = min(start_hi, max(bounds) - 0.001)
    errors = [None if w is None else (w - (start_lo + n)) * 1000
              for n, w in enumerate(wakes, start=1)]
    found = [e for e in errors if e is not None]
    result = {
        "ticks": args.count, "found": len(found), "missing": missing,
        "errors_ms": [None if e is None else round(e, 3) for e in errors],
        "median_ms": statistics.median(found), "min_ms": min(found), "max_ms": max(found),
        "max_abs_ms": max(abs(e) for e in found),
        "drift_ms": (found[-1] - found[0]) if len(found) > 1 else 0.0,
        "start_resolution_ms": (start_hi - start_lo) * 1000,
        "waits_used": len(bounds),
    }
    if markers:
        # How soon after the wake-up the tick handler made its first traced call.
        delays = []
        for w in wakes:
            if w is None:
                continue
            later = [m for m in markers if m >= w]
            if later and later[0] - w < 0.5:
                delays.append((min(later) - w) * 1000)
        result["handler_ms"] = {"median": statistics.median(delays) if delays else None,
                                "max": max(delays) if delays else None, "seen": len(delays)}
    print(json.dumps(result))
    return 0


def completions(calls, sound):
    """(wake-up, first call) of each handler that started SOUND: the first traced call naming
    the file after an event-loop poll, and the return of the last poll before it."""
    result, last_poll, taken = [], None, True
    for c in calls:
        if c.main_loop_poll:
            last_poll, taken = c.exit, False
        elif sound in c.args and not taken and last_poll is not None:
            result.append((last_poll, c.entry))
            taken = True
    return result


def cmd_latency(args):
    """Sound latencies of one session: mouse-downs (from the driver's stamps) to the click's
    onset, and Completion (the wake-up of the last tick, from the trace) to the alarm's."""
    cap = Capture(args.raw, args.log, args.rate, args.channels)
    out = []
    click_offset = sound_offset(args.click, args.threshold)
    for kind, stamp in (s.split("=") for s in args.down):
        onset = cap.onset(float(stamp), args.window, args.threshold)
        out.append({"figure": kind, "event": float(stamp),
                    "latency_ms": None if onset is None else
                    round((onset - click_offset - float(stamp)) * 1000, 2),
                    "delivery_lag_ms": cap.delivery_lag_ms(float(stamp) - 1, float(stamp) + 1)})
    alarm_offset = sound_offset(args.alarm, args.threshold)
    for wake, first in completions(read_trace(args.trace), os.path.basename(args.alarm)):
        onset = cap.onset(wake, args.window, args.threshold)
        out.append({"figure": "alarm", "event": wake, "handler_ms": round((first - wake) * 1000, 3),
                    "latency_ms": None if onset is None else
                    round((onset - alarm_offset - wake) * 1000, 2),
                    "delivery_lag_ms": cap.delivery_lag_ms(wake - 1, wake + 1)})
    print(json.dumps(out))
    return 0


def cmd_soak(args):
    """Completion count and times from a trace of opens, and the alarm level after the first
    and the last completions."""
    opens = [c.entry for c in read_trace(args.trace)
             if c.name == "openat" and os.path.basename(args.alarm) in c.args]
    cap = Capture(args.raw, args.log, args.rate, args.channels)

    def level(t):
        return cap.rms(t + 0.1, t + 0.9)

    # The trace may hold a completion or two more than counted: the capture ends after the
    # alarm of completion COUNT.
    counted = opens[:args.count]
    first = [level(t) for t in counted[1:11]]
    last = level(counted[-1]) if counted else 0.0
    ref = statistics.median(first) if first else 0.0
    tail = [level(t) for t in counted[-10:]]
    periods = [b - a for a, b in zip(counted, counted[1:])]
    print(json.dumps({
        "completions": len(counted), "rms_first": ref, "rms_last": last,
        "rms_last10_min": min(tail) if tail else 0.0,
        "period_ms": {"median": statistics.median(periods) * 1000 if periods else None,
                      "max": max(periods) * 1000 if periods else None},
    }))
    return 0


def cmd_count(args):
    n = 0
    try:
        with open(args.trace, errors="replace") as f:
            for line in f:
                if " openat(" in line and args.name in line:
                    n += 1
                    last = line.split(" ", 1)[0]
    except OSError:
        pass
    print(n, last if n else "-")
    return 0


# --- table --------------------------------------------------------------------------------------

def spread(values, fmt):
    values = [v for v in values if v is not None]
    if not values:
        return "—"
    m = statistics.median(values)
    if len(values) == 1:
        return fmt(m)
    return f"{fmt(m)} [{fmt(min(values))}–{fmt(max(values))}]"


def cmd_table(args):
    rec = {}
    with open(args.results) as f:
        for line in f:
            if line.strip():
                r = json.loads(line)
                rec.setdefault((r["key"], r.get("who", "program")), []).append(r)

    def vals(key, who, field="value"):
        return [r[field] for r in rec.get((key, who), []) if r.get(field) is not None]

    ms = lambda v: f"{v:.0f}"
    mb = lambda v: f"{v / 1024:.1f}"
    rate = lambda v: f"{v:.2f}"
    err = lambda v: f"{v:+.2f}"
    rows = []

    def row(figure, prog, floor, bound, ok):
        verdict = "—" if ok is None else ("pass" if ok else "**FAIL**")
        rows.append((figure, prog, floor, bound, verdict))

    def median(values):
        return statistics.median(values) if values else None

    # Start-up and memory, from footprint.sh.
    ps, fs = vals("start_ms", "program"), vals("start_ms", "floor")
    if ps and fs:
        limit = 1.25 * median(fs)
        row("Start-up: exec to main window mapped (ms)", spread(ps, ms), spread(fs, ms),
            f"≤ 1.25 × floor = {limit:.0f}", median(ps) <= limit)
    pr, fr = vals("rss_kb", "program"), vals("rss_kb", "floor")
    if pr and fr:
        limit = median(fr) + 6 * 1024
        row("Resident memory 2 s after start (MB)", spread(pr, mb), spread(fr, mb),
            f"≤ floor + 6 = {limit / 1024:.1f}", median(pr) <= limit)

    def wake_cell(key, who):
        t, v = vals(key, who, "total"), vals(key, who, "voluntary")
        if not t:
            return "—"
        return f"{spread(t, rate)} (vol. {rate(median(v))})"

    pi = vals("idle_wakeups", "program")
    idle = median(pi)
    if pi:
        row("Wake-ups/s idle, no focus", spread(pi, rate),
            spread(vals("idle_wakeups", "floor"), rate), "= 0", idle == 0)
    pc = vals("countdown", "program", "total")
    if pc and idle is not None:
        limit = idle + 1.05
        row("Wake-ups/s counting down (Ticks off, no focus)", wake_cell("countdown", "program"),
            wake_cell("countdown", "floor"), f"≤ idle + 1.05 = {limit:.2f}", median(pc) <= limit)
    pf = vals("flash", "program", "total")
    if pf:
        row("Wake-ups/s during the tray flash", wake_cell("flash", "program"), "—",
            "about 10 (8–12)", 8 <= median(pf) <= 12)
    pa = vals("after_flash", "program", "total")
    if pa and idle is not None:
        limit = idle + 0.1
        row("Wake-ups/s after the flash", wake_cell("after_flash", "program"), "—",
            f"back to idle (≤ {limit:.2f})", median(pa) <= limit)

    for key, label in (("ticks_idle", "idle machine"), ("ticks_busy", "other core busy")):
        p, fl = rec.get((key, "program")), rec.get((key, "floor"))
        if not p:
            continue
        p = p[0]

        def tick_cell(r):
            if not r:
                return "—"
            r = r[0] if isinstance(r, list) else r
            found = [e for e in r["errors_ms"] if e is not None]
            return f"{err(statistics.median(found))} [{err(min(found))}–{err(max(found))}]"

        ok = p["missing"] == 0 and p["max_abs_ms"] <= 5
        row(f"Tick error vs start + n × 1000 ms, {p['ticks']} ticks, {label} (ms)",
            tick_cell(p), tick_cell(fl), "every tick within ±5", ok)
        drift = lambda r: "—" if not r else f"{(r[0] if isinstance(r, list) else r)['drift_ms']:+.2f}"
        row(f"Tick drift, last − first tick, {label} (ms)", drift(p), drift(fl),
            "|drift| ≤ 5", abs(p["drift_ms"]) <= 5)

    for key, label in (("latency_alarm", "Completion (last tick) to audible alarm (ms)"),
                       ("latency_click_first", "Mouse-down on Start to click, first click (ms)"),
                       ("latency_click", "Mouse-down on Start to click, later click (ms)")):
        v = vals(key, "program")
        if v:
            n = len(rec[(key, "program")])
            missing = n - len(v)
            cell = spread(v, lambda x: f"{x:.1f}") + (f", {missing} not heard" if missing else "")
            row(label, cell, "—", "≤ 50 (every trial)", missing == 0 and max(v) <= 50)

    soak = rec.get(("soak", "program"))
    if soak:
        s = soak[0]
        growth = s["rss_end_kb"] - s["rss_warm_kb"]
        row(f"Soak: RSS growth, completion 10 → {s['completions']} (MB)",
            f"{growth / 1024:+.2f} ({mb(s['rss_warm_kb'])} → {mb(s['rss_end_kb'])})", "—", "< 2",
            growth < 2 * 1024 and s["completions"] >= s["wanted"])
        ratio = s["rms_last"] / s["rms_first"] if s["rms_first"] else 0.0
        row(f"Soak: alarm after completion {s['completions']} heard (level vs first ones)",
            f"{ratio:.2f} (RMS {s['rms_last']:.3f} vs {s['rms_first']:.3f})", "—", "≥ 0.5",
            s["completions"] >= s["wanted"] and ratio >= 0.5)

    header = ("Figure", "Program median [min–max]", "Floor median [min–max]", "Bound", "Result")
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    table = "\n".join(lines)
    print(table)
    failed = sum(1 for r in rows if r[4] != "pass" and r[4] != "—")
    if args.out:
        with open(args.out, "w") as out:
            out.write(args.title.rstrip() + "\n\n" + table + "\n")
            if args.notes and os.path.exists(args.notes):
                with open(args.notes) as notes:
                    out.write("\n" + notes.read())
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    sub = ap.add_subparsers(dest="cmd", required=True)

    p = sub.add_parser("options", help="write an options file")
    p.add_argument("path")
    p.add_argument("--ticks", type=int, default=0)
    p.add_argument("--repeat", type=int, default=0)
    p.add_argument("--sound", type=int, default=0, help="0 none, 1 short, 2 long, 3 loop")
    p.set_defaults(fn=cmd_options)

    p = sub.add_parser("tray-ready", help="exit 0 when $DISPLAY has a notification area")
    p.set_defaults(fn=cmd_tray_ready)

    p = sub.add_parser("xtest", help="press or release button 1, print the time")
    p.add_argument("action", choices=("down", "up"))
    p.set_defaults(fn=cmd_xtest)

    p = sub.add_parser("record", help="time-stamped capture of a PulseAudio source")
    p.add_argument("--device", default="nullsink.monitor")
    p.add_argument("--raw", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--ready", required=True)
    p.add_argument("--pidfile", required=True)
    p.add_argument("--rate", type=int, default=44100)
    p.add_argument("--channels", type=int, default=2)
    p.set_defaults(fn=cmd_record)

    p = sub.add_parser("wakeups", help="context switches per second between two moments")
    p.add_argument("pid", type=int)
    p.add_argument("start", type=float)
    p.add_argument("end", type=float)
    p.set_defaults(fn=cmd_wakeups)

    p = sub.add_parser("rss", help="VmRSS in kB")
    p.add_argument("pid", type=int)
    p.set_defaults(fn=cmd_rss)

    p = sub.add_parser("ticks", help="tick errors from a trace of the main thread")
    p.add_argument("--trace", required=True)
    p.add_argument("--after", type=float, required=True, help="time of the start click")
    p.add_argument("--count", type=int, required=True)
    p.add_argument("--marker", default="", help="a name the tick handler's first call holds")
    p.set_defaults(fn=cmd_ticks)

    for name, fn in (("latency", cmd_latency), ("soak", cmd_soak)):
        p = sub.add_parser(name)
        p.add_argument("--raw", required=True)
        p.add_argument("--log", required=True)
        p.add_argument("--rate", type=int, required=True)
        p.add_argument("--channels", type=int, required=True)
        p.add_argument("--trace", required=True)
        p.add_argument("--alarm", required=True, help="the alarm's sound file")
        p.set_defaults(fn=fn)
    sub.choices["soak"].add_argument("--count", type=int, required=True)
    sub.choices["latency"].add_argument("--click", required=True)
    sub.choices["latency"].add_argument("--down", nargs="*", default=[],
                                        help="FIGURE=TIME of each mouse-down")
    sub.choices["latency"].add_argument("--window", type=float, default=0.3)
    sub.choices["latency"].add_argument("--threshold", type=int, default=300)

    p = sub.add_parser("count", help="opens of a file in a trace so far, and the last one's time")
    p.add_argument("trace")
    p.add_argument("name")
    p.set_defaults(fn=cmd_count)

    p = sub.add_parser("table", help="the results table")
    p.add_argument("results")
    p.add_argument("--out")
    p.add_argument("--title", default="# Benchmark results")
    p.add_argument("--notes")
    p.set_defaults(fn=cmd_table)

    args = ap.parse_args()
    sys.exit(args.fn(args) or 0)


if __name__ == "__main__":
    main()
