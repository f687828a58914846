#!/usr/bin/python3
"""instructions: the instructions a program runs from exec until it is idle with its window
shown and its tray icon docked, counted by callgrind, which the machine's load does not touch.

Usage: instructions.py [--runs N] [--keep DIR] [--name LABEL --window TITLE [--cwd DIR] CMD...
                       [--- ...more commands]]

One run: a fresh Xvfb with trayer as the notification area and a private session bus (without
one the program autolaunches a bus whose daemon outlives the run), the command under
`valgrind --tool=callgrind` with a private HOME and runtime folder. Once the top-level window of
exactly TITLE is viewable and an icon of the process is docked in the tray, the process is
idle when none of its threads has run for QUIET seconds (under callgrind even a repaint takes
a good part of a second). It is then ended by SIGUSR1, which neither the program nor Qt handles:
valgrind writes the counts as the process dies, and the signal itself costs nothing worth a
count. Before the measured runs every command runs once natively up to its window, so that
caches under HOME (fontconfig's) are made before anything is counted.

Output: "instructions cmd=NAME run=K ir=N" per run and "instructions cmd=NAME ir=MEDIAN".
With --keep the callgrind files stay in DIR for callgrind_annotate.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import footprint  # noqa: E402
from harness import desktop, measure, procs  # noqa: E402

QUIET = 2.0
TIMEOUT = 300.0


def log(message):
    print("[instructions %s] %s" % (time.strftime("%H:%M:%S"), message), file=sys.stderr,
          flush=True)


def shown(x, title, pid):
    """Whether the window titled exactly title is viewable and an icon of pid's is docked."""
    poller = footprint.Poller(x, footprint.Target(title, [], title=title), pid)
    return poller.poll(time.monotonic()) is not None and poller.icon_docked()


def run_time_ns(pid):
    return sum(r for _, _, r in measure.threads(pid).values())


def wait_idle(pid, quiet, deadline):
    """Until no thread of pid has run for quiet seconds."""
    last, since = run_time_ns(pid), time.monotonic()
    while time.monotonic() - since < quiet:
        if time.monotonic() > deadline:
            raise procs.WaitTimeout("the process to become idle")
        time.sleep(0.1)
        now = run_time_ns(pid)
        if now != last:
            last, since = now, time.monotonic()


def total(path):
    """The instructions of a callgrind output file (all threads)."""
    with open(path) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise ValueError("no totals in %s" % path)


def one_run(target, workdir, out, screen, measured=True, quiet=QUIET):
    """The instructions of one run of target (None for the native warm-up run)."""
    home = os.path.join(workdir, target.name, "home")
    os.makedirs(home, exist_ok=True)
    runtime = os.path.join(workdir, target.name, "xdg-runtime")
    shutil.rmtree(runtime, ignore_errors=True)
    os.mkdir(runtime, 0o700)
    desk = desktop.Desktop(tray=True, dbus=False, screen=screen)
    group = procs.Group()
    argv = list(target.argv)
    if measured:
        argv = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + argv
    try:
        desk.start()
        _, address = desktop.start_dbus(group, desk.scratch, "instructions-bus")
        env = footprint.clean_env(home, runtime, target.env)
        env.update(DISPLAY=desk.display, DBUS_SESSION_BUS_ADDRESS=address)
        app = group.start(argv, env=env, cwd=target.cwd or workdir,
                          stdout=os.path.join(workdir, target.name + ".log"),
                          stderr=subprocess.STDOUT, name=target.name)
        deadline = time.monotonic() + TIMEOUT
        procs.wait_until(lambda: shown(desk.x, target.title, app.pid) or not app.alive(),
                         TIMEOUT, "%s's window and tray icon" % target.name, interval=0.1)
        if not app.alive():
            raise procs.WaitTimeout("%s ended before its window showed" % target.name)
        if not measured:
            return None
        wait_idle(app.pid, quiet, deadline)
        app.signal(signal.SIGUSR1)
        app.wait(60)
        return total(out)
    finally:
        group.stop_all()
        desk.close()


def count(targets, workdir, runs=3, screen=footprint.Settings.screen, out=sys.stdout):
    """{name: [instructions of each run]}, the targets interleaved after a native warm-up."""
    results = {t.name: [] for t in targets}
    for target in targets:
        one_run(target, workdir, None, screen, measured=False)
    for run in range(1, runs + 1):
        for target in targets:
            path = os.path.join(workdir, "callgrind.%s.%d" % (target.name, run))
            ir = one_run(target, workdir, path, screen)
            results[target.name].append(ir)
            print("instructions cmd=%s run=%d ir=%d" % (target.name, run, ir), file=out,
                  flush=True)
            log("[%s] run %d: %.1f M instructions" % (target.name, run, ir / 1e6))
    for name, values in results.items():
        print("instructions cmd=%s ir=%d" % (name, statistics.median(values)), file=out,
              flush=True)
    return results


def main():
    ap = argparse.ArgumentParser(usage=__doc__.split("\n\n")[1])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--keep", help="keep the callgrind files and logs here")
    ap.add_argument("--screen", default=footprint.Settings.screen)
    ap.add_argument("commands", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    words = args.commands[1:] if args.commands[:1] == ["--"] else args.commands
    if not words:
        ap.error("no command")
    targets = footprint.parse_groups(words)
    if any(t.title is None for t in targets):
        ap.error("every command needs --window TITLE")
    procs.require("valgrind", "Xvfb", "trayer", "dbus-daemon")
    workdir = args.keep or procs.Scratch("instructions-").path
    os.makedirs(workdir, exist_ok=True)
    try:
        count(targets, workdir, args.runs, args.screen)
    finally:
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
