#!/bin/sh
# The benchmark (bench/run.py, on the test harness): bench/run.sh [--quick] [options]; --help
# lists them. Debian's interpreter: it sees python3-xlib and python3-psutil.
exec /usr/bin/python3 "$(dirname "$0")/run.py" "$@"
