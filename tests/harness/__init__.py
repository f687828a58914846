"""Quorvale's test harness: private X servers, tray hosts, window managers, D-Bus sessions and
sound servers started and stopped by process id, the program's windows, its options record and
the cost of a process. Run with /usr/bin/python3 and PYTHONPATH=<repo>/tests."""
