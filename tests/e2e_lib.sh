# Shared harness of the end-to-end tests, sourced by them: an X server on a free display, a
# notification area, a headless sound server with a recorder, the program started in a folder of
# its own with a private home, its main window, its close request, and a watch for windows it
# maps (an error box is a new top-level window).
#
# After `e2e_init` these globals hold the state:
#   work         a temporary folder, removed at exit
#   DISPLAY      set by start_xvfb; screen_width, screen_height
#   trayer_pid   panel    set by start_trayer
#   pulse_server          set by start_pulse: a PULSE_SERVER value for the program
#   program_pid  main     set by start_program: the process and its main window
#   main_windows          every main window start_program has seen
#   program_log           where start_program sends the program's output
#   program_wrapper       an array of words put before the program's command (empty by default)
# Window ids are decimal, as xdotool writes them.
# Every process started here is stopped by its PID at exit; `fail` ends the (sub)shell.
# shellcheck disable=SC2034 # the globals are read by the scripts that source this file

# Debian's python3, where python3-xlib puts its module, whatever python3 comes first on PATH.
e2e_python=/usr/bin/python3

# Small X clients: the tray selection's owner, the close request, the top-level windows, the
# program's main window and a watch that reports every top-level window as it is mapped.
e2e_x11_py='
import sys, time
from Xlib import X, display, error, protocol

d = display.Display()
root = d.screen().root
atom = d.intern_atom

def prop(w, name, kind=X.AnyPropertyType):
    try:
        p = w.get_full_property(atom(name), kind)
    except error.XError:
        return None
    return p.value if p else None

def name_of(w):
    v = prop(w, "_NET_WM_NAME") or prop(w, "WM_NAME")
    if v is None:
        return ""
    return v.decode("utf-8", "replace") if isinstance(v, bytes) else str(v)

def pid_of(w):
    v = prop(w, "_NET_WM_PID")
    return int(v[0]) if v is not None and len(v) else 0

def kind_of(w):
    v = prop(w, "_NET_WM_WINDOW_TYPE")
    if v is None or not len(v):
        return "-"
    n = d.get_atom_name(v[0])
    return n.replace("_NET_WM_WINDOW_TYPE_", "").lower()

def describe(w, override):
    try:
        g = w.get_geometry()
        t = w.translate_coords(root, 0, 0)
        geo = "%dx%d+%d+%d" % (g.width, g.height, -t.x, -t.y)
    except error.XError:
        geo = "gone"
    return "%d %s pid=%d override=%d type=%s name=%s" % (
        w.id, geo, pid_of(w), override, kind_of(w), name_of(w))

def viewable():
    for w in root.query_tree().children:
        try:
            a = w.get_attributes()
        except error.XError:
            continue
        if a.map_state == X.IsViewable:
            yield w, a.override_redirect

cmd = sys.argv[1]
if cmd == "tray-owner":
    owner = d.get_selection_owner(atom("_NET_SYSTEM_TRAY_S%d" % d.get_default_screen()))
    if owner == X.NONE:
        sys.exit(1)
    print(owner.id)
elif cmd == "close":
    w = d.create_resource_object("window", int(sys.argv[2], 0))
    wm_protocols, delete = atom("WM_PROTOCOLS"), atom("WM_DELETE_WINDOW")
    if delete not in (w.get_wm_protocols() or []):
        sys.exit("the window does not take WM_DELETE_WINDOW")
    ev = protocol.event.ClientMessage(window=w, client_type=wm_protocols,
                                      data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    w.send_event(ev, event_mask=X.NoEventMask)
    d.flush()
elif cmd == "toplevels":
    for w, override in viewable():
        print(describe(w, override))
elif cmd == "viewable":
    w = d.create_resource_object("window", int(sys.argv[2], 0))
    try:
        sys.exit(0 if w.get_attributes().map_state == X.IsViewable else 1)
    except error.XError:
        sys.exit(1)
elif cmd == "main":
    # A normal window of the process titled as the application; boxes are dialogs.
    pid, deadline = int(sys.argv[2]), time.monotonic() + float(sys.argv[3])
    while time.monotonic() < deadline:
        for w, override in viewable():
            if not override and pid_of(w) == pid and name_of(w) == "Quorvale" \
                    and kind_of(w) in ("normal", "-"):
                print(w.id)
                sys.exit(0)
        time.sleep(0.05)
    sys.exit(1)
elif cmd == "watch":
    # One line per window mapped on the root, or given to the root, until killed.
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    d.sync()
    print("ready", flush=True)
    while True:
        ev = d.next_event()
        if ev.type == X.MapNotify and ev.event == root:
            print("map " + describe(ev.window, ev.override), flush=True)
        elif ev.type == X.ReparentNotify and ev.parent == root:
            print("reparent " + describe(ev.window, ev.override), flush=True)
'

x11() { "$e2e_python" -c "$e2e_x11_py" "$@"; }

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

# Exits 77, the skip code, when a tool is missing.
require_tools() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "SKIP: $tool is not installed"
            exit 77
        fi
    done
}

# Prints what helps to see why, and ends the shell with status 1.
fail() {
    echo "FAIL: ${case_name:+[$case_name] }$*" >&2
    if [[ -n ${DISPLAY:-} ]]; then
        echo "--- top-level windows" >&2
        x11 toplevels >&2 2>/dev/null || true
    fi
    if [[ -s ${program_log:-} ]]; then
        echo "--- program output" >&2
        cat "$program_log" >&2
    fi
    exit 1
}

# --- Processes, stopped by PID at exit

e2e_pids=()
e2e_exit_hooks=()
track() { e2e_pids+=("$1"); }
untrack() {
    local i
    for i in "${!e2e_pids[@]}"; do
        [[ ${e2e_pids[i]} != "$1" ]] || unset 'e2e_pids[i]'
    done
}
# Runs a command at exit, before the processes are stopped.
at_exit() { e2e_exit_hooks+=("$*"); }

# Ended, whether or not it has been reaped yet.
ended() {
    local state
    state=$(ps -o stat= -p "$1") || return 0
    [[ $state == Z* ]]
}

# TERM, then KILL if it has not ended within 3 s; reaps it.
stop_pid() {
    kill "$1" 2>/dev/null || true
    wait_until 3 ended "$1" || kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    untrack "$1"
}

# Runs the exit hooks and stops every tracked process, newest first.
stop_all() {
    local hook i
    for hook in "${e2e_exit_hooks[@]}"; do
        eval "$hook" || true
    done
    local pids=("${e2e_pids[@]}")
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        stop_pid "${pids[i]}"
    done
    e2e_pids=() e2e_exit_hooks=()
}

e2e_cleanup() {
    stop_all
    [[ -z ${work:-} ]] || rm -rf "$work"
}

# A temporary folder, a private runtime folder and home; the clean-up at exit.
e2e_init() {
    "$e2e_python" -c 'import Xlib' 2>/dev/null ||
        fail "python3-xlib is missing: the tests talk to the X server through it"
    work=$(mktemp -d)
    trap e2e_cleanup EXIT
    mkdir -m 700 "$work/run"
    mkdir "$work/home"
    program_log=$work/program.log
    program_wrapper=()
    main_windows=()
}

# --- X server, notification area, sound server

# An X server on a free display, ready once it has written the display number.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    track $!
    wait_until 10 test -s "$work/display" || fail "Xvfb did not start"
    DISPLAY=:$(head -n1 "$work/display")
    export DISPLAY
    read -r screen_width screen_height < <(xdpyinfo | awk '/dimensions:/ {
        split($2, d, "x"); print d[1], d[2]}')
}

# trayer, ready once it owns the tray selection and its panel is shown.
start_trayer() {
    trayer --edge top --align right --widthtype request --height 32 --transparent false \
        >>"$work/trayer.log" 2>&1 &
    trayer_pid=$!
    track "$trayer_pid"
    wait_until 10 tray_owned || fail "trayer did not take the tray selection"
    wait_until 10 find_panel || fail "trayer shows no panel"
}
tray_owned() { x11 tray-owner >/dev/null; }
find_panel() {
    panel=$(xdotool search --onlyvisible --classname '^panel$' | head -n1)
    [[ -n $panel ]]
}

# The icon of a program, by its window class, embedded in the panel, as "id x y width height"
# on the screen.
tray_icon() { # class
    local class=$1
    xwininfo -tree -id "$panel" | awk -v class="\"$class\"" 'index($0, class) {
        split($0, a, /\)  /); split(a[2], g, /[ x+]+/); print $1, g[5], g[6], g[1], g[2]; found=1 }
        END {exit !found}'
}

# A PulseAudio of our own with a null sink, kept busy by a silent stream so that its monitor
# delivers from the first moment; programs reach it through $pulse_server.
start_pulse() {
    local dir=$work/pulse
    mkdir -m 700 "$dir" "$dir/run" "$dir/home"
    pulse_server=unix:$dir/native
    env -u PULSE_SERVER HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" \
        pulseaudio --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=no -n \
        --load="module-null-sink sink_name=nullsink rate=44100 channels=2" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
        >"$work/pulse.log" 2>&1 &
    track $!
    wait_until 10 pulse_ctl info || fail "pulseaudio did not come up: $(cat "$work/pulse.log")"
    pulse_ctl set-default-sink nullsink || fail "no null sink"
    PULSE_SERVER=$pulse_server pacat --playback --raw --format=s16le --rate=44100 --channels=2 \
        --latency-msec=10 -d nullsink /dev/zero &
    track $!
}
pulse_ctl() { PULSE_SERVER=$pulse_server pactl "$@" >/dev/null 2>&1; }

# Records what the sink plays (s16le, 44100 Hz, 2 channels) into a file until capture_stop.
capture_start() {
    capture_file=$1
    PULSE_SERVER=$pulse_server parec -d nullsink.monitor --raw --format=s16le --rate=44100 \
        --channels=2 --latency-msec=5 >"$capture_file" &
    capture_pid=$!
    track "$capture_pid"
    wait_until 5 test -s "$capture_file" || fail "the recorder delivers nothing"
}
capture_stop() {
    kill -INT "$capture_pid" 2>/dev/null || true
    stop_pid "$capture_pid"
}

# The sounds in a recording, one "start end" line (seconds) each: runs of 10 ms blocks whose peak
# is above -30 dBFS, gaps under 60 ms bridged.
sound_bursts() {
    "$e2e_python" - "$1" <<'EOF'
import array, sys
data = array.array("h")
with open(sys.argv[1], "rb") as f:
    raw = f.read()
data.frombytes(raw[: len(raw) // 4 * 4])
block = 441 * 2
loud = [max(map(abs, data[i:i + block]), default=0) > 1000 for i in range(0, len(data), block)]
bursts = []
for n, on in enumerate(loud):
    if on:
        if bursts and n - bursts[-1][1] <= 6:
            bursts[-1][1] = n + 1
        else:
            bursts.append([n, n + 1])
for start, end in bursts:
    print("%.2f %.2f" % (start / 100, end / 100))
EOF
}

# --- The program

# Starts a program in a folder with a private home and runtime folder, the xcb platform, no
# sound server and no desktop; extra NAME=VALUE arguments change the environment. Waits for its
# main window. Sets program_pid, main, and startup_ms (launch to main window shown).
start_program() {
    local cwd=$1 program=$2
    shift 2
    : >"$program_log"
    local started
    started=$(date +%s%N)
    (
        cd "$cwd" || exit 1
        exec "${program_wrapper[@]}" env -u WAYLAND_DISPLAY -u PULSE_SERVER -u XDG_DATA_HOME \
            -u XDG_CONFIG_HOME -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION \
            -u GNOME_DESKTOP_SESSION_ID -u DESKTOP_LAUNCH -u SESSION_MANAGER \
            QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/run" HOME="$work/home" "$@" \
            "$program" >"$program_log" 2>&1
    ) &
    program_pid=$!
    track "$program_pid"
    main=$(x11 main "$program_pid" 15) || fail "no main window"
    main_windows+=("$main")
    startup_ms=$((($(date +%s%N) - started) / 1000000))
}

request_close() { x11 close "$1"; }
window_gone() { ! x11 viewable "$1"; }
program_ended() { ended "$program_pid"; }

# Reaps the ended program; its exit status is in program_status.
reap_program() {
    program_status=0
    # Quietly: the shell would report a program ended by a signal.
    wait "$program_pid" 2>/dev/null || program_status=$?
    untrack "$program_pid"
}

# Closes the main window as a window manager would and waits for the program's orderly end.
close_program() {
    request_close "$main" || fail "could not send the close request"
    wait_until 15 program_ended || fail "the program did not end when its main window was closed"
    reap_program
    [[ $program_status == 0 ]] || fail "the program ended with status $program_status"
}

# "x y width height" of a window, on the screen.
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
        /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}
position() { geometry "$1" | awk '{print $1 "," $2}'; }
position_is() { [[ $(position "$main") == "$1" ]]; }

# Types the minutes and the seconds into the main window's fields and leaves the caret in the
# minutes field, so that only the countdown changes the seconds field.
type_time() {
    xdotool windowfocus --sync "$main"
    xdotool mousemove --window "$main" 10 12 click 1 key ctrl+a type "$1"
    xdotool mousemove --window "$main" 58 12 click 1 key ctrl+a type "$2"
    xdotool mousemove --window "$main" 10 12 click 1
}
click_start() { xdotool mousemove --window "$main" 20 32 click 1; }

# A part of a window as a picture, and whether two pictures differ.
snap() { import -window "$1" -crop "$4x$5+$2+$3" +repage "$6"; } # window x y width height file
differ() { [[ $(compare -metric AE "$1" "$2" null: 2>&1) != 0 ]]; }
seconds_field() { snap "$main" 48 5 40 14 "$1"; }
# The Pause button: enabled only while a countdown runs.
pause_button() { snap "$main" 48 24 41 17 "$1"; }
# Whether the seconds field or the Pause button now looks other than in a picture taken before.
seconds_differ() { seconds_field "$work/now.png" && differ "$1" "$work/now.png"; }
pause_differs() { pause_button "$work/now.png" && differ "$1" "$work/now.png"; }
pause_like() { pause_button "$work/now.png" && ! differ "$1" "$work/now.png"; }

# --- Windows that appear

# Starts logging every window mapped as a child of the root window (an error box, a dialog),
# and every window handed to the root, into a file; ready when the watch listens.
watch_windows() {
    watch_log=$1
    : >"$watch_log"
    x11 watch >>"$watch_log" 2>&1 &
    watch_pid=$!
    track "$watch_pid"
    wait_until 5 grep -q '^ready' "$watch_log" || fail "the window watch did not start"
}

# The windows other than the main windows that the watch saw mapped, or handed to the root, and
# that are not menus or tooltips (those bypass the window manager), less those matching an
# extended regular expression.
new_windows() { # [allowed]
    local allowed=${1:-^$} mains
    mains=$(IFS='|' && echo "${main_windows[*]}")
    grep -E '^(map|reparent) ' "$watch_log" | grep -Ev -e "^map ($mains) " -e ' override=1 ' |
        grep -Ev -e "$allowed" || true
}
windows_seen() { [[ -n $(new_windows "${1:-}") ]]; }

# The last window the watch saw mapped whose line matches an extended regular expression.
last_mapped() { grep -E "^map .*$1" "$watch_log" | tail -n1 | awk '{print $2}' | grep .; }
