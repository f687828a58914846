"""Command line of the harness, for CTest, shell scripts and the C++ tests:

  /usr/bin/python3 -m harness run [--display] [--tray] [--wm openbox] [--dbus]
                                  [--sound pulse|pipewire] [--timeout S] -- COMMAND ARGS...
  /usr/bin/python3 -m harness serve-sound pulse|pipewire [--keep-alive] [--timeout S]
"""

import argparse
import os
import signal
import sys

from . import procs
from .desktop import Desktop
from .sound import SINK, SoundServer


class Ended(BaseException):
    """A signal asked the harness to end; everything it started is stopped on the way out."""


def _on_signal(signum, _frame):
    raise Ended(signum)


def _catch_signals():
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, _on_signal)


def run(args):
    if not args.command:
        sys.exit("harness run: no COMMAND after --")
    command = args.command[1:] if args.command[0] == "--" else args.command
    want_display = args.display or args.tray or args.wm is not None
    desktop = sound = None
    status = 1
    group = procs.Group()
    try:
        env = dict(os.environ)
        if want_display or args.dbus:
            desktop = Desktop(tray=args.tray, wm=args.wm, dbus=args.dbus,
                              display=want_display).start()
            env.update(desktop.env)
        if args.sound:
            sound = SoundServer(args.sound, keep_alive=args.keep_alive).start()
            env.update(sound.env)
            env["SINK"] = SINK
        proc = group.start(command, env=env, stdin=None, own_group=True, name=command[0])
        try:
            status = proc.wait(args.timeout)
        except procs.WaitTimeout as timeout:
            print("harness run: %s" % timeout, file=sys.stderr)
            status = 124
        else:
            status = status if status >= 0 else 128 - status
    except procs.MissingTool as missing:
        print("harness run: %s" % missing, file=sys.stderr)
        status = 1
    except procs.WaitTimeout as timeout:
        print("harness run: %s" % timeout, file=sys.stderr)
        status = 1
    except Ended as ended:
        status = 128 + ended.args[0]
    finally:
        group.stop_all()
        if sound is not None:
            sound.close()
        if desktop is not None:
            desktop.close()
    return status


def serve_sound(args):
    server = SoundServer(args.kind, timeout=args.timeout, keep_alive=args.keep_alive)
    try:
        server.start()
        lines = ["%s=%s" % item for item in sorted(server.env.items())]
        lines += ["SINK=%s" % SINK, "PID=%d" % server.pid, "READY"]
        print("\n".join(lines), flush=True)
        # Until the client closes our standard input (or ends: the pipe closes with it).
        while sys.stdin.buffer.read(4096):
            pass
        return 0
    except (procs.WaitTimeout, procs.MissingTool, AssertionError) as failure:
        print("harness serve-sound: the %s server did not come up: %s" % (args.kind, failure),
              file=sys.stderr)
        return 1
    except Ended:
        return 0
    finally:
        server.close()


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m harness")
    sub = parser.add_subparsers(dest="what", required=True)
    p = sub.add_parser("run", help="run COMMAND on a private display and/or sound server")
    p.add_argument("--display", action="store_true", help="a private Xvfb")
    p.add_argument("--tray", action="store_true", help="an XEmbed tray host (trayer)")
    p.add_argument("--wm", choices=["openbox"], help="a window manager")
    p.add_argument("--dbus", action="store_true", help="a private D-Bus session")
    p.add_argument("--sound", choices=["pulse", "pipewire"], help="a private sound server")
    p.add_argument("--keep-alive", action="store_true",
                   help="a silent stream into the sound server's sink")
    p.add_argument("--timeout", type=float, default=None,
                   help="seconds COMMAND may run; then it is stopped and the status is 124")
    p.add_argument("command", nargs=argparse.REMAINDER)
    s = sub.add_parser("serve-sound", help="a sound server until standard input closes")
    s.add_argument("kind", choices=["pulse", "pipewire"])
    s.add_argument("--keep-alive", action="store_true",
                   help="a silent stream into the sink, so that its monitor delivers")
    s.add_argument("--timeout", type=float, default=60,
                   help="seconds the server may take to come up")
    args = parser.parse_args(argv)
    _catch_signals()
    return run(args) if args.what == "run" else serve_sound(args)


if __name__ == "__main__":
    sys.exit(main())
