"""Processes started by the harness: each in a process group of its own (in the
session of the harness, so the kernel schedules them together), tracked, and stopped by its
process id (TERM to its process group, then KILL). Waiting on a condition always has a deadline."""

import atexit
import ctypes
import os
import resource
import select
import shutil
import signal
import subprocess
import tempfile
import time

import psutil

PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


class WaitTimeout(AssertionError):
    """A condition did not come true in time: a failure of the test, never a hang."""


class MissingTool(AssertionError):
    """A command the harness needs is not installed."""


def wait_until(condition, timeout, what="the condition", interval=0.05):
    """Polls condition() until it returns a true value, which is returned; raises WaitTimeout
    after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise WaitTimeout("%s: not within %.1f s" % (what, timeout))
        time.sleep(interval)


def require(*tools):
    """Raises MissingTool for the first of the commands that is not on PATH."""
    for tool in tools:
        if shutil.which(tool) is None:
            raise MissingTool("%s is not installed (./dev.sh test installs the declared tools)"
                              % tool)


def alive(pid):
    """Whether the process exists and has not ended (a zombie has ended)."""
    try:
        return psutil.Process(pid).status() not in (psutil.STATUS_ZOMBIE, psutil.STATUS_DEAD)
    except psutil.NoSuchProcess:
        return False


def _child_setup(rlimits):
    def setup():
        # The child gets TERM when the harness dies, even by SIGKILL.
        _libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
        for name, limit in rlimits.items():
            resource.setrlimit(getattr(resource, name), (limit, limit))
    return setup


class Proc:
    """One started process. Its process id is also its process group's."""

    def __init__(self, popen, name):
        self.popen = popen
        self.name = name
        self.pid = popen.pid

    def alive(self):
        return self.popen.poll() is None and alive(self.pid)

    def poll(self):
        return self.popen.poll()

    def wait(self, timeout):
        """The exit status (negative: the signal), or WaitTimeout."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise WaitTimeout("%s (pid %d) did not end within %.1f s"
                              % (self.name, self.pid, timeout)) from None

    def signal(self, sig):
        if self.popen.poll() is None:
            os.kill(self.pid, sig)

    def __repr__(self):
        return "<%s pid=%d>" % (self.name, self.pid)


def _signal_group(pid, sig):
    try:
        os.killpg(pid, sig)
    except (ProcessLookupError, PermissionError):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


class Group:
    """Processes started together and stopped together, newest first."""

    def __init__(self):
        self.procs = []

    def start(self, argv, env=None, cwd=None, stdin=subprocess.DEVNULL, stdout=None,
              stderr=None, pass_fds=(), name=None, own_group=True, rlimits=None):
        """Starts argv. stdout/stderr may be a path (appended to), a file object or a
        subprocess constant; by default they go to the harness's own. rlimits: resource limits
        by name, {"RLIMIT_AS": bytes}."""
        require(argv[0])
        opened = []

        def target(value):
            if isinstance(value, (str, os.PathLike)):
                f = open(value, "ab")
                opened.append(f)
                return f
            return value

        try:
            popen = subprocess.Popen(argv, env=env, cwd=cwd, stdin=target(stdin),
                                     stdout=target(stdout), stderr=target(stderr),
                                     pass_fds=pass_fds,
                                     process_group=0 if own_group else None,
                                     preexec_fn=_child_setup(dict(rlimits or {})))
        finally:
            for f in opened:
                f.close()
        proc = Proc(popen, name or os.path.basename(argv[0]))
        self.procs.append(proc)
        return proc

    def stop(self, proc, timeout=3.0, sig=signal.SIGTERM):
        """sig (TERM) to the process and its group, KILL after timeout seconds; reaped."""
        if proc.popen.poll() is None:
            _signal_group(proc.pid, sig)
            try:
                proc.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                _signal_group(proc.pid, signal.SIGKILL)
                proc.popen.wait()
        # What the group still holds (children of an ended leader) goes too.
        _signal_group(proc.pid, signal.SIGKILL)
        if proc in self.procs:
            self.procs.remove(proc)
        return proc.popen.returncode

    def forget(self, proc):
        if proc in self.procs:
            self.procs.remove(proc)

    def stop_all(self):
        for proc in reversed(list(self.procs)):
            self.stop(proc)

    def pids(self):
        return [p.pid for p in self.procs]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop_all()


class Scratch:
    """A private temporary folder with a 0700 runtime folder and a home, removed at the end."""

    def __init__(self, prefix="quorvale-"):
        self.path = tempfile.mkdtemp(prefix=prefix)
        self.runtime = self.mkdir("run", 0o700)
        self.home = self.mkdir("home")

    def mkdir(self, name, mode=0o755):
        path = os.path.join(self.path, name)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        return path

    def file(self, name):
        return os.path.join(self.path, name)

    def remove(self):
        if os.path.isdir(self.path):
            # Tests make folders read-only on purpose.
            for root, dirs, _ in os.walk(self.path):
                for d in dirs:
                    try:
                        os.chmod(os.path.join(root, d), 0o700)
                    except OSError:
                        pass
            shutil.rmtree(self.path, ignore_errors=True)


# Everything started through this module's default group is stopped when the interpreter ends.
default = Group()
atexit.register(default.stop_all)


def start(argv, **kwargs):
    return default.start(argv, **kwargs)


def stop(proc, timeout=3.0):
    return default.stop(proc, timeout)


def read_line_from(fd, timeout, what):
    """One line written to a pipe's read end, within timeout seconds (WaitTimeout otherwise, or
    when the writer closes it without a line)."""
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise WaitTimeout("%s: no answer within %.1f s" % (what, timeout))
        chunk = os.read(fd, 256)
        if not chunk:
            raise WaitTimeout("%s: ended without an answer" % what)
        data += chunk
    return data.split(b"\n", 1)[0].decode()
