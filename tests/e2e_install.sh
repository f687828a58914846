#!/bin/bash
# The installed program: `cmake --install` into a prefix with a space in its name, the desktop
# entry valid, the icons at their sizes; the launcher running the program in the user's own
# working folder with links to the installed sounds and readme, options.qv written there when the
# main window is closed and read back by the next start, also after the prefix was moved; a
# user's own sounds folder left alone; no HOME and no XDG_DATA_HOME refused with a message.
# Usage: e2e_install.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")

for tool in Xvfb xdotool trayer; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

fail() {
    echo "FAIL: $*" >&2
    if [[ -s ${work:-}/program.log ]]; then
        echo "--- program output" >&2
        cat "$work/program.log" >&2
    fi
    exit 1
}

[[ -x $build/program/quorvale ]] ||
    fail "$build/program/quorvale is missing: build it first (cmake --build $build --target quorvale)"
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate (desktop-file-utils) is missing"
# Debian's python3, where python3-xlib puts its module, whatever python3 comes first on PATH.
python=/usr/bin/python3
"$python" -c 'import Xlib' 2>/dev/null || fail "python3-xlib is missing: it sends the window's close request"

work=$(mktemp -d)
pids=()
cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Polls a command every 0.1 s for at most the given number of seconds.
wait_until() {
    local seconds=$1
    shift
    local tries=$((seconds * 10))
    until "$@"; do
        ((tries-- > 0)) || return 1
        sleep 0.1
    done
}

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[[ -n $libdir ]] || fail "no CMAKE_INSTALL_LIBDIR in $build/CMakeCache.txt"

# --- The installed files
prefix="$work/first prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install failed: $(cat "$work/install.log")"
folder="$prefix/$libdir/quorvale"
[[ -x $folder/quorvale && ! -L $folder/quorvale ]] || fail "no program in $folder"
for file in sounds/click.wav sounds/tick.wav sounds/short.wav sounds/long.wav sounds/loop.wav \
    Readme.htm; do
    cmp -s "$build/program/$file" "$folder/$file" || fail "$folder/$file differs from the build's"
done
[[ ! -e $folder/options.qv ]] || fail "an options.qv was installed"
launcher="$prefix/bin/quorvale"
[[ -x $launcher ]] || fail "no launcher $launcher"
desktop_file="$prefix/share/applications/quorvale.desktop"
[[ -f $desktop_file ]] || fail "no desktop entry $desktop_file"
desktop-file-validate "$desktop_file" || fail "the desktop entry is not valid"
grep -qx 'Exec=quorvale' "$desktop_file" || fail "the desktop entry does not start the launcher"

# Width and height from a PNG's header.
png_size() {
    local w h
    read -r w h < <(od -An -tu4 --endian=big -j16 -N8 "$1")
    echo "${w}x$h"
}
for size in 16 32 48 256; do
    icon="$prefix/share/icons/hicolor/${size}x$size/apps/quorvale.png"
    [[ -f $icon ]] || fail "no icon $icon"
    [[ $(png_size "$icon") == "${size}x$size" ]] || fail "$icon is $(png_size "$icon")"
done
echo "installed: $folder, $launcher, the desktop entry and 4 icons"

# --- No place for the working folder
status=0
env -u HOME -u XDG_DATA_HOME "$launcher" >"$work/nohome.log" 2>&1 || status=$?
[[ $status != 0 ]] || fail "the launcher started without HOME and XDG_DATA_HOME"
grep -q 'HOME' "$work/nohome.log" || fail "no clear message without HOME: $(cat "$work/nohome.log")"
echo "without HOME and XDG_DATA_HOME: status $status, \"$(head -n1 "$work/nohome.log")\""

# --- A display with a notification area
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=("$!")
wait_until 10 test -s "$work/display" || fail "Xvfb did not start"
DISPLAY=:$(head -n1 "$work/display")
export DISPLAY
trayer --edge top --align right --widthtype request --height 32 --transparent false \
    >"$work/trayer.log" 2>&1 &
pids+=("$!")
wait_until 10 xdotool search --onlyvisible --class '^trayer$' >/dev/null || fail "trayer did not start"

mkdir -m 700 "$work/run"
home="$work/home dir"
mkdir "$home" "$work/cwd"

# Starts the launcher from an unrelated current directory; extra arguments are NAME=VALUE
# settings of the environment. Sets program_pid and main.
start() {
    local launcher=$1
    shift
    : >"$work/program.log"
    (
        cd "$work/cwd"
        exec env -u WAYLAND_DISPLAY -u PULSE_SERVER -u XDG_DATA_HOME QT_QPA_PLATFORM=xcb \
            XDG_RUNTIME_DIR="$work/run" HOME="$home" "$@" "$launcher" >"$work/program.log" 2>&1
    ) &
    program_pid=$!
    pids+=("$program_pid")
    main=$(timeout 15 xdotool search --sync --onlyvisible --name '^Quorvale$' | head -n1) ||
        fail "no main window"
}

# What a window manager sends when the user closes a window: WM_DELETE_WINDOW of WM_PROTOCOLS.
request_close() {
    "$python" - "$1" <<'EOF'
import sys
from Xlib import X, display, protocol

d = display.Display()
window = d.create_resource_object("window", int(sys.argv[1]))
wm_protocols = d.intern_atom("WM_PROTOCOLS")
delete = d.intern_atom("WM_DELETE_WINDOW")
if delete not in (window.get_wm_protocols() or []):
    sys.exit("the window does not take WM_DELETE_WINDOW")
event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                     data=(32, [delete, X.CurrentTime, 0, 0, 0]))
window.send_event(event, event_mask=X.NoEventMask)
d.flush()
EOF
}

program_ended() {
    local state
    state=$(ps -o stat= -p "$program_pid") || return 0
    [[ $state == Z* ]]
}

# Closes the main window and waits for the program's orderly end.
close_program() {
    request_close "$main" || fail "could not send the close request"
    wait_until 15 program_ended || fail "the program did not end when its main window was closed"
    local status=0
    wait "$program_pid" || status=$?
    [[ $status == 0 ]] || fail "the program ended with status $status"
}

position() { xwininfo -id "$main" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    END {print x "," y}'; }
position_is() { [[ $(position) == "$1" ]]; }

# The program's current directory and the binary it runs.
check_process() { # working_folder program_folder
    [[ $(readlink "/proc/$program_pid/cwd") == "$1" ]] ||
        fail "the program runs in $(readlink "/proc/$program_pid/cwd"), not in $1"
    [[ $(readlink "/proc/$program_pid/exe") == "$2/quorvale" ]] ||
        fail "the program is $(readlink "/proc/$program_pid/exe"), not $2/quorvale"
}

check_link() { # working_folder name program_folder
    [[ -L $1/$2 ]] || fail "$1/$2 is not a link"
    [[ $(readlink "$1/$2") == "$3/$2" ]] || fail "$1/$2 leads to $(readlink "$1/$2"), not $3/$2"
    [[ -e $1/$2 ]] || fail "$1/$2 leads nowhere"
}

check_options() { # working_folder
    [[ -f $1/options.qv ]] || fail "no options.qv in $1"
    local size
    size=$(stat -c %s "$1/options.qv")
    [[ $size == 372 ]] || fail "$1/options.qv has $size bytes, not 372"
}

# --- First start: the working folder under HOME, made and linked
working="$home/.local/share/quorvale"
start "$launcher"
[[ -d $working && ! -L $working ]] || fail "no working folder $working"
[[ $(stat -c %a "$working") == 700 ]] || fail "the working folder has mode $(stat -c %a "$working")"
check_process "$working" "$folder"
check_link "$working" sounds "$folder"
check_link "$working" Readme.htm "$folder"
[[ ! -e $working/options.qv ]] || fail "options.qv exists before the first close"
position_is 0,0 || fail "the first start put the window at $(position), not at the top left"
xdotool windowmove "$main" 210 130
wait_until 5 position_is 210,130 || fail "the window did not move to 210,130"
close_program
check_options "$working"
echo "first start: ran in $working, options.qv written on close"

# --- The prefix moved: the next start reuses the folder and its options, links made anew
moved="$work/moved prefix"
mv "$prefix" "$moved"
folder="$moved/$libdir/quorvale"
start "$moved/bin/quorvale"
check_process "$working" "$folder"
check_link "$working" sounds "$folder"
check_link "$working" Readme.htm "$folder"
wait_until 5 position_is 210,130 || fail "the second start put the window at $(position), not at 210,130"
close_program
check_options "$working"
echo "second start from the moved prefix: same folder, window back at 210,130"

# --- A user's own sounds folder under XDG_DATA_HOME stays as it is
data="$work/data home"
own="$data/quorvale"
mkdir -p "$own/sounds"
cp "$build/program/sounds/tick.wav" "$own/sounds/long.wav"
before=$(cd "$own/sounds" && find . -printf '%p %y %s\n' | sort && sha256sum long.wav)
start "$moved/bin/quorvale" XDG_DATA_HOME="$data"
check_process "$own" "$folder"
[[ -d $own/sounds && ! -L $own/sounds ]] || fail "the user's own sounds folder was replaced"
after=$(cd "$own/sounds" && find . -printf '%p %y %s\n' | sort && sha256sum long.wav)
[[ $after == "$before" ]] || fail "the user's own sounds folder changed: $after"
check_link "$own" Readme.htm "$folder"
close_program
check_options "$own"
echo "PASS: installed program ran in the user's folder; the user's own sounds folder stayed"
