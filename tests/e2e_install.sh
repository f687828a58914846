#!/bin/bash
# The installed program: `cmake --install` into a prefix with a space in its name, the desktop
# entry valid, the AppStream data and the manual page in place, the icons at their sizes; the
# launcher running the program in the user's own working folder with links to the installed
# sounds and readme, options.qv written there when the main window is closed and read back by
# the next start, also after the prefix was moved; a user's own sounds folder left alone; no
# HOME and no XDG_DATA_HOME refused with a message.
# Usage: e2e_install.sh BUILD_DIR
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

build=$(realpath "$1")

require_tools Xvfb xdotool trayer

[[ -x $build/program/quorvale ]] ||
    fail "$build/program/quorvale is missing: build it first (cmake --build $build --target quorvale)"
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate (desktop-file-utils) is missing"
e2e_init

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
desktop_file="$prefix/share/applications/org.quorvale.Quorvale.desktop"
[[ -f $desktop_file ]] || fail "no desktop entry $desktop_file"
desktop-file-validate "$desktop_file" || fail "the desktop entry is not valid"
grep -qx 'Exec=quorvale' "$desktop_file" || fail "the desktop entry does not start the launcher"
for file in share/metainfo/org.quorvale.Quorvale.metainfo.xml share/man/man1/quorvale.1; do
    [[ -f $prefix/$file ]] || fail "no $prefix/$file"
done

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
echo "installed: $folder, $launcher, the desktop entry, AppStream data, manual page and 4 icons"

# --- No place for the working folder
status=0
env -u HOME -u XDG_DATA_HOME "$launcher" >"$work/nohome.log" 2>&1 || status=$?
[[ $status != 0 ]] || fail "the launcher started without HOME and XDG_DATA_HOME"
grep -q 'HOME' "$work/nohome.log" || fail "no clear message without HOME: $(cat "$work/nohome.log")"
echo "without HOME and XDG_DATA_HOME: status $status, \"$(head -n1 "$work/nohome.log")\""

# --- A display with a notification area
start_xvfb
start_trayer

home="$work/home dir"
mkdir "$home" "$work/cwd"

# Starts the launcher from an unrelated current directory; extra arguments are NAME=VALUE
# settings of the environment. Sets program_pid and main.
start() {
    local launcher=$1
    shift
    start_program "$work/cwd" "$launcher" HOME="$home" "$@"
}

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
position_is 0,0 || fail "the first start put the window at $(position "$main"), not at the top left"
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
wait_until 5 position_is 210,130 || fail "the second start put the window at $(position "$main"), not at 210,130"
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
