#!/usr/bin/python3
"""What the harness measures of a process: wake-ups counted over all its threads, CPU time,
memory summed over a process tree, the tree itself."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import measure, procs  # noqa: E402

# Two threads that, on a line on standard input, each sleep SLEEPS times and then wait to be
# let go, so that they are still there to be counted; "done" once both have slept.
SLEEPS = 40
WAKER = """
import sys, threading, time
go, finished, end = threading.Event(), threading.Semaphore(0), threading.Event()
def wake():
    go.wait()
    for _ in range(%d):
        time.sleep(0.02)
    finished.release()
    end.wait()
threads = [threading.Thread(target=wake) for _ in range(2)]
for t in threads:
    t.start()
print("ready", flush=True)
sys.stdin.readline()
go.set()
for t in threads:
    finished.acquire()
print("done", flush=True)
sys.stdin.readline()
end.set()
""" % SLEEPS
BUSY = "import time\nwhile time.process_time() < 1.0: pass\n"

# x86_64's clock_nanosleep and nanosleep, as /proc/PID/syscall names the call a task waits in.
NANOSLEEP_CALLS = {"230", "35"}


def in_nanosleep(pid):
    try:
        with open(f"/proc/{pid}/syscall") as f:
            return f.read().split(" ", 1)[0] in NANOSLEEP_CALLS
    except OSError:
        return False


class TestMeasure(unittest.TestCase):
    def setUp(self):
        self.group = procs.Group()
        self.addCleanup(self.group.stop_all)

    def start(self, code, **kwargs):
        return self.group.start([sys.executable, "-c", code], **kwargs)

    def test_wake_ups_of_every_thread_count(self):
        read, write = os.pipe()
        proc = self.start(WAKER, stdin=subprocess.PIPE, stdout=write)
        os.close(write)
        self.addCleanup(os.close, read)
        self.assertEqual(procs.read_line_from(read, 60, "the waker"), "ready")
        before = measure.Snapshot([proc.pid])
        proc.popen.stdin.write(b"go\n")
        proc.popen.stdin.flush()
        self.assertEqual(procs.read_line_from(read, 60, "the waker's sleeps"), "done")
        use = before.until(measure.Snapshot([proc.pid]))
        proc.popen.stdin.close()
        # Every sleep of either thread is a voluntary switch; a slow machine adds preemptions
        # and waits for the interpreter's lock, but fewer than another one per sleep.
        self.assertGreaterEqual(use.voluntary, 2 * SLEEPS)
        self.assertLess(use.voluntary, 4 * SLEEPS)
        self.assertGreaterEqual(use.switches, use.voluntary)

    def test_a_process_that_sleeps_has_no_wake_ups(self):
        proc = self.group.start(["sleep", "30"])
        # Counted from the moment it waits in its sleep, not from its start-up.
        procs.wait_until(lambda: in_nanosleep(proc.pid), 30, "sleep to wait in its sleep")
        use = measure.usage_over([proc.pid], 0.5)
        self.assertEqual(use.switches, 0)
        self.assertEqual(use.cpu_ms, 0)

    def test_cpu_time_of_a_busy_second(self):
        busy = self.start(BUSY + "time.sleep(30)\n")
        start = measure.Snapshot([busy.pid])
        procs.wait_until(lambda: start.until(measure.Snapshot([busy.pid])).run_ms > 900, 60,
                         "a second of CPU time")
        use = start.until(measure.Snapshot([busy.pid]))
        # utime + stime count in clock ticks, the run time in nanoseconds: the same second.
        self.assertGreater(use.cpu_ms, 800)
        self.assertAlmostEqual(use.cpu_ms, use.run_ms, delta=100)

    def test_memory_of_a_tree(self):
        shell = self.group.start(["sh", "-c", "sleep 30 & sleep 30 & wait"])
        procs.wait_until(lambda: len(measure.tree(shell.pid)) == 3, 30, "the two children")
        tree = measure.tree(shell.pid)
        self.assertEqual(tree[0], shell.pid)
        mem = measure.memory(tree)
        alone = measure.memory([shell.pid])
        self.assertEqual(mem.processes, 3)
        self.assertGreater(mem.rss_kb, alone.rss_kb)
        self.assertLessEqual(mem.pss_kb, mem.rss_kb)
        self.assertLessEqual(mem.uss_kb, mem.pss_kb)
        self.assertEqual(alone.rss_kb, measure.rss_kb(shell.pid))

    def test_a_process_that_is_gone_counts_nothing(self):
        proc = self.group.start(["true"])
        proc.wait(30)
        self.assertEqual(measure.memory([proc.pid]).processes, 0)
        self.assertEqual(measure.threads(proc.pid), {})


if __name__ == "__main__":
    unittest.main()
