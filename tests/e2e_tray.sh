#!/bin/bash
# The program on a real X server with a notification area: the main window at the top left, the
# tray icon with its tooltip during a countdown, a left click bringing the program to the front,
# the menu at the mouse on a right click, and Exit ending the process after it wrote its options.
# Usage: e2e_tray.sh PROGRAM [SCREENSHOT_DIR]
# With SCREENSHOT_DIR, tray-icon.png, tray-tooltip.png and tray-menu.png are written there.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

program=$(realpath "$1")
# Qt names the program's X windows' class after the executable.
class=$(basename "$program")
shots=${2:-}

require_tools Xvfb trayer xdotool
e2e_init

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

focus_is() { [[ $(xdotool getwindowfocus 2>/dev/null) == "$1" ]]; }
no_tooltip() { ! program_tooltip >/dev/null; }

screenshot() { # name x y width height
    [[ -n $shots ]] || return 0
    import -window root "$work/root.png"
    convert "$work/root.png" -crop "$4x$5+$2+$3" +repage "$shots/$1"
}

start_xvfb
start_trayer

# The program in an empty current directory, with no sound server and a home of its own.
mkdir "$work/cwd"
start_program "$work/cwd" "$program"
read -r x y width height < <(geometry "$main")
[[ $x == 0 && $y == 0 ]] || fail "main window at $x,$y, not at the top left"
echo "main window $main: ${width}x$height at $x,$y"

wait_until 10 tray_icon "$class" >/dev/null || fail "no tray icon in the notification area"
read -r icon icon_x icon_y icon_w icon_h < <(tray_icon "$class")
icon=$((icon))
icon_cx=$((icon_x + icon_w / 2))
icon_cy=$((icon_y + icon_h / 2))
echo "tray icon: ${icon_w}x$icon_h at $icon_x,$icon_y"
screenshot tray-icon.png $((icon_x - 24)) 0 $((screen_width - icon_x + 24)) 40

# A countdown of 30 seconds, so that the tooltip shows the time left. The caret goes back to the
# minutes field, so that only the countdown changes the seconds field.
type_time 0 30
seconds_field "$work/before.png"
click_start
wait_until 3 seconds_differ "$work/before.png" || fail "the countdown did not start"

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

# Exit is the last item, in either language.
exit_from_menu() {
    xdotool mousemove $((menu_x + menu_w / 2)) $((menu_y + menu_h - 10)) click 1
    wait_until 15 program_ended || fail "the program did not end after Exit"
    reap_program
    [[ $program_status == 0 ]] || fail "the program ended with status $program_status"
}
exit_from_menu

options="$work/cwd/options.qv"
[[ -f $options ]] || fail "no options.qv in the program's current directory"
size=$(stat -c %s "$options")
[[ $size == 372 ]] || fail "options.qv has $size bytes, not 372"
echo "PASS: program ended after Exit and wrote options.qv (372 bytes)"

# A crafted options file: the window stored partly off the right edge comes back so that its right
# edge touches the screen's, and Exit writes back the same record with only that position changed.
# (left, top, ticks, bar, sound, repeat, on top, Russian, message on, message in 1251, sound file)
record() { # left
    /usr/bin/python3 - "$1" <<'PY'
import struct, sys
message = "Чай готов".encode("cp1251")
sound = "/srv/звуки/gong.flac".encode("utf-8")
sys.stdout.buffer.write(struct.pack("<iiBBhBBBB100s256s", int(sys.argv[1]), 300, 1, 0, 4, 1, 0,
                                    1, 1, message, sound))
PY
}
mkdir "$work/cwd2"
record $((screen_width - 20)) >"$work/cwd2/options.qv"
record $((screen_width - 138)) >"$work/expected.qv"
start_program "$work/cwd2" "$program"
position_is "$((screen_width - 138)),300" || fail "crafted file: window at $(position "$main")"
xdotool mousemove "$icon_cx" "$icon_cy" click 3
wait_until 5 program_menu >/dev/null || fail "no menu on a right click"
read -r menu_x menu_y menu_w menu_h < <(geometry "$(program_menu)")
exit_from_menu
cmp "$work/expected.qv" "$work/cwd2/options.qv" ||
    fail "the record written back differs from the one read"
echo "PASS: a crafted options file opens at its clamped position and is written back unchanged"
