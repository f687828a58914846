#!/usr/bin/python3
"""The harness's command line: `run` gives the command its servers and its status and stops
everything afterwards, also on a timeout or a signal; `serve-sound` serves until its standard
input closes, and fails clearly when the server does not come up."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import psutil

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, TESTS)
from harness import procs  # noqa: E402

ENV = dict(os.environ, PYTHONPATH=TESTS)


def harness(*args, **kwargs):
    return subprocess.Popen(["/usr/bin/python3", "-m", "harness"] + list(args), env=kwargs.pop(
        "env", ENV), cwd=TESTS, **kwargs)


def descendants(pid):
    try:
        return [p.pid for p in psutil.Process(pid).children(recursive=True)]
    except psutil.NoSuchProcess:
        return []


def wait_gone(pids):
    procs.wait_until(lambda: not any(procs.alive(p) for p in pids), 30,
                     "every process started to end: %s" % pids)


class TestRun(unittest.TestCase):
    def test_status_and_environment(self):
        table = [
            ("display", ["--display"], 'xdpyinfo >/dev/null && test -n "$DISPLAY"; exit 3', 3),
            ("tray", ["--tray", "--wm", "openbox", "--dbus"],
             'test -n "$DBUS_SESSION_BUS_ADDRESS" && xprop -root _NET_SUPPORTING_WM_CHECK '
             '| grep -q window; exit $?', 0),
            ("dbus alone", ["--dbus"],
             "dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus"
             " org.freedesktop.DBus.GetId >/dev/null", 0),
            ("pulse", ["--sound", "pulse"], 'pactl info | grep -q "Default Sink: $SINK"', 0),
            ("pipewire", ["--sound", "pipewire"], 'pactl info | grep -q "on PipeWire"', 0),
            ("failure", ["--display"], "exit 1", 1),
        ]
        for name, options, script, status in table:
            with self.subTest(name):
                run = harness("run", *options, "--", "sh", "-c", script)
                self.assertEqual(run.wait(180), status)

    def _started(self, *options, env=ENV):
        """A run whose command waits; the run and every process under it once it waits."""
        flag = tempfile.NamedTemporaryFile(delete=False)
        flag.close()
        os.unlink(flag.name)
        run = harness("run", *options, "--", "sh", "-c",
                      'touch "%s"; exec sleep 600' % flag.name, env=env)
        procs.wait_until(lambda: os.path.exists(flag.name), 120, "the command to start")
        os.unlink(flag.name)
        return run, descendants(run.pid)

    def test_a_signal_stops_everything(self):
        run, pids = self._started("--tray", "--sound", "pulse")
        self.assertGreaterEqual(len(pids), 4)  # Xvfb, trayer, pulseaudio, the command
        run.send_signal(signal.SIGTERM)
        self.assertEqual(run.wait(60), 128 + signal.SIGTERM)
        wait_gone(pids)

    def test_a_timeout_stops_everything(self):
        started = time.monotonic()
        run = harness("run", "--display", "--timeout", "1", "--", "sleep", "600")
        self.assertEqual(run.wait(180), 124)
        # Far less than the command's 600 s, however busy the machine.
        self.assertLess(time.monotonic() - started, 120)

    def test_the_harness_killed_takes_its_servers_along(self):
        # Its scratch folders stay behind: they go with this folder.
        with tempfile.TemporaryDirectory() as scratch:
            run, pids = self._started("--display", "--sound", "pulse",
                                      env=dict(ENV, TMPDIR=scratch))
            run.send_signal(signal.SIGKILL)
            run.wait(30)
            wait_gone(pids)


class TestServeSound(unittest.TestCase):
    def _serve(self, kind, env=ENV, *extra):
        serve = harness("serve-sound", kind, *extra, stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
        settings = {}
        for line in serve.stdout:
            line = line.strip()
            if line == "READY":
                break
            key, _, value = line.partition("=")
            settings[key] = value
        return serve, settings

    def test_serves_until_stdin_closes(self):
        for kind, server in (("pulse", "pulseaudio"), ("pipewire", "pipewire-pulse")):
            with self.subTest(kind):
                serve, settings = self._serve(kind)
                self.assertEqual(settings["SINK"], "nullsink")
                self.assertEqual(psutil.Process(int(settings["PID"])).name(), server)
                env = dict(os.environ, PULSE_SERVER=settings["PULSE_SERVER"],
                           XDG_RUNTIME_DIR=settings["XDG_RUNTIME_DIR"])
                info = subprocess.run(["pactl", "info"], env=env, capture_output=True,
                                      text=True, timeout=30)
                self.assertIn("Default Sink: nullsink", info.stdout)
                pids = descendants(serve.pid)
                self.assertIn(int(settings["PID"]), pids)
                serve.stdin.close()
                self.assertEqual(serve.wait(60), 0)
                serve.stdout.close()
                serve.stderr.close()
                wait_gone(pids)
                self.assertFalse(os.path.exists(settings["XDG_RUNTIME_DIR"]))

    def test_sigterm_ends_it_cleanly(self):
        serve, settings = self._serve("pulse")
        pids = descendants(serve.pid)
        serve.send_signal(signal.SIGTERM)
        self.assertEqual(serve.wait(60), 0)
        serve.stdin.close()
        serve.stdout.close()
        serve.stderr.close()
        wait_gone(pids)

    def test_a_server_that_never_answers_is_a_clear_failure(self):
        with tempfile.TemporaryDirectory() as stubs:
            stub = os.path.join(stubs, "pulseaudio")
            with open(stub, "w") as f:
                f.write("#!/bin/sh\necho $$ >\"%s/pid\"\nexec sleep 600\n" % stubs)
            os.chmod(stub, 0o755)
            env = dict(ENV, PATH=stubs + ":" + os.environ["PATH"])
            started = time.monotonic()
            serve = harness("serve-sound", "pulse", "--timeout", "1", stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, text=True)
            out, err = serve.communicate(timeout=180)
            self.assertNotEqual(serve.returncode, 0)
            self.assertLess(time.monotonic() - started, 120)
            self.assertNotIn("READY", out)
            self.assertIn("did not come up", err)
            with open(os.path.join(stubs, "pid")) as f:
                wait_gone([int(f.read())])


if __name__ == "__main__":
    unittest.main()
