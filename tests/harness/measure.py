"""What a process costs, from /proc: resident and proportional memory, wake-ups (voluntary and
non-voluntary context switches of all its threads), CPU time; summed over a process tree where
asked. Also the whole machine's CPU use, to tell a quiet measurement from a disturbed one."""

import dataclasses
import os
import time

CLOCK_TICK = os.sysconf("SC_CLK_TCK")


def _read(path):
    with open(path) as f:
        return f.read()


def _stat_fields(pid):
    """The fields of /proc/PID/stat after "pid (comm)", from the state on."""
    text = _read("/proc/%d/stat" % pid)
    return text[text.rfind(")") + 2:].split()


def start_time(pid):
    """The process's start (clock ticks since boot): with the pid, its identity."""
    return int(_stat_fields(pid)[19])


def parents():
    """{pid: parent pid} of every process on the machine."""
    result = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                result[int(name)] = int(_stat_fields(int(name))[1])
            except (OSError, IndexError, ValueError):
                continue
    return result


def tree(pid, parent_of=None):
    """pid and every process below it."""
    parent_of = parents() if parent_of is None else parent_of
    children = {}
    for child, parent in parent_of.items():
        children.setdefault(parent, []).append(child)
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, ()))
    return found


def _status(pid):
    values = {}
    for line in _read("/proc/%d/status" % pid).splitlines():
        key, _, value = line.partition(":")
        values[key] = value.split()
    return values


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
            status = _status(pid)
            rollup = _read("/proc/%d/smaps_rollup" % pid)
        except OSError:
            continue
        total.rss_kb += int(status.get("VmRSS", [0])[0])
        total.threads += int(status.get("Threads", [0])[0])
        total.processes += 1
        for line in rollup.splitlines():
            key, _, value = line.partition(":")
            if key == "Pss":
                total.pss_kb += int(value.split()[0])
            elif key in ("Private_Clean", "Private_Dirty"):
                total.uss_kb += int(value.split()[0])
    return total


def rss_kb(pid):
    """VmRSS of one process (kB); OSError when it is gone."""
    return int(_status(pid)["VmRSS"][0])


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
            status = _status_of(base + "status")
            run_ns = int(_read(base + "schedstat").split()[0])
        except (OSError, KeyError, IndexError, ValueError):
            continue
        result[int(tid)] = (status["voluntary_ctxt_switches"],
                            status["nonvoluntary_ctxt_switches"], run_ns)
    return result


def _status_of(path):
    values = {}
    for line in _read(path).splitlines():
        key, _, value = line.partition(":")
        if key.endswith("ctxt_switches"):
            values[key] = int(value)
    return values


def cpu_ticks(pid):
    """utime + stime of the whole process, in clock ticks."""
    fields = _stat_fields(pid)
    return int(fields[11]) + int(fields[12])


def host_cpu():
    """(busy, total) jiffies of the whole machine, all cores (/proc/stat)."""
    fields = [int(v) for v in _read("/proc/stat").split("\n", 1)[0].split()[1:9]]
    user, nice, system, idle, iowait, irq, softirq, steal = fields
    return user + nice + system + irq + softirq + steal, sum(fields)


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
        self.ticks = {}
        for pid in self.pids:
            try:
                self.ticks[(pid, start_time(pid))] = cpu_ticks(pid)
            except (OSError, IndexError, ValueError):
                continue
            for tid, counters in threads(pid).items():
                self.threads[(pid, tid)] = counters

    def until(self, later):
        """Usage from this snapshot to a later one."""
        vol = nonvol = run_ns = 0
        for key, (v, n, r) in later.threads.items():
            v0, n0, r0 = self.threads.get(key, (0, 0, 0))
            vol, nonvol, run_ns = vol + v - v0, nonvol + n - n0, run_ns + r - r0
        ticks = sum(t - self.ticks.get(key, 0) for key, t in later.ticks.items())
        busy = later.host[0] - self.host[0]
        total = later.host[1] - self.host[1]
        return Usage(seconds=later.time - self.time, switches=vol + nonvol, voluntary=vol,
                     cpu_ms=ticks * 1000.0 / CLOCK_TICK, run_ms=run_ns / 1e6,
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
