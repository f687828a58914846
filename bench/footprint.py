#!/usr/bin/python3
"""footprint: start-up time, memory and idle cost of X11 desktop programs, each run on a
private, freshly started Xvfb with an XEmbed tray host and a private D-Bus session.

Usage:
  footprint.py [options] -- [--name LABEL] [--window TITLE] [--tray-icon] [--cwd DIR] CMD...
                            [--- ...more command groups]

With several groups the runs are interleaved round-robin (A B C, A B C, ...), so that slow
changes in the machine's load hit every program alike.

One run:
  1. Xvfb (-displayfd, 1280x800x24), trayer as the notification area, then a private session bus
     (after the tray host, so whatever the bus starts is the program's doing).
  2. The program with a private HOME (one per command, kept across its runs, so the warm-up run
     does any first-run work) and a fresh XDG_RUNTIME_DIR. Every file that the command's
     previous run had mapped is read into the page cache first, so that every start is warm.
  3. start_ms: from just before exec until a poll (every POLL_MS) first sees the program's
     window viewable: with --window, the top-level window of exactly that title (or, with
     --tray-icon, its icon of that title docked in the tray); without, the first viewable
     top-level window whose _NET_WM_PID is in the program's process tree, or failing one within
     SETTLE s of a docked tray icon of the program's, that icon. start_cpu_ms: the CPU time the
     program's threads had run by then (the rest of start_ms is waiting: for the X server, the
     disk, or a core); start_major_faults, the pages it had to wait for the disk for.
  4. SETTLE s after the window, summed over the process tree: rss_kb (VmRSS), pss_kb (Pss) and
     uss_kb (Private_Clean + Private_Dirty, /proc/PID/smaps_rollup).
  5. The IDLE s after that: idle_wakeups_per_s, voluntary + non-voluntary context switches of
     all threads per second (idle_vol_cs_per_s the voluntary part); idle_cpu_ms_per_min from
     utime + stime (10 ms steps), sched_cpu_ms_per_min from the threads' run time (ns);
     xvfb_cpu_ms_per_min the X server's; host_busy_pct the whole machine's CPU use (far above
     the program's own: other load disturbed the run).
  6. Everything stopped by process id.

Output (stdout): a line "footprint-run cmd=NAME run=K warmup=0|1 ok=1 start_ms=..." per run,
then per command "footprint-spread cmd=NAME key=MIN..MAX ..." and "footprint cmd=NAME key=MEDIAN
...". Progress goes to stderr.
"""

import argparse
import dataclasses
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from Xlib import X, error  # noqa: E402

from harness import desktop, measure, procs  # noqa: E402

# A desktop session's settings that would change what a program does.
UNSET = ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER",
         "XAUTHORITY", "XDG_SESSION_TYPE", "XDG_SESSION_ID", "XDG_CURRENT_DESKTOP",
         "DESKTOP_SESSION", "QT_QPA_PLATFORM", "PULSE_SERVER", "PULSE_LATENCY_MSEC")


@dataclasses.dataclass
class Target:
    name: str
    argv: list
    title: str = None  # the window's exact title; None: any window of the process tree
    tray_icon: bool = False  # the window is a tray icon (the program has no other at start)
    cwd: str = None
    env: dict = dataclasses.field(default_factory=dict)
    # The files its last run had mapped, read into the page cache before the next run.
    mapped: list = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class Settings:
    runs: int = 5
    warmup: int = 1
    settle: float = 2.0
    idle: float = 20.0
    timeout: float = 30.0
    poll_ms: float = 5.0
    screen: str = "1280x800x24"


def log(message):
    print("[footprint %s] %s" % (time.strftime("%H:%M:%S"), message), file=sys.stderr,
          flush=True)


class Poller:
    """The program's window on a private display, looked for with as few requests as it
    takes: the root's children, their map state, and names only of the viewable ones."""

    def __init__(self, x, target, pid):
        self.x, self.target, self.pid = x, target, pid
        self.rejected = set()
        self.tray_seen = None

    def _ours(self, w):
        wpid = self.x.pid_of(w)
        return wpid != 0 and wpid in measure.tree(self.pid)

    def _viewable_children(self, parent):
        try:
            children = parent.query_tree().children
        except error.XError:
            return []
        found = []
        for w in children:
            try:
                if w.get_attributes().map_state == X.IsViewable:
                    found.append(w)
            except error.XError:
                continue
        return found

    def _icons(self):
        """Viewable windows inside the tray host's panel (docked icons, in their sockets)."""
        panel = self.x.panel()
        if panel is None:
            return []
        icons = []
        for socket in self._viewable_children(self.x.window(panel)):
            icons.extend(self._viewable_children(socket))
        return icons

    def icon_docked(self):
        """Whether an icon of the program's is docked in the tray."""
        try:
            return any(self._ours(w) for w in self._icons())
        except error.XError:
            return False

    def _match(self, w):
        if w.id in self.rejected:
            return False
        if self.target.title is not None:
            if self.x.name_of(w) != self.target.title:
                return False
        if self._ours(w):
            return True
        self.rejected.add(w.id)
        return False

    def poll(self, now):
        """("toplevel"|"tray", window id) once the window is there, else None."""
        if not self.target.tray_icon:
            for w in self._viewable_children(self.x.root):
                if self._match(w):
                    return "toplevel", w.id
        if self.target.tray_icon or self.target.title is None:
            if self.tray_seen is None:
                for w in self._icons():
                    if self._match(w):
                        self.tray_seen = (now, w.id)
                        break
            if self.tray_seen is not None and (self.target.tray_icon or now - self.tray_seen[0]
                                               >= self.settle):
                return "tray", self.tray_seen[1]
        return None


def mapped_files(pids):
    """The regular files that the processes have mapped: the program, its libraries, plugins
    and fonts; and every file in a plugin folder that they loaded from, as Qt maps each plugin
    of a kind for a moment to read what it offers."""
    files = set()
    for pid in pids:
        try:
            with open("/proc/%d/maps" % pid) as f:
                for line in f:
                    # address, permissions, offset, device, inode, and a path when there is one
                    fields = line.split(maxsplit=5)
                    path = fields[5].strip() if len(fields) == 6 else ""
                    if path.startswith("/") and os.path.isfile(path):
                        files.add(path)
        except OSError:
            continue
    for path in list(files):
        head, sep, _ = path.partition("/plugins/")
        if sep:
            for folder, _, names in os.walk(head + "/plugins"):
                files.update(os.path.join(folder, n) for n in names)
    return sorted(files)


def read_into_cache(files):
    """Every start is a warm one. The kernel may page out what no process touched for a while
    (DAMON's reclaim here pages out file pages idle for a minute), and the interleaved runs of
    the other commands take about that long: without this, whichever command started first
    after them paid the major faults for the libraries that it shares with the next one."""
    for path in files:
        try:
            with open(path, "rb", buffering=0) as f:
                while f.read(1 << 20):
                    pass
        except OSError:
            continue


def major_faults(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[9])


def clean_env(home, runtime, extra):
    env = {k: v for k, v in os.environ.items() if k not in UNSET}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_STATE_HOME=os.path.join(home, ".local", "state"), XDG_RUNTIME_DIR=runtime)
    env.update(extra)
    return env


def one_run(target, settings, workdir, number):
    """One measured run; a dict of its figures (ok=1), or ok=0 with a reason."""
    home = os.path.join(workdir, target.name, "home")
    rundir = os.path.join(workdir, target.name, "run%d" % number)
    shutil.rmtree(rundir, ignore_errors=True)
    os.makedirs(home, exist_ok=True)
    os.makedirs(rundir)
    runtime = os.path.join(rundir, "xdg-runtime")
    os.mkdir(runtime, 0o700)
    desk = desktop.Desktop(tray=True, dbus=False, screen=settings.screen)
    group = procs.Group()
    try:
        desk.start()
        bus, address = desktop.start_dbus(group, desk.scratch, "footprint-bus")
        env = clean_env(home, runtime, target.env)
        env.update(DISPLAY=desk.display, DBUS_SESSION_BUS_ADDRESS=address)
        xvfb_rss0 = measure.rss_kb(desk.xvfb.pid)
        read_into_cache(target.mapped)
        t0 = time.monotonic()
        app = group.start(target.argv, env=env, cwd=target.cwd or rundir,
                          stdout=os.path.join(rundir, "app.log"), stderr=subprocess.STDOUT,
                          name=target.name)
        poller = Poller(desk.x, target, app.pid)
        poller.settle = settings.settle
        found = None
        deadline = t0 + settings.timeout
        while found is None:
            now = time.monotonic()
            found = poller.poll(now)
            if found is not None:
                break
            if not app.alive():
                return {"ok": 0, "reason": "exited", "rc": app.poll()}
            if now > deadline:
                return {"ok": 0, "reason": "no-window-after-%gs" % settings.timeout}
            measure.sleep_until(now + settings.poll_ms / 1000)
        t_win = poller.tray_seen[0] if found[0] == "tray" else now
        start_cpu_ms = sum(r for _, _, r in measure.threads(app.pid).values()) / 1e6
        result = {"ok": 1, "start_ms": round((t_win - t0) * 1000),
                  "start_cpu_ms": round(start_cpu_ms, 1),
                  "start_major_faults": major_faults(app.pid), "window": found[0]}

        measure.sleep_until(t_win + settings.settle)
        if not app.alive():
            return {"ok": 0, "reason": "exited-after-window", **result}
        pids = measure.tree(app.pid)
        target.mapped = mapped_files(pids)
        mem = measure.memory(pids)
        helpers = [p for p in measure.tree(bus.pid) if p != bus.pid]
        helper_mem = measure.memory(helpers)
        result.update(rss_kb=mem.rss_kb, pss_kb=mem.pss_kb, uss_kb=mem.uss_kb,
                      procs=mem.processes, threads=mem.threads,
                      helper_rss_kb=helper_mem.rss_kb, helper_pss_kb=helper_mem.pss_kb,
                      helpers="+".join(comm(p) for p in helpers) or "-",
                      xvfb_rss_delta_kb=measure.rss_kb(desk.xvfb.pid) - xvfb_rss0)

        before, xvfb_before = measure.Snapshot(pids), measure.Snapshot([desk.xvfb.pid])
        time.sleep(settings.idle)
        pids_after = measure.tree(app.pid)
        after, xvfb_after = measure.Snapshot(pids_after), measure.Snapshot([desk.xvfb.pid])
        if not app.alive():
            return {"ok": 0, "reason": "exited-while-idle", **result}
        use, xuse = before.until(after), xvfb_before.until(xvfb_after)
        per_min = 60.0 / use.seconds
        result.update(idle_s=round(use.seconds, 1),
                      idle_wakeups_per_s=round(use.wakeups_per_s, 2),
                      idle_vol_cs_per_s=round(use.voluntary_per_s, 2),
                      idle_cpu_ms_per_min=round(use.cpu_ms * per_min, 1),
                      sched_cpu_ms_per_min=round(use.run_ms * per_min, 2),
                      xvfb_cpu_ms_per_min=round(xuse.run_ms * per_min, 2),
                      host_busy_pct=round(use.host_busy_pct, 1), threads_gone=use.threads_gone,
                      display=desk.display)
        return result
    except (procs.WaitTimeout, AssertionError, OSError) as e:
        return {"ok": 0, "reason": type(e).__name__, "detail": str(e).replace(" ", "_")[:120]}
    finally:
        group.stop_all()
        desk.close()


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def fmt(value):
    if isinstance(value, float):
        return "%.2f" % value
    return str(value)


def run_all(targets, settings, workdir, out=sys.stdout):
    """Every run of every target, interleaved; {name: [results of the measured runs]}."""
    results = {t.name: [] for t in targets}
    for round_ in range(1, settings.warmup + settings.runs + 1):
        warm = round_ <= settings.warmup
        for target in targets:
            r = one_run(target, settings, workdir, round_)
            words = " ".join("%s=%s" % (k, fmt(v)) for k, v in r.items())
            print("footprint-run cmd=%s run=%d warmup=%d %s" % (target.name, round_, int(warm),
                                                                words), file=out, flush=True)
            what = "run %d%s" % (round_, " (warm-up)" if warm else "")
            if r["ok"]:
                log("[%s] %s: start %d ms (cpu %.0f ms), rss %d kB, pss %d kB, %.2f wake-ups/s"
                    % (target.name, what, r["start_ms"], r["start_cpu_ms"], r["rss_kb"],
                       r["pss_kb"], r["idle_wakeups_per_s"]))
            else:
                log("[%s] %s FAILED: %s" % (target.name, what, words))
            if not warm:
                results[target.name].append(r)
    return results


SUMMARY_KEYS = ("start_ms", "start_cpu_ms", "start_major_faults", "rss_kb", "pss_kb", "uss_kb",
                "idle_wakeups_per_s", "idle_vol_cs_per_s", "idle_cpu_ms_per_min",
                "sched_cpu_ms_per_min", "xvfb_cpu_ms_per_min", "xvfb_rss_delta_kb",
                "helper_pss_kb", "procs", "threads", "host_busy_pct")


def summarise(results, settings, out=sys.stdout):
    for name, runs in results.items():
        ok = [r for r in runs if r["ok"]]
        if not ok:
            print("footprint cmd=%s ok_runs=0/%d" % (name, len(runs)), file=out)
            continue
        spread, medians = [], []
        for key in SUMMARY_KEYS:
            values = [r[key] for r in ok if key in r]
            if values:
                spread.append("%s=%s..%s" % (key, fmt(min(values)), fmt(max(values))))
                medians.append("%s=%s" % (key, fmt(statistics.median(values))))
        windows = "|".join(sorted({r["window"] for r in ok}))
        helpers = "|".join(sorted({r["helpers"] for r in ok}))
        print("footprint-spread cmd=%s %s" % (name, " ".join(spread)), file=out)
        print("footprint cmd=%s %s window=%s helpers=%s ok_runs=%d/%d poll_ms=%g idle_s=%g"
              % (name, " ".join(medians), windows, helpers, len(ok), len(runs),
                 settings.poll_ms, settings.idle), file=out, flush=True)


def parse_groups(words):
    """The command groups after "--", split at "---"."""
    groups, current = [], []
    for w in words:
        if w == "---":
            groups.append(current)
            current = []
        else:
            current.append(w)
    groups.append(current)
    targets, names = [], set()
    for g in groups:
        opts = {"title": None, "tray_icon": False, "cwd": None, "name": None}
        while g and g[0] in ("--name", "--window", "--tray-icon", "--cwd"):
            if g[0] == "--tray-icon":
                opts["tray_icon"] = True
                g = g[1:]
                continue
            if len(g) < 3:
                raise SystemExit("footprint: %s needs a value and a command" % g[0])
            opts[{"--name": "name", "--window": "title", "--cwd": "cwd"}[g[0]]] = g[1]
            g = g[2:]
        if not g:
            raise SystemExit("footprint: an empty command group")
        if shutil.which(g[0]) is None:
            raise SystemExit("footprint: not found: %s" % g[0])
        name = opts.pop("name") or os.path.basename(g[0])
        while name in names:
            name += "+"
        names.add(name)
        targets.append(Target(name=name, argv=g, **opts))
    return targets


def main():
    if "--" not in sys.argv[1:]:
        print(__doc__, file=sys.stderr)
        return 2
    split = sys.argv.index("--")
    ap = argparse.ArgumentParser(usage="footprint.py [options] -- CMD... [--- CMD...]")
    ap.add_argument("-n", "--runs", type=int, default=5)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--settle", type=float, default=2.0)
    ap.add_argument("--idle", type=float, default=20.0)
    ap.add_argument("--timeout", type=float, default=30.0)
    ap.add_argument("--poll-ms", type=float, default=5.0)
    ap.add_argument("--screen", default="1280x800x24")
    ap.add_argument("--workdir", help="keep logs and the private homes here")
    args = ap.parse_args(sys.argv[1:split])
    targets = parse_groups(sys.argv[split + 1:])
    settings = Settings(runs=args.runs, warmup=args.warmup, settle=args.settle, idle=args.idle,
                        timeout=args.timeout, poll_ms=args.poll_ms, screen=args.screen)
    procs.require("Xvfb", "trayer", "dbus-daemon")
    scratch = None
    workdir = args.workdir
    if workdir is None:
        scratch = procs.Scratch("footprint-")
        workdir = scratch.path
    os.makedirs(workdir, exist_ok=True)
    log("workdir %s; runs=%d warmup=%d settle=%gs idle=%gs poll=%gms; %s"
        % (workdir, settings.runs, settings.warmup, settings.settle, settings.idle,
           settings.poll_ms, " ".join(t.name for t in targets)))
    try:
        results = run_all(targets, settings, workdir)
        summarise(results, settings)
    finally:
        if scratch is not None:
            scratch.remove()
    return 0


if __name__ == "__main__":
    sys.exit(main())
