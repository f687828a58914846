"""A private sound server with a null sink "nullsink" as the default sink: PulseAudio, or
PipeWire with WirePlumber and pipewire-pulse (as Debian 12's GNOME runs it), each process
started and stopped by its id; recording from the sink's monitor with CLOCK_MONOTONIC stamps;
pactl helpers."""

import array
import json
import os
import signal
import subprocess
import threading
import time
import wave

from . import procs
from .desktop import start_dbus

SINK = "nullsink"
RATE = 44100
CHANNELS = 2
FRAME_BYTES = 2 * CHANNELS


class SoundServer:
    """with SoundServer("pipewire") as server: server.env has PULSE_SERVER and
    XDG_RUNTIME_DIR; server.pid is the process that serves the PulseAudio protocol."""

    def __init__(self, kind="pulse", timeout=60, keep_alive=False):
        if kind not in ("pulse", "pipewire"):
            raise ValueError("sound server: 'pulse' or 'pipewire'")
        self.kind, self.timeout, self.want_keep_alive = kind, timeout, keep_alive
        self.group = procs.Group()
        self.scratch = procs.Scratch("quorvale-sound-")
        self.socket = os.path.join(self.scratch.runtime, "pulse", "native")
        self.env = {"PULSE_SERVER": "unix:" + self.socket,
                    "XDG_RUNTIME_DIR": self.scratch.runtime}
        self.server = None
        self.keep_alive_proc = None
        self.procs = []

    # --- life

    def start(self):
        """Starts the server (again, after kill or stop: at the same address)."""
        try:
            if self.kind == "pulse":
                self._start_pulse()
            else:
                self._start_pipewire()
            procs.wait_until(self._answers, self.timeout, "the %s server to answer" % self.kind)
            if self.kind == "pipewire":
                self.pactl("load-module", "module-null-sink", "sink_name=" + SINK,
                           "rate=%d" % RATE, "channels=%d" % CHANNELS)
            # WirePlumber takes the new default in its own time: until then PipeWire answers
            # with a placeholder.
            procs.wait_until(lambda: self._ok("set-default-sink", SINK) and
                             self._default_sink() == SINK, self.timeout, "the null sink")
            if self.want_keep_alive:
                self.keep_alive()
        except BaseException:
            self.stop()
            raise
        return self

    def _server_env(self):
        env = dict(os.environ)
        for name in ("PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_REMOTE", "DISPLAY"):
            env.pop(name, None)
        env.update(HOME=self.scratch.home, XDG_RUNTIME_DIR=self.scratch.runtime,
                   PIPEWIRE_RUNTIME_DIR=self.scratch.runtime)
        return env

    def _start_pulse(self):
        self.server = self.group.start(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--system=no", "-n",
             "--load=module-null-sink sink_name=%s rate=%d channels=%d" % (SINK, RATE, CHANNELS),
             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + self.socket],
            env=self._server_env(), stdout=self.scratch.file("pulseaudio.log"),
            stderr=subprocess.STDOUT)
        self.procs = [self.server]

    def _start_pipewire(self):
        env = self._server_env()
        # No Bluetooth: its monitor needs logind, which a container or chroot lacks, and
        # WirePlumber ends when it cannot have it.
        config = os.path.join(self.scratch.mkdir("config"), "wireplumber", "bluetooth.lua.d")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "80-no-bluetooth.lua"), "w") as f:
            f.write("bluez_monitor.enabled = false\n")
        env["XDG_CONFIG_HOME"] = self.scratch.file("config")
        bus, address = start_dbus(self.group, self.scratch, "sound-dbus")
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        log = self.scratch.file("pipewire.log")
        pipewire = self.group.start(["pipewire"], env=env, stdout=log, stderr=subprocess.STDOUT)
        procs.wait_until(lambda: os.path.exists(os.path.join(self.scratch.runtime, "pipewire-0"))
                         or self._ended(pipewire), self.timeout, "pipewire's socket")
        wireplumber = self.group.start(["wireplumber"], env=env, stdout=log,
                                       stderr=subprocess.STDOUT)
        self.server = self.group.start(["pipewire-pulse"], env=env, stdout=log,
                                       stderr=subprocess.STDOUT)
        self.procs = [bus, pipewire, wireplumber, self.server]

    def _ended(self, proc):
        if not proc.alive():
            raise AssertionError("%s ended at start; log: %s" % (proc.name, self.log()))
        return False

    def _answers(self):
        for proc in self.procs:
            self._ended(proc)
        return self._ok("info")

    def log(self):
        text = []
        for name in ("pulseaudio.log", "pipewire.log"):
            path = self.scratch.file(name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    text.append(f.read()[-4000:])
        return "".join(text)

    def stop(self):
        """Stops every process of the server (and the recorders), newest first."""
        self.group.stop_all()
        self.server = self.keep_alive_proc = None
        self.procs = []

    def close(self):
        self.stop()
        self.scratch.remove()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    @property
    def pid(self):
        return self.server.pid if self.server else None

    def pids(self):
        return self.group.pids()

    # --- faults

    def kill(self):
        """Every process of the server ends at once (SIGKILL), as in a crash."""
        for proc in reversed(list(self.group.procs)):
            self.group.stop(proc, sig=signal.SIGKILL)
        self.server = self.keep_alive_proc = None
        self.procs = []

    def pause(self):
        """SIGSTOP: the server hangs, its socket stays."""
        self.server.signal(signal.SIGSTOP)

    def resume(self):
        self.server.signal(signal.SIGCONT)

    # --- pactl

    def client_env(self, **extra):
        env = dict(os.environ)
        env.update(self.env)
        env.update(extra)
        return env

    def pactl(self, *args, timeout=30):
        """pactl's output; AssertionError when it fails."""
        done = subprocess.run(["pactl"] + list(args), env=self.client_env(),
                              capture_output=True, text=True, timeout=timeout)
        if done.returncode != 0:
            raise AssertionError("pactl %s: %s" % (" ".join(args), done.stderr.strip()))
        return done.stdout

    def _default_sink(self):
        try:
            info = self.pactl("info", timeout=10)
        except (AssertionError, subprocess.TimeoutExpired):
            return None
        for line in info.splitlines():
            if line.startswith("Default Sink: "):
                return line[len("Default Sink: "):]
        return None

    def _ok(self, *args):
        try:
            self.pactl(*args, timeout=10)
            return True
        except (AssertionError, subprocess.TimeoutExpired):
            return False

    def info(self):
        return self.pactl("info")

    def _list(self, what):
        return json.loads(self.pactl("--format=json", "list", what) or "[]")

    def sink_inputs(self):
        """The playing streams as pactl gives them: dicts with "index", "properties" (a dict),
        "volume" (per channel, with "value_percent")..."""
        return self._list("sink-inputs")

    def clients(self):
        return self._list("clients")

    def streams_of(self, application_name):
        return [s for s in self.sink_inputs()
                if s.get("properties", {}).get("application.name") == application_name]

    def set_sink_input_volume(self, index, percent):
        self.pactl("set-sink-input-volume", str(index), "%d%%" % percent)

    @staticmethod
    def volume_percent(stream):
        """The highest channel volume of a stream, in per cent."""
        return max(int(v["value_percent"].rstrip("%")) for v in stream["volume"].values())

    # --- recording

    def keep_alive(self):
        """A silent stream into the sink: an idle null sink's monitor delivers nothing."""
        if self.keep_alive_proc is None or not self.keep_alive_proc.alive():
            self.keep_alive_proc = self.group.start(
                ["pacat", "--playback", "--raw", "--format=s16le", "--rate=%d" % RATE,
                 "--channels=%d" % CHANNELS, "--latency-msec=10", "-d", SINK, "/dev/zero"],
                env=self.client_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self.keep_alive_proc

    def capture(self, path=None):
        """Starts recording what the sink plays (s16le, 44100 Hz, 2 channels); close() it or use
        it as a context manager."""
        return Capture(self, path or self.scratch.file("capture-%d.raw" % time.monotonic_ns()))


class Capture:
    """A recording of the sink's monitor into a file (a file, not a pipe: the recorder must
    never wait on the test). stamps holds (CLOCK_MONOTONIC seconds, frames recorded by then)."""

    def __init__(self, server, path):
        self.server, self.path = server, path
        server.keep_alive()
        open(path, "wb").close()
        self.stamps = []
        self.proc = server.group.start(
            ["parec", "-d", SINK + ".monitor", "--raw", "--format=s16le", "--rate=%d" % RATE,
             "--channels=%d" % CHANNELS, "--latency-msec=5"],
            env=server.client_env(), stdout=path, stderr=subprocess.DEVNULL)
        self.proc_pid = self.proc.pid
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._stamp, daemon=True)
        self._thread.start()
        procs.wait_until(lambda: self.frames() > 0, 30, "the recorder to deliver")

    def _stamp(self):
        last = -1
        while not self._done.is_set():
            frames = self.frames()
            if frames != last:
                self.stamps.append((time.monotonic(), frames))
                last = frames
            time.sleep(0.002)

    def frames(self):
        try:
            return os.path.getsize(self.path) // FRAME_BYTES
        except FileNotFoundError:
            return 0

    def close(self):
        if self.proc is not None:
            self.proc.signal(signal.SIGINT)
            self.server.group.stop(self.proc)
            self.proc = None
            self._done.set()
            self._thread.join(1)
        return self

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def samples(self):
        """The recording as interleaved signed 16-bit samples."""
        data = array.array("h")
        with open(self.path, "rb") as f:
            raw = f.read()
        data.frombytes(raw[:len(raw) // FRAME_BYTES * FRAME_BYTES])
        return data

    def seconds(self):
        return self.frames() / RATE

    def frame_time(self, frame):
        """The latest CLOCK_MONOTONIC time at which the frame can have been played: the first
        stamp that had it recorded, less the frames recorded after it."""
        for stamp, frames in self.stamps:
            if frames > frame:
                return stamp - (frames - 1 - frame) / RATE
        return None

    def bursts(self, threshold=1000, block_ms=10, bridge_ms=60):
        """The sounds, as (start, end) seconds from the recording's start: runs of blocks whose
        peak passes threshold, gaps up to bridge_ms bridged."""
        data = self.samples()
        block = RATE * block_ms // 1000 * CHANNELS
        loud = [max(map(abs, data[i:i + block]), default=0) > threshold
                for i in range(0, len(data), block)]
        bridge = bridge_ms // block_ms
        runs = []
        for n, on in enumerate(loud):
            if on:
                if runs and n - runs[-1][1] <= bridge:
                    runs[-1][1] = n + 1
                else:
                    runs.append([n, n + 1])
        return [(start * block_ms / 1000, end * block_ms / 1000) for start, end in runs]

    def save_wav(self, path):
        with wave.open(path, "wb") as out:
            out.setnchannels(CHANNELS)
            out.setsampwidth(2)
            out.setframerate(RATE)
            out.writeframes(self.samples().tobytes())
        return path
