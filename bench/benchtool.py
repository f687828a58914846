#!/usr/bin/python3
"""The analyses behind bench/run.py: tick errors from a perf record of the event loop's polls,
sound onsets in a time-stamped capture of the null sink, the soak's completions and alarm levels,
and the results table. Time stamps are CLOCK_MONOTONIC seconds (time.monotonic()), the clock of
`perf record -k mono`, so input events, system calls and captured samples compare directly.

As a command: benchtool.py table RESULTS.jsonl [--out results.md] prints the table again from a
kept run's results.
"""

import argparse
import array
import json
import mmap
import re
import statistics
import subprocess
import sys
import wave

import playback


class Timeline:
    """A capture of RATE frames/s of CHANNELS s16 samples (a raw file) with its stamps:
    (CLOCK_MONOTONIC seconds, frames recorded by then), one per read of the recorder.

    The sink renders on the system clock, so frame i reached the reader no earlier than
    base + i / rate, where base is the lower envelope of (stamp - frames / rate) over the
    stamps near the moment of interest."""

    def __init__(self, raw, stamps, rate, channels):
        self.rate, self.channels = rate, channels
        with open(raw, "rb") as f:
            self.data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) if f.seek(0, 2) \
                else b""
        self.frames = len(self.data) // (2 * channels)
        # A stamp of no frames is the recorder's start, not an arrival.
        self.arrivals = [(t, n) for t, n in stamps if n > 0]

    def base(self, moment, span=3.0):
        near = [t - n / self.rate for t, n in self.arrivals if abs(t - moment) <= span]
        if not near:
            raise ValueError(f"no capture around {moment:.3f}")
        return min(near)

    def index(self, moment):
        return int(round((moment - self.base(moment)) * self.rate))

    def time_of(self, index, moment):
        return self.base(moment) + index / self.rate

    def samples(self, i0, i1):
        """Interleaved samples of frames i0 to i1."""
        width = 2 * self.channels
        chunk = array.array("h")
        chunk.frombytes(self.data[i0 * width:i1 * width])
        if sys.byteorder != "little":
            chunk.byteswap()
        return chunk

    def onset(self, moment, window, threshold):
        """The first frame after MOMENT (up to WINDOW s later) whose level exceeds THRESHOLD."""
        start = max(0, self.index(moment))
        end = min(self.frames, start + int(window * self.rate))
        chunk, c = self.samples(start, end), self.channels
        for i in range(end - start):
            if max(abs(v) for v in chunk[i * c:(i + 1) * c]) > threshold:
                return self.time_of(start + i, moment)
        return None

    def rms(self, t0, t1):
        i0, i1 = max(0, self.index(t0)), min(self.frames, self.index(t1))
        if i1 <= i0:
            return 0.0
        chunk = self.samples(i0, i1)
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
        # Other timers were running (a tray flash's 100 ms, a sound's 20 ms feed, which may
        # outlast the first tick): the first wait longer than their periods was for our timer
        # and ends at one of its ticks.
        first = next((p for p in later if p.timeout_ms > 150), None)
    if first is None:
        raise ValueError("no timer wait after the start click")
    end = first.entry + first.timeout_ms / 1000
    guess = end - max(1, round(end - after))  # the wait ends at a whole tick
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


def ticks(perf_data, pid, after, count):
    """Tick errors against start + n * 1000 ms, taken against the earliest start that all
    waits allow, so that they are never smaller than the true ones."""
    try:
        wakes, start_lo, start_hi, used, waits = tick_wakes(read_polls(perf_data, pid), after,
                                                            count)
    except (ValueError, subprocess.CalledProcessError) as e:
        return {"error": str(e), "ticks": count, "missing": count}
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
    return {
        "ticks": count, "found": len(found), "missing": count - len(found),
        "errors_ms": [None if e is None else round(e, 3) for e in errors],
        "median_ms": statistics.median(found), "min_ms": min(found), "max_ms": max(found),
        "max_abs_ms": max(abs(e) for e in found),
        "drift_ms": found[-1] - found[0] if len(found) > 1 else 0.0,
        "interval_ms": {"min": min(intervals), "max": max(intervals)} if intervals else None,
        "start_resolution_ms": (start_hi - start_lo) * 1000, "waits_used": used,
        "late": len(late), "late_woken_by_system": len(woken_late),
    }


def latency(cap, perf_data, pid, downs, ups, click, alarm, window=0.3, threshold=300):
    """Sound latencies of one session: each mouse-down (the driver's stamp; downs holds
    (figure, time) pairs) to the click's onset, and each Completion (the wake-up of the last
    tick, from perf, after each mouse-up in ups) to the alarm's."""
    polls = read_polls(perf_data, pid)
    events = [(kind, stamp, click) for kind, stamp in downs]
    for up in ups:
        try:
            wake = tick_wakes(polls, up, 1)[0][0]  # the only tick: the Completion
        except ValueError:
            wake = None
        events.append(("latency_alarm", wake, alarm))
    out = []
    for kind, moment, sound in events:
        record = {"figure": kind, "event": moment, "latency_ms": None}
        if moment is not None:
            onset = cap.onset(moment, window, threshold)
            if onset is not None:
                record["latency_ms"] = round(
                    (onset - sound_offset(sound, threshold) - moment) * 1000, 2)
            record["delivery_lag_ms"] = cap.delivery_lag_ms(moment - 1, moment + 1)
        out.append(record)
    return out


def similarity(cap, start, reference, at, length=0.1, search=0.005):
    """How closely the capture follows the sound file REFERENCE (a WAV of the capture's rate)
    AT seconds into it, the file having started at the capture's time START: the best
    normalised correlation of LENGTH seconds, both channels averaged, within SEARCH seconds of
    where they should line up. 1.0 is the same sound at any volume."""
    with wave.open(reference) as w:
        rate, channels = w.getframerate(), w.getnchannels()
        w.setpos(int(at * rate))
        ref = array.array("h", w.readframes(int(length * rate)))
    n, slack = len(ref) // channels, int(search * cap.rate)
    want = [sum(ref[i * channels:(i + 1) * channels]) for i in range(n)]
    i0 = cap.index(start + at) - slack
    if i0 < 0 or i0 + n + 2 * slack > cap.frames:
        return 0.0
    raw, c = cap.samples(i0, i0 + n + 2 * slack), cap.channels
    heard = [sum(raw[i * c:(i + 1) * c]) for i in range(n + 2 * slack)]
    ew = sum(v * v for v in want)
    best = 0.0
    for lag in range(2 * slack + 1):
        seg = heard[lag:lag + n]
        eh = sum(v * v for v in seg)
        if eh and ew:
            best = max(best, sum(a * b for a, b in zip(seg, want)) / (eh * ew) ** 0.5)
    return best


def song(cap, perf_data, pid, up, head, threshold=300, window=3.0):
    """A song played as the alarm of a 0:1 countdown started by the mouse-up at UP: the
    Completion (the wake-up of the only tick) and the mouse-up to the song's first sample at
    the sink, and how closely the sink follows the song 3 s into it (HEAD: its first seconds)."""
    record = {"completion_ms": None, "click_ms": None, "similarity_3s": None}
    try:
        wake = tick_wakes(read_polls(perf_data, pid), up, 1)[0][0]
    except ValueError:
        wake = None
    record["event"] = wake
    if wake is None:
        return record
    onset = cap.onset(wake, window, threshold)
    if onset is None:
        return record
    start = onset - sound_offset(head, threshold)
    record["completion_ms"] = round((start - wake) * 1000, 2)
    record["click_ms"] = round((start - up) * 1000, 1)
    record["similarity_3s"] = round(similarity(cap, start, head, 3.0), 3)
    record["delivery_lag_ms"] = cap.delivery_lag_ms(wake - 1, wake + 1)
    return record


def read_opens(path, name):
    """Entry times (CLOCK_REALTIME) of the openat calls naming NAME in an `strace -ttt` log."""
    opens = []
    with open(path, errors="replace") as f:
        for line in f:
            stamp, _, rest = line.partition(" ")
            if rest.startswith("openat(") and name in rest:
                opens.append(float(stamp))
    return opens


def soak(cap, traces, alarm, count, real_to_mono):
    """Completion times from traces of opens, one per thread (each Completion opens the alarm
    file; strace stamps CLOCK_REALTIME, real_to_mono converts), and the alarm's level after the
    first and the last counted completions."""
    name = alarm.rsplit("/", 1)[-1]
    opens = sorted(t + real_to_mono for trace in traces for t in read_opens(trace, name))

    def level(t):
        return cap.rms(t + 0.1, t + 0.9)

    # The trace may hold a completion more than counted: the capture ends after the alarm of
    # completion COUNT.
    counted = opens[:count]
    first = [level(t) for t in counted[1:11]]
    tail = [level(t) for t in counted[-10:]]
    periods = [(b - a) * 1000 for a, b in zip(counted, counted[1:])]
    return {
        "completions": len(counted), "rms_first": statistics.median(first) if first else 0.0,
        "rms_last": level(counted[-1]) if counted else 0.0,
        "rms_last10_min": min(tail) if tail else 0.0,
        "period_ms": {"median": statistics.median(periods), "max": max(periods)} if periods
        else None,
    }


# --- table --------------------------------------------------------------------------------------

# Who runs in the footprint figures, with the label of their row.
PEERS = (("program", "Quorvale"), ("floor", "Floor"), ("kteatime", "KTeaTime"),
         ("ktimer", "KTimer"))


def markdown(header, rows):
    return "\n".join(["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
                     + ["| " + " | ".join(r) + " |" for r in rows])


def spread(values, fmt):
    values = [v for v in values if v is not None]
    if not values:
        return "—"
    m = statistics.median(values)
    if len(values) == 1:
        return fmt(m)
    return f"{fmt(m)} [{fmt(min(values))}–{fmt(max(values))}]"


def table(results, out=None, title="# Benchmark results"):
    """Prints the table of a results file (and writes it with the details to out); 1 when a
    figure fails its bound."""
    rec = {}
    with open(results) as f:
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
    mega = lambda v: f"{v / 1e6:.1f}"
    rate = lambda v: f"{v:.2f}"
    err = lambda v: f"{v:+.2f}"
    rows = []

    def row(figure, prog, floor, bound, ok):
        rows.append((figure, prog, floor, bound,
                     "—" if ok is None else ("pass" if ok else "**FAIL**")))

    # Start-up and memory, from the footprint runs.
    ps, fs = vals("start_ms"), vals("start_ms", "floor")
    if ps and fs:
        limit = 1.10 * median(fs)
        row("Start-up: exec to main window mapped (ms)", spread(ps, ms), spread(fs, ms),
            f"≤ 1.10 × floor = {limit:.0f}", median(ps) <= limit)
    pi, fi = vals("startup_instructions"), vals("startup_instructions", "floor")
    if pi and fi:
        limit = 1.10 * median(fi)
        row("Start-up instructions: exec until idle, window shown, icon docked (callgrind, M)",
            f"{spread(pi, mega)} = {median(pi) / median(fi):.3f} × floor", spread(fi, mega),
            f"≤ 1.10 × floor = {mega(limit)}", median(pi) <= limit)
    pr, fr = vals("rss_kb"), vals("rss_kb", "floor")
    if pr and fr:
        limit = median(fr) + 3 * 1024
        row("Resident memory 2 s after start (MB)", spread(pr, mb), spread(fr, mb),
            f"≤ floor + 3 = {limit / 1024:.1f}", median(pr) <= limit)
    pp, fp = vals("pss_kb"), vals("pss_kb", "floor")
    if pp and fp:
        row("Proportional set size (PSS) 2 s after start (MB)", spread(pp, mb), spread(fp, mb),
            "— (for comparison)", None)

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

    songs = sorted({k for k, _ in rec if k.startswith("song_")}, key=lambda k: int(k[5:]))
    for key in songs:
        minutes, trials = int(key[5:]), rec[(key, "program")]
        label = f"{minutes}-minute FLAC as the alarm of 0:1"

        def cells(field, fmt):
            v = vals(key, "program", field)
            missing = len(trials) - len(v)
            return v, spread(v, fmt) + (f", {missing} not heard" if missing else ""), missing

        v, cell, missing = cells("completion_ms", lambda x: f"{x:.1f}")
        row(f"{label}: Completion to its first sample (ms)", cell, "—", "≤ 30 (every trial)",
            missing == 0 and max(v) <= 30)
        v, cell, missing = cells("click_ms", ms)
        row(f"{label}: mouse-up on Start to its first sample (ms)", cell, "—",
            "≤ 1300 (every trial)", missing == 0 and max(v) <= 1300)
        v, cell, missing = cells("similarity_3s", lambda x: f"{x:.3f}")
        row(f"{label}: the song itself 3 s in (correlation with the file)", cell, "—",
            "≥ 0.9 (every trial)", missing == 0 and min(v) >= 0.9)
        growth = [r["rss_playing_kb"] - r["rss_idle_kb"] for r in trials]
        row(f"{label}: memory while it plays − idle (MB)", spread(growth, mb), "—",
            "≤ 8 (every trial)", max(growth) <= 8 * 1024)
    for key, label, bound in (
            ("noserver_start_ms", "Start-up, nothing at the sound server's address (ms)", 5000),
            ("hung_close_ms", "Close during a countdown, sound server stopped (ms)", 2000)):
        v = vals(key)
        if v:
            row(label, spread(v, ms), "—", f"≤ {bound} (every run)", max(v) <= bound)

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

    # Playing a sound, against paplay rather than the floor.
    playback.rows(vals, median, row)

    header = ("Figure", "Program median [min–max]", "Floor median [min–max]", "Bound", "Result")
    grid = markdown(header, rows)

    # The footprint side by side with the programs users pick for the same job.
    peers = [(who, label) for who, label in PEERS if vals("start_ms", who)]
    side = ""
    if len(peers) > 2:
        side = markdown(
            ("Program", "Start-up (ms)", "RSS (MB)", "PSS (MB)", "Wake-ups/s idle"),
            [(label, spread(vals("start_ms", who), ms), spread(vals("rss_kb", who), mb),
              spread(vals("pss_kb", who), mb), wake_cell("idle_wakeups", who))
             for who, label in peers])
        grid += "\n\nThe same footprint figures, side by side in the same interleaved runs:\n\n" + side
    print(grid)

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
                       ("latency", "latency"), ("songs", "songs"),
                       ("server", "sound server gone or hung"), ("soak", "soak")):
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
    for key, label, f in (("start_ms", "Start-up per run (ms)", ms),
                          ("start_cpu_ms", "CPU time run by the window's moment (ms)", ms),
                          ("startup_instructions", "Start-up instructions per run (M)", mega),
                          ("rss_kb", "RSS per run (MB)", mb), ("pss_kb", "PSS per run (MB)", mb)):
        cells = ["%s %s" % (label_, ", ".join(f(v) for v in vals(key, who)))
                 for who, label_ in PEERS if vals(key, who)]
        if cells:
            details.append(f"{label}: " + "; ".join(cells) + ".")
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
    for key in songs:
        trials = rec[(key, "program")]
        details.append(
            f"{key[5:]}-minute song ({trials[0]['file_mb']:.0f} MB of FLAC), per trial: "
            + "; ".join(f"Completion {t['completion_ms']} ms, mouse-up {t['click_ms']} ms, "
                        f"RSS idle {mb(t['rss_idle_kb'])} MB, playing at most "
                        f"{mb(t['rss_playing_kb'])} MB" for t in trials) + ".")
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
    if out:
        with open(out, "w") as f:
            f.write(title.rstrip() + "\n\n" + "\n".join(notes[:1]) + "\n\n" + grid
                      + "\n\n" + "\n\n".join(notes[1:]) + "\n")
            if details:
                f.write("\n## Details\n\n" + "\n".join(f"- {d}" for d in details) + "\n")
            f.write("\nHow each figure is measured: bench/README.md.\n")
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("table", help="the results table of a results.jsonl")
    p.add_argument("results")
    p.add_argument("--out")
    p.add_argument("--title", default="# Benchmark results")
    args = ap.parse_args()
    sys.exit(table(args.results, args.out, args.title))


if __name__ == "__main__":
    main()
