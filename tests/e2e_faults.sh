#!/bin/bash
# The program under faults of its surroundings, on a real X server with a notification area and
# a sound server of our own: missing or broken sounds, no sound server, no readme, a folder or an
# options file it cannot write, options files of the wrong kind or size, a kill during a
# countdown, the notification area going away. Each case runs the program in a folder of its own
# and checks that it goes on or ends as it should, shows no error box, and keeps what it saved.
# A first case that must show an error box proves that the box watch sees one.
# Usage: e2e_faults.sh PROGRAM [SCREENSHOT_DIR]
# With SCREENSHOT_DIR, the error box of the first case is written there as error-box.png.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

program=$(realpath "$1")
shots=${2:-}
[[ -z $shots ]] || mkdir -p "$shots"
program_folder=$(dirname "$program")
# Qt names the program's X windows' class after the executable.
class=$(basename "$program")

require_tools Xvfb trayer xdotool
for tool in xwininfo xdpyinfo import compare pulseaudio pactl pacat parec; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing" >&2; exit 1; }
done

e2e_init
start_xvfb
start_trayer
start_pulse

# --- Helpers of the cases

# A fresh current directory for the program: with the program's sounds unless told otherwise.
new_cwd() { # [no-sounds]
    cwd=$case_dir/cwd
    mkdir "$cwd"
    [[ ${1:-} == no-sounds ]] || cp -r "$program_folder/sounds" "$cwd/"
    cwd=$(realpath "$cwd")
}

# An options record: left top russian, with Always on top and the long alarm, no texts.
options_record() {
    "$e2e_python" - "$@" <<'EOF'
import struct, sys
left, top, russian = map(int, sys.argv[1:4])
sys.stdout.buffer.write(struct.pack("<iiBBhBBBB100s256s", left, top, 0, 0, 2, 0, 1, russian, 0,
                                    b"", b""))
EOF
}

# Checks that a file is one well-formed record with the given position; prints its fields.
check_record() { # file left top
    "$e2e_python" - "$@" <<'EOF' || fail "$1 is not a valid record at $2,$3"
import struct, sys
data = open(sys.argv[1], "rb").read()
if len(data) != 372:
    sys.exit("%d bytes, not 372" % len(data))
f = struct.unpack("<iiBBhBBBB100s256s", data)
print("    record: position %d,%d ticks=%d bar=%d sound=%d repeat=%d top=%d russian=%d message=%d"
      % f[:9])
if (f[0], f[1]) != (int(sys.argv[2]), int(sys.argv[3])):
    sys.exit("position %d,%d" % f[:2])
if any(v not in (0, 1) for v in f[2:4] + f[5:9]) or not 0 <= f[4] <= 4:
    sys.exit("a flag or the sound kind is out of range")
if b"\0" not in f[9] or b"\0" not in f[10]:
    sys.exit("a text has no terminating zero")
EOF
}

# What a folder holds, names, kinds, sizes, modes, times and contents, to see that nothing
# changed in it.
folder_state() {
    (cd "$1" && find . -printf '%p %y %s %m %T@\n' | sort &&
        find . -type f -exec sha256sum {} + | sort -k2)
}

# No error box nor any other new window since the program started, the last action included:
# the watch has logged every window mapped. A box comes from inside the handler, so one second
# after the last action is ample; this second observes, it does not wait for anything.
expect_no_box() { # [allowed windows, as an extended regular expression]
    sleep 1
    local extra
    extra=$(new_windows "${1:-}")
    [[ -z $extra ]] || fail "a window appeared: $extra"
}

# The second sound of the recording (the first is the click), once it has ended, 0.5 s of
# silence recorded after it, as "gap length" in seconds: from the start of the first sound to
# the start of the second, and the second's length.
alarm_after_click() {
    local bursts seconds
    bursts=$(sound_bursts "$capture_file")
    # 44100 frames of 4 bytes a second.
    seconds=$(stat -c %s "$capture_file" | awk '{print $1 / 176400}')
    awk -v recorded="$seconds" 'NR == 1 {first = $1}
        NR == 2 {found = recorded >= $2 + 0.5; if (found) printf "%.2f %.2f\n", $1 - first, $2 - $1}
        END {exit !found}' <<<"$bursts"
}

# A countdown of 0:1 started with a click, recorded: the seconds field reaches 0, the alarm
# sounds after the click's sound, and the program is idle again. Sets alarm_gap and
# alarm_length (seconds).
countdown_with_sound() {
    type_time 0 1
    seconds_field "$case_dir/one.png"
    pause_button "$case_dir/idle.png"
    capture_start "$case_dir/sound.raw"
    click_start
    xdotool mousemove 600 500
    wait_until 3 seconds_differ "$case_dir/one.png" || fail "the countdown did not count"
    wait_until 5 alarm_after_click >"$case_dir/alarm" || {
        echo "    sounds recorded: $(sound_bursts "$capture_file" | tr '\n' ';')"
        fail "no alarm sound after the click"
    }
    capture_stop
    wait_until 3 pause_like "$case_dir/idle.png" ||
        fail "the program did not return to idle after the countdown"
    read -r alarm_gap alarm_length <"$case_dir/alarm"
    echo "    alarm ${alarm_gap} s after the click's sound, ${alarm_length} s long"
}

# The alarm is the built-in sound (0.45 s), a second after the click: the tick that ends a 0:1
# countdown. A loaded machine delays the tick (the countdown counts timer events, not time), so
# only the lower bound is tight.
check_builtin_alarm() {
    awk -v g="$alarm_gap" -v l="$alarm_length" 'BEGIN {exit !(g >= 0.8 && g <= 3.0 && l >= 0.2 && l <= 0.8)}' ||
        fail "the alarm is not the built-in sound (0.45 s) a second after the click"
}

# What the program wrote to its output, on one line.
report_output() {
    if grep -q . "$program_log"; then
        echo "    program output: $(tr '\n' ' ' <"$program_log")"
    fi
}

# --- The cases

# Must show a box: a seconds field that is not a number, and Start.
case_error_box_is_seen() {
    new_cwd
    watch_windows "$case_dir/windows.log"
    start_program "$cwd" "$program" PULSE_SERVER="$pulse_server"
    type_time 0 abc
    click_start
    wait_until 5 windows_seen || fail "no error box appeared"
    local line box
    line=$(new_windows | head -n1)
    box=$(awk '{print $2}' <<<"$line")
    echo "    seen: $line"
    [[ $line == *" pid=$program_pid "*" type=dialog name=Quorvale" ]] ||
        fail "the new window is not the program's error box"
    # The box's text is drawn, not published: a picture of it is all there is to read.
    if [[ -n $shots ]]; then
        import -window "$box" "$shots/error-box.png"
        echo "    picture of the box: $shots/error-box.png"
    fi
    request_close "$box"
    wait_until 5 window_gone "$box" || fail "the error box did not close"
    close_program
    check_record "$cwd/options.qv" 0 0
}

case_no_sounds_folder() {
    new_cwd no-sounds
    watch_windows "$case_dir/windows.log"
    start_program "$cwd" "$program" PULSE_SERVER="$pulse_server"
    countdown_with_sound
    check_builtin_alarm
    expect_no_box
    close_program
    check_record "$cwd/options.qv" 0 0
}

case_sound_file_not_audio() {
    new_cwd
    echo "This is not a sound, only some text in a file named long.wav." >"$cwd/sounds/long.wav"
    watch_windows "$case_dir/windows.log"
    start_program "$cwd" "$program" PULSE_SERVER="$pulse_server"
    countdown_with_sound
    check_builtin_alarm
    expect_no_box
    close_program
    check_record "$cwd/options.qv" 0 0
}

case_no_sound_server() {
    new_cwd
    watch_windows "$case_dir/windows.log"
    start_program "$cwd" "$program" PULSE_SERVER="unix:$case_dir/no-server/native"
    echo "    main window shown ${startup_ms} ms after the start"
    ((startup_ms < 5000)) || fail "the start took ${startup_ms} ms"
    type_time 0 2
    seconds_field "$case_dir/two.png"
    pause_button "$case_dir/idle.png"
    local clicked handled
    clicked=$(date +%s%N)
    click_start
    wait_until 2 pause_differs "$case_dir/idle.png" || fail "the Start click was not handled within 2 s"
    handled=$((($(date +%s%N) - clicked) / 1000000))
    echo "    Start click handled within ${handled} ms"
    wait_until 3 seconds_differ "$case_dir/two.png" || fail "the countdown did not count"
    wait_until 4 pause_like "$case_dir/idle.png" || fail "the countdown did not end"
    echo "    counted down to the end"
    expect_no_box
    close_program
    check_record "$cwd/options.qv" 0 0
    report_output
}

# Opens the About window from the options menu and clicks View Readme; a stand-in for xdg-open
# records what it is given in xdg-open.log. Sets about.
open_readme() {
    mkdir "$case_dir/bin"
    printf '#!/bin/sh\necho "$@" >>"%s"\n' "$case_dir/xdg-open.log" >"$case_dir/bin/xdg-open"
    chmod +x "$case_dir/bin/xdg-open"
    watch_windows "$case_dir/windows.log"
    start_program "$cwd" "$program" PATH="$case_dir/bin:$PATH"
    # A right click on the window's background; About is the menu's last item.
    xdotool mousemove --window "$main" 44 32 click 3
    local popup=' override=1 type=(normal|popup_menu|_kdeoverride) '
    wait_until 5 last_mapped "$popup" >/dev/null || fail "no options menu on a right click"
    local menu
    menu=$(last_mapped "$popup")
    local x y width height
    read -r x y width height < <(geometry "$menu")
    xdotool mousemove $((x + width / 2)) $((y + height - 10)) click 1
    wait_until 5 last_mapped ' name=About Quorvale$' >/dev/null || fail "no About window"
    about=$(last_mapped ' name=About Quorvale$')
    xdotool mousemove --window "$about" 40 206 click 1
    xdotool mousemove 600 500
}

case_readme_handed_over() {
    new_cwd
    cp "$program_folder/Readme.htm" "$cwd/"
    open_readme
    wait_until 5 test -s "$case_dir/xdg-open.log" || fail "the readme was not handed to xdg-open"
    local given
    given=$(cat "$case_dir/xdg-open.log")
    echo "    xdg-open was given: $given"
    [[ $given == "file://$cwd/Readme.htm" ]] || fail "xdg-open was not given file://$cwd/Readme.htm"
    expect_no_box ' name=About Quorvale$'
    x11 viewable "$about" || fail "the About window went away"
    close_program
    check_record "$cwd/options.qv" 0 0
}

case_no_readme() {
    new_cwd
    open_readme
    local given=''
    if wait_until 3 test -s "$case_dir/xdg-open.log"; then
        given=$(cat "$case_dir/xdg-open.log")
        echo "    handed over all the same: xdg-open was given $given"
        [[ $given == "file://$cwd/Readme.htm" ]] || fail "xdg-open was given $given"
    else
        echo "    not handed over: xdg-open was not called"
    fi
    expect_no_box ' name=About Quorvale$'
    x11 viewable "$about" || fail "the About window went away"
    request_close "$about"
    wait_until 5 window_gone "$about" || fail "the About window did not close"
    ! program_ended || fail "the program ended with the About window"
    close_program
    check_record "$cwd/options.qv" 0 0
}

# How to give the program, run as root, a current directory it cannot create a file in: a
# read-only bind mount over it in a mount namespace of its own, else the immutable attribute,
# else the program as nobody in a folder of root's. Sets readonly_method, program_wrapper and
# unwritable_env (settings of the program's environment).
make_cwd_unwritable() {
    unwritable_env=()
    local probe=$case_dir/probe
    mkdir "$probe"
    # shellcheck disable=SC2016 # expanded by the inner shell
    local bind=(unshare --mount --propagation private -- sh -c
        'mount --bind -o ro "$0" "$0" && cd "$0" && exec "$@"')
    if "${bind[@]}" "$probe" sh -c '! touch probe 2>/dev/null' 2>/dev/null && [[ ! -e $probe/probe ]]; then
        readonly_method="read-only bind mount in a private mount namespace"
        program_wrapper=("${bind[@]}" "$cwd")
    elif chattr +i "$cwd" 2>/dev/null; then
        at_exit chattr -i "$cwd"
        readonly_method="immutable attribute (chattr +i)"
    elif command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
        readonly_method="run as nobody in a folder of root's, mode 0755"
        chmod 0755 "$cwd"
        chmod 0711 "$work"
        mkdir -m 700 "$case_dir/run"
        mkdir "$case_dir/home"
        chown nobody "$case_dir/run" "$case_dir/home"
        unwritable_env=(HOME="$case_dir/home" XDG_RUNTIME_DIR="$case_dir/run")
        program_wrapper=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
    else
        fail "no way to make a folder unwritable for the program"
    fi
}

case_cwd_not_writable() {
    new_cwd
    cp "$program_folder/Readme.htm" "$cwd/"
    make_cwd_unwritable
    echo "    method: $readonly_method"
    local before
    before=$(folder_state "$cwd")
    watch_windows "$case_dir/windows.log"
    start_program "$cwd" "$program" "${unwritable_env[@]}"
    xdotool windowmove "$main" 30 40
    wait_until 5 position_is 30,40 || fail "the window did not move"
    expect_no_box
    close_program
    [[ $(folder_state "$cwd") == "$before" ]] || fail "something was written in the folder: $(ls -la "$cwd")"
    echo "    closed with status 0; nothing written"
}

case_options_read_only() {
    new_cwd
    options_record 100 200 1 >"$cwd/options.qv"
    chmod 0444 "$cwd/options.qv"
    local before
    before=$(folder_state "$cwd")
    watch_windows "$case_dir/windows.log"
    start_program "$cwd" "$program"
    position_is 100,200 || fail "the window is at $(position "$main"), not at 100,200"
    echo "    read: window at 100,200"
    xdotool windowmove "$main" 30 40
    wait_until 5 position_is 30,40 || fail "the window did not move"
    expect_no_box
    close_program
    [[ $(folder_state "$cwd") == "$before" ]] || fail "the folder changed: $(ls -la "$cwd")"
    echo "    options.qv byte for byte as it was, mode $(stat -c %a "$cwd/options.qv")"
}

case_options_is_directory() {
    new_cwd
    mkdir "$cwd/options.qv"
    echo "a file of the user's" >"$cwd/options.qv/keep.txt"
    local before
    before=$(folder_state "$cwd")
    watch_windows "$case_dir/windows.log"
    start_program "$cwd" "$program"
    position_is 0,0 || fail "the window is at $(position "$main"), not at 0,0"
    expect_no_box
    close_program
    [[ $(folder_state "$cwd") == "$before" ]] || fail "the folder changed: $(ls -laR "$cwd")"
    echo "    started with the defaults; the directory and its file are as they were"
}

# An options file of a given size: a record at 100,200 cut or padded to it.
case_options_size() { # size expected_position
    local size=$1 expected=$2
    new_cwd
    options_record 100 200 0 >"$cwd/options.qv"
    head -c 10000 /dev/urandom >>"$cwd/options.qv"
    truncate -s "$size" "$cwd/options.qv"
    watch_windows "$case_dir/windows.log"
    start_program "$cwd" "$program"
    position_is "$expected" ||
        fail "a file of $size bytes put the window at $(position "$main"), not at $expected"
    echo "    $size bytes: window at $expected"
    expect_no_box
    close_program
    check_record "$cwd/options.qv" "${expected%,*}" "${expected#*,}"
    if ((size >= 372)); then
        cmp -s <(options_record 100 200 0) "$cwd/options.qv" ||
            fail "the written record differs from the one that was read"
        echo "    written back as the record that was read"
    fi
}

# Libraries named like the program's own in the folder it runs in are not loaded: a library's
# constructor would run with the user's rights.
case_libraries_in_current_directory() {
    new_cwd
    command -v c++ >/dev/null || fail "c++ is missing"
    printf '%s\n' '#include <cstdio>' \
        '__attribute__((constructor)) static void intrude() { std::fclose(std::fopen("intruder-ran", "w")); }' \
        >"$case_dir/intruder.cpp"
    c++ -shared -fPIC -o "$cwd/libsndfile.so.1" "$case_dir/intruder.cpp" || fail "cannot build the library"
    cp "$cwd/libsndfile.so.1" "$cwd/libQt6Core.so.6"
    watch_windows "$case_dir/windows.log"
    start_program "$cwd" "$program" PULSE_SERVER="$pulse_server"
    expect_no_box
    close_program
    [[ ! -e $cwd/intruder-ran ]] || fail "a library from the current directory was loaded"
    check_record "$cwd/options.qv" 0 0
}

case_killed_during_countdown() {
    new_cwd
    watch_windows "$case_dir/windows.log"
    start_program "$cwd" "$program"
    xdotool windowmove "$main" 120 220
    wait_until 5 position_is 120,220 || fail "the window did not move"
    close_program
    check_record "$cwd/options.qv" 120 220
    local before
    before=$(folder_state "$cwd")
    start_program "$cwd" "$program"
    position_is 120,220 || fail "the saved position was not read: the window is at $(position "$main")"
    type_time 0 30
    seconds_field "$case_dir/before.png"
    click_start
    wait_until 3 seconds_differ "$case_dir/before.png" || fail "the countdown did not start"
    xdotool windowmove "$main" 30 40
    wait_until 5 position_is 30,40 || fail "the window did not move"
    kill -KILL "$program_pid"
    wait_until 5 program_ended || fail "the program did not end on SIGKILL"
    reap_program
    echo "    killed during the countdown, status $program_status"
    [[ $(folder_state "$cwd") == "$before" ]] || fail "the folder changed: $(ls -la "$cwd")"
    echo "    options.qv byte for byte as saved by the run before"
    expect_no_box
}

case_tray_host_gone() {
    new_cwd
    watch_windows "$case_dir/windows.log"
    start_program "$cwd" "$program"
    local icon
    wait_until 10 tray_icon "$class" >/dev/null || fail "no tray icon"
    read -r icon _ < <(tray_icon "$class")
    icon=$((icon))
    kill "$trayer_pid"
    wait_until 5 ended "$trayer_pid" || fail "trayer did not end"
    # Observed for a second: the program learns of it at once, from the X server.
    sleep 1
    ! program_ended || fail "the program ended when the notification area went away"
    x11 viewable "$main" || fail "the main window went away with the notification area"
    echo "    trayer gone: the program runs on, its main window shown"
    if x11 viewable "$icon"; then
        echo "    the icon's window is now a top-level window of its own: $(x11 toplevels | grep "^$icon ")"
    else
        echo "    the icon's window was handed to the root window and is no longer shown"
    fi
    start_trayer
    if wait_until 5 tray_icon "$class" >/dev/null; then
        echo "    a new trayer: the icon docked again ($(tray_icon "$class" | awk '{print $1}'))"
    else
        echo "    a new trayer: the icon did not come back"
    fi
    expect_no_box ' type=dock name=panel$'
    close_program
    check_record "$cwd/options.qv" 0 0
    report_output
}

# --- Running the cases, each in a shell of its own that stops what it started

failures=()
run_case() { # name function [arguments]
    local name=$1
    shift
    local started status=0
    started=$(date +%s%N)
    set +e
    (
        set -e
        case_name=$name
        case_dir=$work/case-$name
        mkdir "$case_dir"
        program_log=$case_dir/program.log
        e2e_pids=() e2e_exit_hooks=() main_windows=()
        trap stop_all EXIT
        "$@"
    )
    status=$?
    set -e
    local seconds
    seconds=$(awk -v ns=$(($(date +%s%N) - started)) 'BEGIN {printf "%.1f", ns / 1e9}')
    if ((status == 0)); then
        echo "PASS: $name (${seconds} s)"
    else
        echo "FAIL: $name (${seconds} s)"
        failures+=("$name")
    fi
    # A case may have taken the notification area away.
    if ended "$trayer_pid"; then
        stop_pid "$trayer_pid"
        start_trayer
    fi
}

script_started=$(date +%s)
run_case error_box_is_seen case_error_box_is_seen
run_case no_sounds_folder case_no_sounds_folder
run_case sound_file_not_audio case_sound_file_not_audio
run_case no_sound_server case_no_sound_server
run_case readme_handed_over case_readme_handed_over
run_case no_readme case_no_readme
run_case cwd_not_writable case_cwd_not_writable
run_case options_read_only case_options_read_only
run_case options_is_directory case_options_is_directory
run_case options_empty case_options_size 0 0,0
run_case options_371_bytes case_options_size 371 0,0
run_case options_10000_bytes case_options_size 10000 100,200
run_case libraries_in_current_directory case_libraries_in_current_directory
run_case killed_during_countdown case_killed_during_countdown
run_case tray_host_gone case_tray_host_gone

echo "run time: $(($(date +%s) - script_started)) s"
if ((${#failures[@]})); then
    echo "FAILED: ${failures[*]}"
    exit 1
fi
echo "PASS: every case"
