"""What a process costs: resident and proportional memory, wake-ups (voluntary and
non-voluntary context switches of all its threads), CPU time; summed over a process tree where
asked. Also the whole machine's CPU use, to tell a quiet measurement from a disturbed one.
psutil gives all of it but the threads' own counters, which it does not read: those come from
/proc/PID/task."""

import dataclasses
import os
import time

import psutil

_GONE = (psutil.NoSuchProcess, psutil.AccessDenied)


def start_time(pid):
    """The process's start: with the pid, its identity."""
    return psutil.Process(pid).create_time()


def tree(pid):
    """pid and every process below it."""
    try:
        return [pid] + [child.pid for child in psutil.Process(pid).children(recursive=True)]
    except _GONE:
        return [pid]


@dataclasses.dataclass
class Memory:
    """kB, summed over the processes measured. uss is the private part (Private_Clean +
    Private_Dirty); pss shares each shared page among the processes that map it, so it depends
    on what else on the machine maps the same libraries: compare it within one run only."""
    rss_kb: int = 0
    pss_kb: int = 0
    uss_kb: int = 0
    threads: int = 0
    processes: int = 0


def memory(pids):
    """Memory of the processes that still exist among pids."""
    total = Memory()
    for pid in pids:
        try:
            process = psutil.Process(pid)
            with process.oneshot():
                full = process.memory_full_info()
                threads = process.num_threads()
        except _GONE:
            continue
        total.rss_kb += full.rss // 1024
        total.pss_kb += full.pss // 1024
        total.uss_kb += full.uss // 1024
        total.threads += threads
        total.processes += 1
    return total


def rss_kb(pid):
    """The resident memory of one process (kB); OSError when it is gone."""
    try:
        return psutil.Process(pid).memory_info().rss // 1024
    except psutil.NoSuchProcess as gone:
        raise ProcessLookupError(pid) from gone


def _read(path):
    with open(path) as f:
        return f.read()


def threads(pid):
    """{tid: (voluntary switches, non-voluntary switches, run time ns)} of every thread."""
    result = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return result
    for tid in tids:
        base = "/proc/%d/task/%s/" % (pid, tid)
        try:
            switches = {key: int(value) for key, _, value in
                        (line.partition(":") for line in _read(base + "status").splitlines())
                        if key.endswith("ctxt_switches")}
            run_ns = int(_read(base + "schedstat").split()[0])
            result[int(tid)] = (switches["voluntary_ctxt_switches"],
                                switches["nonvoluntary_ctxt_switches"], run_ns)
        except (OSError, KeyError, IndexError, ValueError):
            continue
    return result


def cpu_seconds(pid):
    """User and system time of the whole process, in clock-tick (10 ms) steps."""
    times = psutil.Process(pid).cpu_times()
    return times.user + times.system


def host_cpu():
    """(busy, total) CPU seconds of the whole machine, all cores."""
    t = psutil.cpu_times()
    busy = t.user + t.nice + t.system + t.irq + t.softirq + t.steal
    return busy, busy + t.idle + t.iowait


@dataclasses.dataclass
class Usage:
    """What processes did between two snapshots."""
    seconds: float
    switches: int
    voluntary: int
    cpu_ms: float  # utime + stime: clock-tick (10 ms) steps
    run_ms: float  # scheduler run time of the threads: nanosecond steps
    threads_gone: int
    host_busy_pct: float

    @property
    def wakeups_per_s(self):
        return self.switches / self.seconds

    @property
    def voluntary_per_s(self):
        return self.voluntary / self.seconds


class Snapshot:
    """The counters of some processes (and the machine) at one moment. Threads that appear
    later count from zero; those that end lose their share (Usage.threads_gone says how many)."""

    def __init__(self, pids):
        self.pids = list(pids)
        self.time = time.monotonic()
        self.host = host_cpu()
        self.threads = {}
        self.cpu = {}
        for pid in self.pids:
            try:
                self.cpu[(pid, start_time(pid))] = cpu_seconds(pid)
            except _GONE:
                continue
            for tid, counters in threads(pid).items():
                self.threads[(pid, tid)] = counters

    def until(self, later):
        """Usage from this snapshot to a later one."""
        vol = nonvol = run_ns = 0
        for key, (v, n, r) in later.threads.items():
            v0, n0, r0 = self.threads.get(key, (0, 0, 0))
            vol, nonvol, run_ns = vol + v - v0, nonvol + n - n0, run_ns + r - r0
        cpu = sum(t - self.cpu.get(key, 0) for key, t in later.cpu.items())
        busy = later.host[0] - self.host[0]
        total = later.host[1] - self.host[1]
        return Usage(seconds=later.time - self.time, switches=vol + nonvol, voluntary=vol,
                     cpu_ms=cpu * 1000.0, run_ms=run_ns / 1e6,
                     threads_gone=len(set(self.threads) - set(later.threads)),
                     host_busy_pct=100.0 * busy / total if total else 0.0)


def usage_over(pids, seconds):
    """Usage of the processes over the next seconds."""
    first = Snapshot(pids)
    time.sleep(seconds)
    return first.until(Snapshot(pids))


def sleep_until(moment):
    """Sleeps until a time.monotonic() moment (returns at once when it has passed)."""
    delay = moment - time.monotonic()
    if delay > 0:
        time.sleep(delay)
