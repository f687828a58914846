#!/bin/sh
# The benchmark (bench/run.py, on the test harness): bench/run.sh [--quick] [options]; --help
# lists them. Debian's interpreter: it sees python3-xlib and python3-psutil. It runs with only
# the declared packages' programs on PATH, as the tests do.
set -e
PATH=$("$(dirname "$0")/../dev.sh" declared-path base build test bench)
export PATH
exec /usr/bin/python3 "$(dirname "$0")/run.py" "$@"
