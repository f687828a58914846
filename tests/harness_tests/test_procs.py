#!/usr/bin/python3
"""The harness's process handling: what it starts it stops, group and all; a wait that does
not come true is a failure within its deadline, never a hang."""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import procs  # noqa: E402


class TestProcs(unittest.TestCase):
    def test_a_timeout_is_a_failure_not_a_hang(self):
        started = time.monotonic()
        with self.assertRaises(procs.WaitTimeout) as raised:
            procs.wait_until(lambda: False, 0.3, "a condition that never holds")
        self.assertLess(time.monotonic() - started, 10)
        self.assertIsInstance(raised.exception, AssertionError)
        self.assertIn("a condition that never holds", str(raised.exception))

    def test_wait_gives_the_conditions_value(self):
        values = iter([None, 0, "here"])
        self.assertEqual(procs.wait_until(lambda: next(values), 5, "a value", 0.01), "here")

    def test_stopped_process_and_its_children_are_gone(self):
        group = procs.Group()
        # A shell whose child ignores nothing: both must go with the group.
        read, write = os.pipe()
        shell = group.start(["sh", "-c", "sleep 600 & echo $! >&%d; wait" % write],
                            pass_fds=(write,))
        os.close(write)
        child = int(procs.read_line_from(read, 30, "the child's pid"))
        os.close(read)
        self.assertTrue(procs.alive(shell.pid) and procs.alive(child))
        group.stop_all()
        procs.wait_until(lambda: not procs.alive(child), 30, "the child to end")
        self.assertFalse(procs.alive(shell.pid))
        self.assertEqual(group.pids(), [])

    def test_a_process_deaf_to_term_is_killed(self):
        group = procs.Group()
        proc = group.start(["sh", "-c", "trap '' TERM; echo ready; while :; do sleep 0.1; done"],
                           stdout=subprocess.PIPE)
        self.assertEqual(proc.popen.stdout.readline().strip(), b"ready")
        started = time.monotonic()
        status = group.stop(proc, timeout=0.5)
        proc.popen.stdout.close()
        self.assertEqual(status, -signal.SIGKILL)
        self.assertLess(time.monotonic() - started, 20)
        self.assertFalse(procs.alive(proc.pid))

    def test_waiting_on_a_process_that_runs_on_raises(self):
        group = procs.Group()
        proc = group.start(["sleep", "600"])
        try:
            with self.assertRaises(procs.WaitTimeout):
                proc.wait(0.2)
        finally:
            group.stop_all()
        self.assertFalse(procs.alive(proc.pid))

    def test_resource_limits_reach_the_child(self):
        group = procs.Group()
        proc = group.start(["sh", "-c", "ulimit -v"], stdout=subprocess.PIPE,
                           rlimits={"RLIMIT_AS": 512 << 20})
        self.assertEqual(proc.popen.communicate(timeout=60)[0].strip(), b"524288")
        group.stop_all()

    def test_a_missing_tool_is_named(self):
        with self.assertRaises(procs.MissingTool) as raised:
            procs.Group().start(["quorvale-no-such-tool"])
        self.assertIn("quorvale-no-such-tool", str(raised.exception))

    def test_read_line_times_out(self):
        read, write = os.pipe()
        try:
            with self.assertRaises(procs.WaitTimeout):
                procs.read_line_from(read, 0.2, "a silent pipe")
        finally:
            os.close(read)
            os.close(write)


if __name__ == "__main__":
    unittest.main()
