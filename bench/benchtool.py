#!/usr/bin/env python3
"""Helpers of bench/run.sh: options files, X test input with time stamps, a time-stamped capture
of the null sink, wake-up counts, the analyses of perf and strace logs and of captures, and the
results table.

Time stamps are CLOCK_MONOTONIC seconds (time.monotonic()), the clock that `perf record -k mono`
uses, so input events, system calls and captured samples compare directly. strace prints
CLOCK_REALTIME; the capture log holds both clocks for that. Standard library only.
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
    stamp = time.monotonic()
    x.XCloseDisplay(display)
    print(f"{stamp:.6f}")
    return 0


# --- capture of the null sink's monitor ---------------------------------------------------------

def cmd_record(args):
    """Runs parec on the monitor and writes its raw samples to RAW and, after every read, a line
    'monotonic_time realtime total_bytes' to LOG. Stops parec with SIGINT on SIGTERM/SIGINT."""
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
            mono, real = time.monotonic(), time.time()
            if not data:
                break
            raw.write(data)
            total += len(data)
            log.write(f"{mono:.6f} {real:.6f} {total}\n")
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

    def __init__(self, raw, log, rate, channels, clock="mono"):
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
        column = 0 if clock == "mono" else 1
        with open(log) as f:
            for line in f:
                fields = line.split()
                self.arrivals.append((float(fields[column]), int(fields[2]) // (2 * channels)))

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
    delay = moment - time.monotonic()
    if delay > 0:
        time.sleep(delay)


def cmd_wakeups(args):
    """Context switches of every thread of PID between two moments, per second. Threads that
    appear in between count from zero; those that end lose their share (reported)."""
    sleep_until(args.start)
    t0, a, h0 = time.monotonic(), thread_switches(args.pid), host_busy()
    sleep_until(args.end)
    t1, b, h1 = time.monotonic(), thread_switches(args.pid), host_busy()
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


def cmd_armed(args):
    """Exit 0 once the main thread of PID waits in poll() with a timeout of at most 1000 ms (a
    countdown's timer is pending), 1 if that does not happen within WITHIN seconds."""
    end = time.monotonic() + args.within
    while time.monotonic() < end:
        try:
            with open(f"/proc/{args.pid}/syscall") as f:
                fields = f.read().split()
        except OSError:
            return 1
        # "7 ufds nfds timeout ...": poll on x86-64; other architectures number it otherwise.
        if len(fields) > 3 and fields[0] == "7" and 0 < signed(int(fields[3], 16), 64) <= 1000:
            return 0
        time.sleep(0.01)
    return 1


def cmd_host(_args):
    print(*host_busy())
    return 0


def cmd_rss(args):
    with open(f"/proc/{args.pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                print(line.split()[1])
                return 0
    return 1


# --- perf and strace logs ---------------------------------------------------------------------

PERF_LINE = re.compile(r"^\s*(\d+)\s+(\d+\.\d+):\s+syscalls:sys_(enter|exit)_poll:\s*(.*)$")


def signed(value, bits):
    return value - (1 << bits) if value >= 1 << (bits - 1) else value


class Poll:
    __slots__ = ("entry", "exit", "timeout_ms", "result")

    def __init__(self, entry, exit_, timeout_ms, result):
        self.entry, self.exit, self.timeout_ms, self.result = entry, exit_, timeout_ms, result

    @property
    def timed_out(self):
        # An event that comes with the expiry makes poll() return 1 when its time was up.
        return self.result == 0 or self.exit >= self.entry + self.timeout_ms / 1000


def read_polls(perf_data, tid):
    """The timed polls of thread TID (the event loop's waits: libxcb's waits on the X socket
    and an event loop with no timer pass -1) from `perf record -k mono` of sys_enter/exit_poll."""
    script = subprocess.run(["perf", "script", "-i", perf_data, "-F", "tid,time,event,trace",
                             "--ns"], capture_output=True, text=True, check=True).stdout
    polls, pending = [], None
    for line in script.splitlines():
        m = PERF_LINE.match(line)
        if not m or int(m[1]) != tid:
            continue
        stamp = float(m[2])
        if m[3] == "enter":
            timeout = re.search(r"timeout_msecs: (0x[0-9a-f]+)", m[4])
            pending = (stamp, signed(int(timeout[1], 16), 32)) if timeout else None
        elif pending is not None:
            polls.append(Poll(pending[0], stamp, pending[1], signed(int(m[4].split()[0], 16), 64)))
            pending = None
    return [p for p in polls if p.timeout_ms >= 0]


def tick_wakes(polls, after, count):
    """Wake-ups of the 1000 ms precise timer started by a click at AFTER.

    A tick is the return of the event loop's poll in which the timer fires. Qt schedules tick
    n at start + n * 1000 ms and waits for it with a poll timeout rounded up to whole ms, so
    every wait that ends in a tick bounds the start: entry + timeout - n s - 1 ms < start <=
    entry + timeout - n s. Returns (wakes, start_lo, start_hi); a missed tick is None."""
    # The click may be handled before its time stamp is taken, hence the 5 ms.
    later = [p for p in polls if p.entry >= after - 0.005]
    first = next((p for p in later if 900 <= p.timeout_ms <= 1000), None)
    if first is None:
        # Another timer (a tray flash) was running: the first wait longer than its 100 ms
        # period that ends about a second after the click was for our timer.
        first = next((p for p in later if p.timeout_ms > 150
                      and 0.9 <= p.entry + p.timeout_ms / 1000 - after <= 1.5), None)
    if first is None:
        raise ValueError("no timer wait after the start click")
    guess = first.entry + first.timeout_ms / 1000 - 1.0  # the wait ends at tick 1
    wakes, waits, bounds, i = [], [], [], 0
    for n in range(1, count + 1):
        sched = guess + n
        # The first wake-up at or after the schedule: a wait that timed out (the guess may be
        # a little late), or any return after it, in whose loop iteration the timer is due.
        while i < len(polls) and not ((polls[i].timed_out and polls[i].exit >= sched - 0.003)
                                      or polls[i].exit >= sched):
            i += 1
        if i == len(polls) or polls[i].exit > sched + 0.5:
            wakes.append(None)
            waits.append(None)
            continue
        p = polls[i]
        wakes.append(p.exit)
        waits.append(p)
        upper = p.entry + p.timeout_ms / 1000
        if p.timed_out and abs(upper - sched) < 0.002:  # this wait was for our timer
            bounds.append(upper - n)
        i += 1
    if not bounds:
        raise ValueError("no timer waits found")
    start_hi = min(bounds)
    return wakes, min(start_hi, max(bounds) - 0.001), start_hi, len(bounds), waits


def cmd_ticks(args):
    """Tick errors against start + n * 1000 ms, taken against the earliest start that all
    waits allow, so that they are never smaller than the true ones."""
    try:
        wakes, start_lo, start_hi, used, waits = tick_wakes(read_polls(args.perf, args.pid),
                                                            args.after, args.count)
    except (ValueError, subprocess.CalledProcessError) as e:
        print(json.dumps({"error": str(e), "ticks": args.count, "missing": args.count}))
        return 1
    errors = [None if w is None else (w - (start_lo + n)) * 1000
              for n, w in enumerate(wakes, start=1)]
    found = [e for e in errors if e is not None]
    intervals = [(b - a) * 1000 for a, b in zip(wakes, wakes[1:]) if a is not None and b is not None]
    # A late tick whose wait had been asked to end on time (within 1 ms of the schedule) was
    # woken late by the system; otherwise the thread was busy or asked for a longer wait.
    late = [(n, e, p) for n, (e, p) in enumerate(zip(errors, waits), start=1)
            if e is not None and e > 5]
    woken_late = [n for n, _, p in late if p.timed_out
                  and p.entry + p.timeout_ms / 1000 <= start_lo + n + 0.001]
    print(json.dumps({
        "ticks": args.count, "found": len(found), "missing": args.count - len(found),
        "errors_ms": [None if e is None else round(e, 3) for e in errors],
        "median_ms": statistics.median(found), "min_ms": min(found), "max_ms": max(found),
        "max_abs_ms": max(abs(e) for e in found),
        "drift_ms": found[-1] - found[0] if len(found) > 1 else 0.0,
        "interval_ms": {"min": min(intervals), "max": max(intervals)} if intervals else None,
        "start_resolution_ms": (start_hi - start_lo) * 1000, "waits_used": used,
        "late": len(late), "late_woken_by_system": len(woken_late),
    }))
    return 0


def cmd_latency(args):
    """Sound latencies of one session: each mouse-down (the driver's stamp) to the click's
    onset, and each Completion (the wake-up of the last tick, from perf) to the alarm's."""
    cap = Capture(args.raw, args.log, args.rate, args.channels)
    polls = read_polls(args.perf, args.pid)
    events = []
    for item in args.down:
        kind, stamp = item.split("=")
        events.append((kind, float(stamp), args.click))
    for up in args.up:
        try:
            wake = tick_wakes(polls, up, 1)[0][0]  # the only tick: the Completion
        except ValueError:
            wake = None
        events.append(("latency_alarm", wake, args.alarm))
    out = []
    for kind, moment, sound in events:
        record = {"figure": kind, "event": moment, "latency_ms": None}
        if moment is not None:
            onset = cap.onset(moment, args.window, args.threshold)
            if onset is not None:
                record["latency_ms"] = round(
                    (onset - sound_offset(sound, args.threshold) - moment) * 1000, 2)
            record["delivery_lag_ms"] = cap.delivery_lag_ms(moment - 1, moment + 1)
        out.append(record)
    print(json.dumps(out))
    return 0


def read_opens(path, name):
    """Entry times (CLOCK_REALTIME) of the openat calls naming NAME in an `strace -ttt` log."""
    opens = []
    with open(path, errors="replace") as f:
        for line in f:
            stamp, _, rest = line.partition(" ")
            if rest.startswith("openat(") and name in rest:
                opens.append(float(stamp))
    return opens


def cmd_soak(args):
    """Completion times from a trace of opens (each Completion opens the alarm file), and the
    alarm's level after the first and the last counted completions."""
    opens = read_opens(args.trace, os.path.basename(args.alarm))
    cap = Capture(args.raw, args.log, args.rate, args.channels, clock="real")

    def level(t):
        return cap.rms(t + 0.1, t + 0.9)

    # The trace may hold a completion more than counted: the capture ends after the alarm of
    # completion COUNT.
    counted = opens[:args.count]
    first = [level(t) for t in counted[1:11]]
    tail = [level(t) for t in counted[-10:]]
    periods = [(b - a) * 1000 for a, b in zip(counted, counted[1:])]
    print(json.dumps({
        "completions": len(counted), "rms_first": statistics.median(first) if first else 0.0,
        "rms_last": level(counted[-1]) if counted else 0.0,
        "rms_last10_min": min(tail) if tail else 0.0,
        "period_ms": {"median": statistics.median(periods), "max": max(periods)} if periods
        else None,
    }))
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

    def vals(key, who="program", field="value"):
        return [r[field] for r in rec.get((key, who), []) if r.get(field) is not None]

    def median(values):
        return statistics.median(values) if values else None

    ms = lambda v: f"{v:.0f}"
    mb = lambda v: f"{v / 1024:.1f}"
    rate = lambda v: f"{v:.2f}"
    err = lambda v: f"{v:+.2f}"
    rows = []

    def row(figure, prog, floor, bound, ok):
        rows.append((figure, prog, floor, bound,
                     "—" if ok is None else ("pass" if ok else "**FAIL**")))

    # Start-up and memory, from footprint.sh.
    ps, fs = vals("start_ms"), vals("start_ms", "floor")
    if ps and fs:
        limit = 1.25 * median(fs)
        row("Start-up: exec to main window mapped (ms)", spread(ps, ms), spread(fs, ms),
            f"≤ 1.25 × floor = {limit:.0f}", median(ps) <= limit)
    pr, fr = vals("rss_kb"), vals("rss_kb", "floor")
    if pr and fr:
        limit = median(fr) + 6 * 1024
        row("Resident memory 2 s after start (MB)", spread(pr, mb), spread(fr, mb),
            f"≤ floor + 6 = {limit / 1024:.1f}", median(pr) <= limit)

    def wake_cell(key, who="program"):
        t, v = vals(key, who, "total"), vals(key, who, "voluntary")
        return f"{spread(t, rate)} (vol. {rate(median(v))})" if t else "—"

    idle = median(vals("idle_wakeups"))
    if idle is not None:
        row("Wake-ups/s idle, no focus", wake_cell("idle_wakeups").replace("—", ""),
            wake_cell("idle_wakeups", "floor"), "= 0", idle == 0)
    pc = vals("countdown", "program", "total")
    if pc:
        base = idle if idle is not None else 0.0
        limit = base + 1.05
        # A running countdown's timer wakes the process at least once a second.
        ran = min(vals("countdown", "program", "voluntary")) >= 0.9
        row("Wake-ups/s counting down (Ticks off, no focus)", wake_cell("countdown"),
            wake_cell("countdown", "floor"), f"≤ idle + 1.05 = {limit:.2f}",
            ran and median(pc) <= limit)
    pf = vals("flash", "program", "total")
    if pf:
        row("Wake-ups/s during the tray flash", wake_cell("flash"), "—", "about 10 (8–12)",
            8 <= median(pf) <= 12)
    pa = vals("after_flash", "program", "total")
    if pa:
        limit = (idle or 0.0) + 0.1
        # At most one wake-up in the 10 s window (0.5 % for the window's own length).
        row("Wake-ups/s after the flash", wake_cell("after_flash"), "—",
            f"back to idle (≤ {limit:.2f})", median(pa) <= limit * 1.005)

    def tick_cell(r):
        if not r or "errors_ms" not in r:
            return "—" if not r else "no ticks found"
        found = [e for e in r["errors_ms"] if e is not None]
        cell = f"{err(statistics.median(found))} [{err(min(found))}–{err(max(found))}]"
        return cell + (f", {r['missing']} missed" if r["missing"] else "")

    for key, label in (("ticks_idle", "no busy loop"), ("ticks_busy", "other core busy")):
        p = (rec.get((key, "program")) or [None])[0]
        fl = (rec.get((key, "floor")) or [None])[0]
        if not p:
            continue
        ok = "errors_ms" in p and p["missing"] == 0 and p["max_abs_ms"] <= 5
        row(f"Tick error vs start + n × 1000 ms, {p['ticks']} ticks, {label} (ms)",
            tick_cell(p), tick_cell(fl), "every tick within ±5", ok)
        drift = lambda r: f"{r['drift_ms']:+.2f}" if r and "drift_ms" in r else "—"
        row(f"Tick drift, last − first tick, {label} (ms)", drift(p), drift(fl), "drift within ±5",
            "drift_ms" in p and abs(p["drift_ms"]) <= 5)

    for key, label in (("latency_alarm", "Completion (last tick) to audible alarm (ms)"),
                       ("latency_click_first", "Mouse-down on Start to click, first sound (ms)"),
                       ("latency_click", "Mouse-down on Start to click, later sound (ms)")):
        trials = rec.get((key, "program"), [])
        if trials:
            v = vals(key)
            missing = len(trials) - len(v)
            cell = spread(v, lambda x: f"{x:.1f}") + (f", {missing} not heard" if missing else "")
            row(label, cell, "—", "≤ 50 (every trial)", missing == 0 and max(v) <= 50)

    soak = (rec.get(("soak", "program")) or [None])[0]
    if soak:
        growth = soak["rss_end_kb"] - soak["rss_warm_kb"]
        enough = soak["completions"] >= soak["wanted"]
        row(f"Soak: RSS growth, completion 10 → {soak['completions']} (MB)",
            f"{growth / 1024:+.2f} ({mb(soak['rss_warm_kb'])} → {mb(soak['rss_end_kb'])})", "—",
            "< 2", enough and growth < 2 * 1024)
        ratio = soak["rms_last"] / soak["rms_first"] if soak["rms_first"] else 0.0
        row(f"Soak: alarm after completion {soak['completions']} heard (level vs the first)",
            f"{ratio:.2f} (RMS {soak['rms_last']:.3f} vs {soak['rms_first']:.3f})", "—", "≥ 0.5",
            enough and ratio >= 0.5)

    header = ("Figure", "Program median [min–max]", "Floor median [min–max]", "Bound", "Result")
    table = "\n".join(["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
                      + ["| " + " | ".join(r) + " |" for r in rows])
    print(table)

    # Conditions and details, for results.md.
    notes = []
    start = (rec.get(("conditions", "start")) or [None])[0]
    end = (rec.get(("conditions", "end")) or [None])[0]
    if start:
        notes.append(
            f"Run {start['time']}{' – ' + end['time'][11:] if end else ''}; kernel "
            f"{start['kernel']}, Qt {start['qt']}, {start['cpus']} CPUs; load average "
            f"{start['loadavg'][0]} at the start, {end['loadavg'][0] if end else '?'} at the end.")
    busy = [f"footprint idle windows {median(vals('idle_wakeups', 'program', 'host_busy_pct')):.0f} %"
            ] if vals("idle_wakeups", "program", "host_busy_pct") else []
    wb = vals("countdown", "program", "host_busy_pct")
    if wb:
        busy.append(f"wake-up windows {median(wb):.0f} %")
    for who, label in (("ticks_idle", "ticks without busy loop"), ("ticks_busy", "ticks with it"),
                       ("latency", "latency"), ("soak", "soak")):
        v = vals("host", who, "busy_pct")
        if v:
            busy.append(f"{label} {v[0]:.0f} %")
    if busy:
        notes.append("The whole machine's CPU use (every process, both cores) during the figures: "
                     + ", ".join(busy) + ". Other work on the machine shows as preemptions "
                     "(the non-voluntary part of the wake-ups) and as late ticks and sounds.")
    notes.append("Wake-ups are voluntary + non-voluntary context switches of all threads per "
                 "second; \"vol.\" is the voluntary part alone (the process's own sleep → "
                 "wake cycles).")

    details = []
    if ps:
        details.append(f"Start-up per run (ms): program {', '.join(ms(v) for v in ps)}; floor "
                       f"{', '.join(ms(v) for v in fs)}.")
    if pr:
        details.append(f"RSS per run (MB): program {', '.join(mb(v) for v in pr)}; floor "
                       f"{', '.join(mb(v) for v in fr)}.")
    nc = rec.get(("countdown", "floor-noshm"))
    if nc:
        details.append(
            "Diagnosis, the floor with QT_XCB_NO_MITSHM=1, as the program runs (Qt then sends the "
            "window's pixels through the X socket instead of shared memory and waits for no "
            f"completion event): counting down {wake_cell('countdown', 'floor-noshm')} wake-ups/s.")
    for key, label in (("ticks_idle", "no busy loop"), ("ticks_busy", "other core busy")):
        for who in ("program", "floor"):
            r = (rec.get((key, who)) or [None])[0]
            if r and "errors_ms" in r:
                iv = r.get("interval_ms") or {}
                details.append(
                    f"Ticks, {label}, {who}: {r['found']}/{r['ticks']} found, start known to "
                    f"{r['start_resolution_ms']:.3f} ms from {r['waits_used']} timer waits, "
                    f"intervals {iv.get('min', 0):.2f}–{iv.get('max', 0):.2f} ms, worst tick "
                    f"{r['max_abs_ms']:.2f} ms late"
                    + (f"; of the {r['late']} ticks over 5 ms late, {r['late_woken_by_system']} "
                       "were waits that had asked to end on time and were woken late by the "
                       "system" if r.get("late") else "") + ".")
            elif r:
                details.append(f"Ticks, {label}, {who}: {r.get('error')}.")
    for key, label in (("latency_alarm", "alarm"), ("latency_click_first", "first click"),
                       ("latency_click", "later click")):
        trials = rec.get((key, "program"), [])
        if trials:
            lags = [t["delivery_lag_ms"] for t in trials if t.get("delivery_lag_ms") is not None]
            details.append(
                f"Latency, {label}, per trial (ms): "
                + ", ".join("not heard" if t["value"] is None else f"{t['value']:.1f}"
                            for t in trials)
                + (f"; the capture's reads came a median {median(lags):.1f} ms behind its "
                   "envelope" if lags else "") + ".")
    if soak:
        per = soak.get("period_ms") or {}
        details.append(
            f"Soak: {soak['completions']} of {soak['wanted']} completions, one every "
            f"{per.get('median', 0):.1f} ms (longest {per.get('max', 0):.1f} ms); RSS after "
            f"the first {mb(soak['rss_first_kb'])} MB, after the 10th {mb(soak['rss_warm_kb'])}"
            f" MB, at the end {mb(soak['rss_end_kb'])} MB; alarm RMS over 0.1–0.9 s after a "
            f"completion: first ones {soak['rms_first']:.3f}, last {soak['rms_last']:.3f}, "
            f"lowest of the last ten {soak['rms_last10_min']:.3f}.")

    failed = sum(1 for r in rows if r[4] == "**FAIL**")
    if args.out:
        with open(args.out, "w") as out:
            out.write(args.title.rstrip() + "\n\n" + "\n".join(notes[:1]) + "\n\n" + table
                      + "\n\n" + "\n\n".join(notes[1:]) + "\n")
            if details:
                out.write("\n## Details\n\n" + "\n".join(f"- {d}" for d in details) + "\n")
            out.write("\nHow each figure is measured: README.md, section Benchmarks.\n")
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

    p = sub.add_parser("armed", help="wait until PID's event loop waits for a timer <= 1 s")
    p.add_argument("pid", type=int)
    p.add_argument("--within", type=float, default=1.5)
    p.set_defaults(fn=cmd_armed)

    p = sub.add_parser("host", help="busy and total CPU time of the machine (/proc/stat)")
    p.set_defaults(fn=cmd_host)

    p = sub.add_parser("rss", help="VmRSS in kB")
    p.add_argument("pid", type=int)
    p.set_defaults(fn=cmd_rss)

    p = sub.add_parser("ticks", help="tick errors from a perf record of the polls")
    p.add_argument("--perf", required=True)
    p.add_argument("--pid", type=int, required=True, help="the main thread")
    p.add_argument("--after", type=float, required=True, help="time of the start click")
    p.add_argument("--count", type=int, required=True)
    p.set_defaults(fn=cmd_ticks)

    p = sub.add_parser("latency", help="click and alarm latencies of one session")
    p.add_argument("--raw", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--rate", type=int, required=True)
    p.add_argument("--channels", type=int, required=True)
    p.add_argument("--perf", required=True)
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--click", required=True, help="the click's sound file")
    p.add_argument("--alarm", required=True, help="the alarm's sound file")
    p.add_argument("--down", nargs="*", default=[], help="FIGURE=TIME of each mouse-down")
    p.add_argument("--up", nargs="*", type=float, default=[],
                   help="time of each mouse-up that started a 0:1 countdown")
    p.add_argument("--window", type=float, default=0.3)
    p.add_argument("--threshold", type=int, default=300)
    p.set_defaults(fn=cmd_latency)

    p = sub.add_parser("soak", help="completions and alarm levels of the soak")
    p.add_argument("--raw", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--rate", type=int, required=True)
    p.add_argument("--channels", type=int, required=True)
    p.add_argument("--trace", required=True, help="strace -ttt -e trace=openat of the main thread")
    p.add_argument("--alarm", required=True, help="the alarm's sound file")
    p.add_argument("--count", type=int, required=True)
    p.set_defaults(fn=cmd_soak)

    p = sub.add_parser("now", help="the monotonic clock")
    p.set_defaults(fn=lambda _a: print(f"{time.monotonic():.6f}"))

    p = sub.add_parser("table", help="the results table")
    p.add_argument("results")
    p.add_argument("--out")
    p.add_argument("--title", default="# Benchmark results")
    p.set_defaults(fn=cmd_table)

    args = ap.parse_args()
    sys.exit(args.fn(args) or 0)


if __name__ == "__main__":
    main()
