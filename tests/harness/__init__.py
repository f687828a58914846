"""Quorvale's test harness: private X servers, tray hosts, window managers, D-Bus sessions and
sound servers started and stopped by process id, the program's windows, its options record and
the cost of a process. Run with /usr/bin/python3 and PYTHONPATH=<repo>/tests.

One vocabulary for the life of what it starts (Desktop, the Wayland sessions, SoundServer,
Program, a capture, a window watch): start() begins it; stop(), where it has one, ends its
processes, and start() may begin them again; close() ends it and removes its folder and connections, and is what
leaving a with block does. close(window) and Program.close_window() close a window as its close
box does."""
