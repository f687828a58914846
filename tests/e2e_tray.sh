#!/bin/bash
# The program on a real X server with a notification area: the main window at the top left, the
# tray icon with its tooltip during a countdown, a left click bringing the program to the front,
# the menu at the mouse on a right click, and Exit ending the process after it wrote its options.
# Usage: e2e_tray.sh PROGRAM [SCREENSHOT_DIR]
# With SCREENSHOT_DIR, tray-icon.png, tray-tooltip.png and tray-menu.png are written there.
set -euo pipefail

program=$(realpath "$1")
# Qt names the program's X windows' class after the executable.
class=$(basename "$program")
shots=${2:-}

for tool in Xvfb trayer; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

work=$(mktemp -d)
xvfb_pid='' trayer_pid='' program_pid=''
cleanup() {
    local pid
    for pid in $program_pid $trayer_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [[ -n ${DISPLAY:-} ]]; then
        echo "--- the program's windows" >&2
        for w in $(xdotool search --onlyvisible --classname "^$class\$" 2>/dev/null); do
            echo "$w $(geometry "$w") $(xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null)" >&2
        done
    fi
    if [[ -s $work/program.log ]]; then
        echo "--- program output" >&2
        cat "$work/program.log" >&2
    fi
    exit 1
}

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

# "x y width height" of a window, on the screen.
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
        /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}

# The program's visible tooltip window, if there is one.
program_tooltip() {
    local w
    for w in $(xdotool search --onlyvisible --classname "^$class\$" 2>/dev/null); do
        if xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_TOOLTIP; then
            echo "$w"
            return 0
        fi
    done
    return 1
}

# The program's visible pop-up menu: a window the window manager would not manage, other than
# the tooltip and the tray icon.
program_menu() {
    local w tooltip
    tooltip=$(program_tooltip) || true
    for w in $(xdotool search --onlyvisible --classname "^$class\$" 2>/dev/null); do
        [[ $w != "$icon" && $w != "$tooltip" ]] || continue
        if xwininfo -id "$w" | grep -q 'Override Redirect State: yes'; then
            echo "$w"
            return 0
        fi
    done
    return 1
}

# The tray icon: the program's window embedded in the panel, as "id x y width height".
tray_icon() {
    xwininfo -tree -id "$panel" | awk -v class="\"$class\"" 'index($0, class) {
        split($0, a, /\)  /); split(a[2], g, /[ x+]+/); print $1, g[5], g[6], g[1], g[2]; found=1 }
        END {exit !found}'
}

focus_is() { [[ $(xdotool getwindowfocus 2>/dev/null) == "$1" ]]; }
no_tooltip() { ! program_tooltip >/dev/null; }
# Ended, whether or not it has been reaped yet.
program_ended() {
    local state
    state=$(ps -o stat= -p "$program_pid") || return 0
    [[ $state == Z* ]]
}

screenshot() { # name x y width height
    [[ -n $shots ]] || return 0
    import -window root "$work/root.png"
    convert "$work/root.png" -crop "$4x$5+$2+$3" +repage "$shots/$1"
}

# X server on a free display, ready once it has written the display number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_until 10 test -s "$work/display" || fail "Xvfb did not start"
DISPLAY=:$(head -n1 "$work/display")
export DISPLAY
screen_width=$(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[1]}')

trayer --edge top --align right --widthtype request --height 32 --transparent false \
    >"$work/trayer.log" 2>&1 &
trayer_pid=$!
wait_until 10 xdotool search --onlyvisible --classname '^panel$' >/dev/null || fail "trayer did not start"
panel=$(xdotool search --onlyvisible --classname '^panel$' | head -n1)

# The program in an empty current directory, with no sound server and a home of its own.
mkdir -m 700 "$work/run"
mkdir "$work/home" "$work/cwd"
(
    cd "$work/cwd"
    exec env -u WAYLAND_DISPLAY -u PULSE_SERVER QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/run" \
        HOME="$work/home" "$program" >"$work/program.log" 2>&1
) &
program_pid=$!

main=$(timeout 15 xdotool search --sync --onlyvisible --name '^Quorvale$' | head -n1) ||
    fail "no main window"
read -r x y width height < <(geometry "$main")
[[ $x == 0 && $y == 0 ]] || fail "main window at $x,$y, not at the top left"
echo "main window $main: ${width}x$height at $x,$y"

wait_until 10 tray_icon >/dev/null || fail "no tray icon in the notification area"
read -r icon icon_x icon_y icon_w icon_h < <(tray_icon)
icon=$((icon))
icon_cx=$((icon_x + icon_w / 2))
icon_cy=$((icon_y + icon_h / 2))
echo "tray icon: ${icon_w}x$icon_h at $icon_x,$icon_y"
screenshot tray-icon.png $((icon_x - 24)) 0 $((screen_width - icon_x + 24)) 40

# A countdown of 30 seconds, so that the tooltip shows the time left. The caret goes back to the
# minutes field, so that only the countdown changes the seconds field.
xdotool windowfocus --sync "$main"
xdotool mousemove --window "$main" 10 12 click 1 key ctrl+a type 0
xdotool mousemove --window "$main" 58 12 click 1 key ctrl+a type 30
xdotool mousemove --window "$main" 10 12 click 1
seconds_field() { import -window "$main" -crop 40x14+48+5 +repage "$work/$1"; }
seconds_ticked() {
    seconds_field now.png
    [[ $(compare -metric AE "$work/before.png" "$work/now.png" null: 2>&1) != 0 ]]
}
seconds_field before.png
xdotool mousemove --window "$main" 20 32 click 1
wait_until 3 seconds_ticked || fail "the countdown did not start"

xdotool mousemove "$icon_cx" "$icon_cy"
wait_until 5 program_tooltip >/dev/null || fail "no tooltip over the tray icon"
read -r tip_x tip_y tip_w tip_h < <(geometry "$(program_tooltip)")
echo "tooltip: ${tip_w}x$tip_h at $tip_x,$tip_y"
left=$((tip_x < icon_x ? tip_x : icon_x))
screenshot tray-tooltip.png $((left - 8)) 0 $((screen_width - left + 8)) $((tip_y + tip_h + 8))
xdotool mousemove 500 400
wait_until 5 no_tooltip || true

# Another client has the focus; a left click on the icon brings the program to the front.
xdotool windowfocus --sync "$panel"
xdotool mousemove "$icon_cx" "$icon_cy" click 1
wait_until 5 focus_is "$main" || fail "a left click on the icon did not activate the main window"

# Again from another client: a right click activates the last active window and pops up the menu
# with its top left corner at the mouse, moved left as far as the screen edge needs.
xdotool windowfocus --sync "$panel"
xdotool mousemove "$icon_cx" "$icon_cy" click 3
wait_until 5 program_menu >/dev/null || fail "no menu on a right click"
menu=$(program_menu)
read -r menu_x menu_y menu_w menu_h < <(geometry "$menu")
echo "menu: ${menu_w}x$menu_h at $menu_x,$menu_y, mouse at $icon_cx,$icon_cy"
[[ $menu_y == "$icon_cy" ]] || fail "menu top $menu_y, mouse at $icon_cy"
[[ $menu_x == "$icon_cx" || $((menu_x + menu_w)) == "$screen_width" ]] ||
    fail "menu left $menu_x, mouse at $icon_cx"
wait_until 5 focus_is "$main" || fail "the right click did not activate the last active window"
screenshot tray-menu.png $((menu_x - 8)) 0 $((screen_width - menu_x + 8)) $((menu_y + menu_h + 8))

# Exit is the last item.
xdotool mousemove $((menu_x + menu_w / 2)) $((menu_y + menu_h - 10)) click 1
wait_until 15 program_ended || fail "the program did not end after Exit"
status=0
wait "$program_pid" || status=$?
program_pid=''
[[ $status == 0 ]] || fail "the program ended with status $status"

options="$work/cwd/options.qv"
[[ -f $options ]] || fail "no options.qv in the program's current directory"
size=$(stat -c %s "$options")
[[ $size == 372 ]] || fail "options.qv has $size bytes, not 372"
echo "PASS: program ended after Exit and wrote options.qv (372 bytes)"
