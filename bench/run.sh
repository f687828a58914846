#!/usr/bin/env bash
# bench/run.sh - the program against the floor (bench/floor), side by side in one run: start-up,
# memory, wake-ups, tick accuracy, sound latency and a Repeat soak. Builds both (Release) in its
# own build folder, prints one table and writes it to bench/results.md. What each figure means
# and how it is measured: README.md, section Benchmarks.
#
# Usage: bench/run.sh [--quick] [--runs N] [--ticks N] [--completions N] [--build-dir DIR] [--keep]
#   --quick          a try-out: 30 ticks, 30 completions, 5 s windows; the table goes to the
#                    kept work folder, not to bench/results.md
#   --runs N         runs of each repeated figure (start-up, memory, wake-ups, latency), >= 5
#   --ticks N        ticks per tick-accuracy run (600: ten minutes, twice)
#   --completions N  Repeat completions in the soak (600: about ten minutes)
#   --build-dir DIR  the Release build folder (default: build-bench beside bench/)
#   --keep           keep the work folder (logs, strace traces, captures)
#   --only LIST      only these figures, comma-separated: footprint,wakeups,ticks,latency,soak;
#                    like --quick, the table then goes to the kept work folder
# The full run takes about 45 minutes. Needs (Debian): cmake g++ qt6-base-dev qt6-multimedia-dev
# libsndfile1-dev xvfb trayer xdotool x11-utils pulseaudio pulseaudio-utils strace linux-perf
# python3 dbus; run it as root (perf reads the kernel's system-call trace points).
set -u -o pipefail
export LC_NUMERIC=C # time stamps with a decimal point

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(dirname "$HERE")
TOOL=$HERE/benchtool.py
# Debian's interpreter where there is one: a shim in front of it (pyenv) costs seconds under load.
PY=$(command -v /usr/bin/python3 || command -v python3)
BUILD=$ROOT/build-bench
RUNS=5 TICKS=600 COMPLETIONS=600 IDLE=20 WIN=10 QUICK=0 KEEP=0 ONLY=footprint,wakeups,ticks,latency,soak

log() { printf '[bench %(%H:%M:%S)T] %s\n' -1 "$*" >&2; }
die() { log "error: $*"; exit 2; }

while (($#)); do
    case $1 in
        --quick) QUICK=1 KEEP=1 TICKS=30 COMPLETIONS=30 IDLE=5 WIN=5; shift ;;
        --runs) RUNS=${2:-}; shift 2 ;;
        --ticks) TICKS=${2:-}; shift 2 ;;
        --completions) COMPLETIONS=${2:-}; shift 2 ;;
        --build-dir) BUILD=${2:-}; shift 2 ;;
        --keep) KEEP=1; shift ;;
        --only) ONLY=${2:-}; shift 2 ;;
        -h | --help) sed -n '2,/^set -u/{/^set -u/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
        *) die "unknown option $1 (see --help)" ;;
    esac
done
for v in "$RUNS" "$TICKS" "$COMPLETIONS"; do [[ $v =~ ^[0-9]+$ ]] || die "numbers only, got '$v'"; done
((RUNS >= 5 || QUICK)) || die "--runs below 5 only with --quick"
((TICKS >= 10 && COMPLETIONS >= 11)) || die "--ticks >= 10 and --completions >= 11"
for t in cmake Xvfb trayer xdotool xwininfo pulseaudio pacat parec pactl strace perf python3 \
    dbus-run-session timeout; do
    command -v "$t" >/dev/null || die "missing $t (see the Debian packages in --help)"
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorvale-bench.XXXXXX") || die "mktemp failed"
RESULTS=$WORK/results.jsonl
: >"$RESULTS"

# --- processes: every one we start is tracked as PID:START and stopped by PID ------------------

TRACKED=()
start_of() {
    local line f
    { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 1
    read -r -a f <<<"${line##*) }"
    [[ ${f[0]} != [ZX] ]] && echo "${f[19]}"
}
track() { local s; s=$(start_of "$1") && TRACKED+=("$1:$s"); }
alive() { local s; s=$(start_of "${1%%:*}") && [[ $s == "${1#*:}" ]]; }
stop_entry() {
    local i
    alive "$1" || return 0
    kill -TERM "${1%%:*}" 2>/dev/null
    for ((i = 0; i < 30; i++)); do alive "$1" || break; sleep 0.1; done
    if alive "$1"; then
        kill -KILL "${1%%:*}" 2>/dev/null
        for ((i = 0; i < 20; i++)); do alive "$1" || break; sleep 0.1; done
    fi
    wait "${1%%:*}" 2>/dev/null
    return 0
}
stop_pid() {
    local i
    for i in "${!TRACKED[@]}"; do
        [[ ${TRACKED[i]%%:*} == "$1" ]] || continue
        stop_entry "${TRACKED[i]}"
        unset 'TRACKED[i]'
    done
}
cleanup() {
    trap - EXIT INT TERM HUP
    local i keys=("${!TRACKED[@]}")
    for ((i = ${#keys[@]} - 1; i >= 0; i--)); do stop_entry "${TRACKED[keys[i]]}"; done
    if ((KEEP)); then log "work folder kept: $WORK"; else rm -rf -- "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# wait_until SECONDS CMD...: polls CMD every 50 ms; fails after SECONDS.
wait_until() {
    local end=$((SECONDS + $1))
    shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < end)) || return 1
        sleep 0.05
    done
}
now() { "$PY" "$TOOL" now; } # CLOCK_MONOTONIC, the clock of every time stamp
add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a + b }'; }
# sleep_until TIME: sleeps until then on the monotonic clock (at once if it has passed).
sleep_until() {
    local d
    d=$(awk -v t="$1" -v n="$(now)" 'BEGIN { d = t - n; printf "%.3f", (d > 0 ? d : 0) }')
    sleep "$d"
}
# host_mark / host_emit NAME: the machine's CPU use (all processes, all cores) over a figure.
host_mark() { HOST0=$("$PY" "$TOOL" host); }
host_emit() {
    local b0 t0 b1 t1
    read -r b0 t0 <<<"$HOST0"
    read -r b1 t1 <<<"$("$PY" "$TOOL" host)"
    emit host "$1" "{\"busy_pct\":$(awk -v b=$((b1 - b0)) -v t=$((t1 - t0)) 'BEGIN { printf "%.1f", t ? 100 * b / t : 0 }')}"
}
# emit KEY WHO JSON-OBJECT: one record of the results.
emit() { printf '{"key":"%s","who":"%s",%s\n' "$1" "$2" "${3#\{}" >>"$RESULTS"; }

# --- build ------------------------------------------------------------------------------------

log "building (Release) in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUORVALE_BENCH=ON >"$WORK/cmake.log" 2>&1 ||
    { tail -n 20 "$WORK/cmake.log" >&2; die "cmake failed"; }
cmake --build "$BUILD" -j2 --target quorvale bench_floor >>"$WORK/cmake.log" 2>&1 ||
    { tail -n 30 "$WORK/cmake.log" >&2; die "build failed"; }
PROGRAM=$BUILD/program/quorvale
FLOOR=$BUILD/bench/bench_floor
[[ -x $PROGRAM && -x $FLOOR && -d $BUILD/program/sounds ]] || die "build produced no program folder"

# --- sessions: a sound server for the whole run, an X display with a tray host per run ---------

mkdir -p "$WORK/pulse/home" "$WORK/pulse/run" "$WORK/home" "$WORK/xdg"
chmod 700 "$WORK/pulse/run" "$WORK/xdg"
PULSE_SOCKET=$WORK/pulse/run/native
PULSE=unix:$PULSE_SOCKET
env -u PULSE_SERVER HOME="$WORK/pulse/home" XDG_RUNTIME_DIR="$WORK/pulse/run" \
    pulseaudio --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=no -n \
    --load="module-null-sink sink_name=nullsink rate=44100 channels=2" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$PULSE_SOCKET" \
    >"$WORK/pulse.log" 2>&1 &
track $!
pa() { PULSE_SERVER=$PULSE HOME=$WORK/home "$@"; }
wait_until 10 pa pactl info || die "PulseAudio did not come up (see $WORK/pulse.log)"
pa pactl set-default-sink nullsink
# An idle null sink's monitor delivers nothing: a silent stream keeps it running while sound is
# captured, and only then, since it wakes the server and itself a hundred times a second and
# those wake-ups preempt whatever else is measured.
keepalive_start() {
    pa pacat --playback --raw --format=s16le --rate=44100 --channels=2 --latency-msec=10 \
        -d nullsink /dev/zero >>"$WORK/pulse.log" 2>&1 &
    KEEPALIVE_PID=$!
    track "$KEEPALIVE_PID"
}
keepalive_stop() { stop_pid "$KEEPALIVE_PID"; }

NDISP=0
# start_display: a fresh Xvfb and trayer; sets DISP, ROOTWIN, XVFB_PID, TRAY_PID.
start_display() {
    local f=$WORK/display.$((++NDISP)) n=""
    : >"$f"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -dpi 96 -nolisten tcp -noreset \
        3>"$f" >>"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    track "$XVFB_PID"
    wait_until 10 grep -qE '^[0-9]+$' "$f" || die "Xvfb did not start"
    read -r n <"$f"
    DISP=:$n
    DISPLAY=$DISP env -u DBUS_SESSION_BUS_ADDRESS trayer --edge top --align right \
        --widthtype request --height 32 --transparent false --SetDockType false \
        --SetPartialStrut false >>"$WORK/tray.log" 2>&1 &
    TRAY_PID=$!
    track "$TRAY_PID"
    wait_until 10 env DISPLAY="$DISP" "$PY" "$TOOL" tray-ready || die "trayer did not come up"
    ROOTWIN=$(DISPLAY=$DISP xwininfo -root | awk '/Window id:/ { print $4 }')
}
stop_display() { stop_pid "$TRAY_PID"; stop_pid "$XVFB_PID"; }

# new_dir NAME [options-args...]: a scratch current folder; with options-args (program only) it
# gets sounds/, Readme.htm and an options file.
new_dir() {
    local d=$WORK/run/$1
    shift
    mkdir -p "$d"
    if (($#)); then
        ln -sfn "$BUILD/program/sounds" "$d/sounds"
        ln -sfn "$BUILD/program/Readme.htm" "$d/Readme.htm"
        "$PY" "$TOOL" options "$d/options.qv" "$@"
    fi
    echo "$d"
}

# child_of PID: the first child process of PID (waits up to 5 s for it).
child_of() {
    local end=$((SECONDS + 5)) f line r
    while ((SECONDS < end)); do
        for f in /proc/[0-9]*/stat; do
            { read -r line <"$f"; } 2>/dev/null || continue
            r=${line##*) }
            r=${r#* }
            [[ ${r%% *} == "$1" ]] && { f=${f#/proc/}; echo "${f%/stat}"; return 0; }
        done
        sleep 0.05
    done
    return 1
}

EXTRA_ENV=()
# start_app program|floor DIR [TRACE_PREFIX SYSCALLS]: sets APP_PID (the program itself).
start_app() {
    local exe=$PROGRAM wrap
    [[ $1 == floor ]] && exe=$FLOOR
    local -a run=(env -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u SESSION_MANAGER
        -u XAUTHORITY -u QT_QPA_PLATFORM -u PULSE_LATENCY_MSEC -C "$2"
        DISPLAY="$DISP" HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/xdg" PULSE_SERVER="$PULSE"
        "${EXTRA_ENV[@]}")
    if (($# >= 4)); then
        # Only the named system calls stop the process (seccomp-bpf), so the tracing costs
        # little; -ff writes one file per thread, PREFIX.TID.
        "${run[@]}" strace -f -ff --seccomp-bpf -ttt -T -e trace="$4" -o "$3" "$exe" \
            >"$2/app.log" 2>&1 &
        wrap=$!
        track "$wrap"
        APP_PID=$(child_of "$wrap") || die "the traced program did not start"
    else
        "${run[@]}" "$exe" >"$2/app.log" 2>&1 &
        APP_PID=$!
    fi
    track "$APP_PID"
}

# perf_start FILE PID: records the poll calls of every thread of PID (system-call trace points,
# CLOCK_MONOTONIC; the process is not stopped, unlike under strace). Sets PERF_PID.
perf_start() {
    perf record -q -k mono -e syscalls:sys_enter_poll,syscalls:sys_exit_poll -p "$2" -o "$1" \
        >>"$WORK/perf.log" 2>&1 &
    PERF_PID=$!
    track "$PERF_PID"
    wait_until 10 test -s "$1" || die "perf record did not start (see $WORK/perf.log)"
}

xdo() { DISPLAY=$DISP timeout 10 xdotool "$@"; }
find_window() {
    DISPLAY=$DISP timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" | head -n 1
}
# start_countdown WINDOW TEXT: types TEXT into the seconds field and clicks Start (held 0.6 s);
# then moves the focus to the root window, so that no field blinks its caret. Sets T_DOWN, T_UP.
# A countdown whose timer is not pending right after the click (input lost on a loaded X server)
# is tried again, twice at most. Each step is logged with its time in driver.log.
start_countdown() {
    local try
    for try in 1 2 3; do
        step "focus $1" xdo windowfocus --sync "$1" || die "cannot focus window $1"
        step "click the seconds field" xdo mousemove --window "$1" 68 12 click 1
        step "select all" xdo key ctrl+a
        step "type $2" xdo type -- "$2"
        step "point at Start" xdo mousemove --window "$1" 20 32
        T_DOWN=$(DISPLAY=$DISP timeout 5 "$PY" "$TOOL" xtest down) || die "xtest failed"
        echo "$T_DOWN $DISP mouse down" >>"$WORK/driver.log"
        sleep 0.6
        T_UP=$(DISPLAY=$DISP timeout 5 "$PY" "$TOOL" xtest up) || die "xtest failed"
        echo "$T_UP $DISP mouse up" >>"$WORK/driver.log"
        if step "timer pending" "$PY" "$TOOL" armed "$APP_PID"; then
            TRIES=$try
            step "unfocus" xdo windowfocus "$ROOTWIN"
            step "pointer away" xdo mousemove 640 400
            return 0
        fi
        log "the countdown did not start (try $try); trying again"
        sleep 2
    done
    die "could not start a countdown in window $1"
}
step() {
    local what=$1 rc
    shift
    "$@"
    rc=$?
    echo "$(now) $DISP $what rc=$rc" >>"$WORK/driver.log"
    return "$rc"
}

# record_start RATE CHANNELS NAME: a time-stamped capture of the null sink; sets REC_PID, REC.
record_start() {
    REC=$WORK/capture-$3
    rm -f "$REC.ready"
    PULSE_SERVER=$PULSE HOME=$WORK/home "$PY" "$TOOL" record --rate "$1" --channels "$2" \
        --raw "$REC.raw" --log "$REC.log" --ready "$REC.ready" --pidfile "$REC.parec" \
        2>>"$WORK/parec.log" &
    REC_PID=$!
    track "$REC_PID"
    wait_until 10 test -e "$REC.ready" || die "the capture did not start"
    local p
    read -r p <"$REC.parec" && track "$p"
}
record_stop() {
    stop_pid "$REC_PID"
    local p
    read -r p <"$REC.parec" && stop_pid "$p"
}

# --- the figures ------------------------------------------------------------------------------

conditions() {
    "$PY" - "$1" <<'EOF' >>"$RESULTS"
import json, os, platform, subprocess, sys, time
qt = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libqt6core6"], capture_output=True,
                    text=True).stdout
print(json.dumps({"key": "conditions", "who": sys.argv[1], "time": time.strftime("%Y-%m-%d %H:%M:%S"),
                  "loadavg": open("/proc/loadavg").read().split()[:3], "kernel": platform.release(),
                  "cpus": os.cpu_count(), "qt": qt}))
EOF
}

fig_footprint() {
    log "start-up, memory, idle wake-ups: footprint.sh, $RUNS runs each, interleaved"
    local pdir fdir budget pid
    pdir=$(new_dir fp-program)
    ln -sfn "$BUILD/program/sounds" "$pdir/sounds"
    ln -sfn "$BUILD/program/Readme.htm" "$pdir/Readme.htm"
    fdir=$(new_dir fp-floor)
    "$HERE/footprint.sh" -n "$RUNS" --idle "$IDLE" --tray trayer --workdir "$WORK/footprint" \
        -- --name quorvale env -C "$pdir" "$PROGRAM" --- --name floor env -C "$fdir" "$FLOOR" \
        >"$WORK/footprint.out" 2>"$WORK/footprint.err" &
    pid=$!
    track "$pid"
    budget=$(((RUNS + 1) * 2 * (IDLE + 2 + 90)))
    wait_until "$budget" bash -c "! kill -0 $pid" || log "footprint.sh over its ${budget}s budget"
    stop_pid "$pid"
    "$PY" - "$WORK/footprint.out" <<'EOF' >>"$RESULTS"
import json, sys
for line in open(sys.argv[1]):
    f = dict(w.split("=", 1) for w in line.split()[1:] if "=" in w)
    if not line.startswith("footprint-run ") or f.get("warmup") != "0" or f.get("ok") != "1":
        continue
    who = "program" if f["cmd"] == "quorvale" else "floor"
    for key, field, extra in (("start_ms", "start_ms", {}), ("rss_kb", "rss_kb", {}),
                              ("idle_wakeups", "idle_wakeups_per_s",
                               {"voluntary": float(f["idle_vol_cs_per_s"])})):
        print(json.dumps({"key": key, "who": who, "value": float(f[field]), "total": float(f[field]),
                          "host_busy_pct": float(f["host_busy_pct"]), **extra}))
EOF
    grep -q '"start_ms"' "$RESULTS" || log "footprint.sh gave no result (see $WORK/footprint.err)"
}

# One run of the wake-up figures: counting down (Ticks off, no sound, no focus), then for the
# program the tray flash after the Completion and the time after it.
wakeup_run() {
    local kind=$1 exe=program title=Quorvale dir w t json
    [[ $kind == floor* ]] && exe=floor title=Floor
    EXTRA_ENV=()
    # The program repaints without MIT-SHM; the floor, a bare Qt program, uses it unless told.
    [[ $kind == floor-noshm ]] && EXTRA_ENV=(QT_XCB_NO_MITSHM=1)
    start_display
    if [[ $exe == floor ]]; then dir=$(new_dir "wake-$kind-$2"); else
        dir=$(new_dir "wake-$kind-$2" --ticks 0 --repeat 0 --sound 0); fi
    start_app "$exe" "$dir"
    w=$(find_window "$title") || die "no $title window"
    [[ -n $w ]] || die "no $title window"
    sleep 2
    start_countdown "$w" "$((WIN + 2))"
    t=$T_UP
    json=$("$PY" "$TOOL" wakeups "$APP_PID" "$(add "$t" 1.5)" "$(add "$t" $((WIN + 1)).5)")
    emit countdown "$kind" "$json"
    if [[ $exe == program ]]; then
        # The Completion comes WIN + 2 s after the click; the flash lasts 4.1 s.
        json=$("$PY" "$TOOL" wakeups "$APP_PID" "$(add "$t" $((WIN + 2)).3)" "$(add "$t" $((WIN + 5)).9)")
        emit flash "$kind" "$json"
        json=$("$PY" "$TOOL" wakeups "$APP_PID" "$(add "$t" $((WIN + 7)))" "$(add "$t" $((2 * WIN + 7)))")
        emit after_flash "$kind" "$json"
    fi
    stop_pid "$APP_PID"
    stop_display
    EXTRA_ENV=()
}

fig_wakeups() {
    log "wake-ups counting down and during the flash: $RUNS runs each, interleaved"
    local r
    for ((r = 1; r <= RUNS; r++)); do
        wakeup_run program "$r"
        wakeup_run floor "$r"
        ((r <= 3)) && wakeup_run floor-noshm "$r"
    done
}

# Tick accuracy: the program (Ticks on) and the floor at once, half a second apart, each on its
# own display, their polls recorded by perf; LABEL idle or busy (a busy loop on the other core).
fig_ticks() {
    local label=$1 pdir fdir pa_pid fl_pid wa wb da db ra rb ta tb end busy="" ok=1 pp fp
    log "tick accuracy, $label: $TICKS ticks, program and floor side by side (~$((TICKS / 60 + 1)) min)"
    start_display
    da=$DISP ra=$ROOTWIN
    local xa=$XVFB_PID ya=$TRAY_PID
    pdir=$(new_dir "ticks-$label-program" --ticks 1 --repeat 0 --sound 0)
    start_app program "$pdir"
    pa_pid=$APP_PID
    wa=$(find_window Quorvale)
    start_display
    db=$DISP rb=$ROOTWIN
    fdir=$(new_dir "ticks-$label-floor")
    start_app floor "$fdir"
    fl_pid=$APP_PID
    wb=$(find_window Floor)
    [[ -n $wa && -n $wb ]] || die "no windows for the tick runs"
    perf_start "$WORK/perf-ticks-$label-program.data" "$pa_pid"
    pp=$PERF_PID
    perf_start "$WORK/perf-ticks-$label-floor.data" "$fl_pid"
    fp=$PERF_PID
    if [[ $label == busy ]]; then
        yes >/dev/null &
        busy=$!
        track "$busy"
    fi
    sleep 2
    host_mark
    DISP=$da ROOTWIN=$ra APP_PID=$pa_pid
    start_countdown "$wa" "$((TICKS + 5))"
    ta=$T_UP
    sleep 0.5
    DISP=$db ROOTWIN=$rb APP_PID=$fl_pid
    start_countdown "$wb" 0
    tb=$T_UP
    end=$(add "$tb" "$TICKS.8")
    while awk -v e="$end" -v n="$(now)" 'BEGIN { exit !(n < e) }'; do
        kill -0 "$pa_pid" 2>/dev/null && kill -0 "$fl_pid" 2>/dev/null || { ok=0; break; }
        sleep 1
    done
    ((ok)) || log "a program ended during the tick run"
    host_emit "ticks_$label"
    [[ -n $busy ]] && stop_pid "$busy"
    stop_pid "$pp"
    stop_pid "$fp"
    stop_pid "$pa_pid"
    stop_pid "$fl_pid"
    stop_display
    XVFB_PID=$xa TRAY_PID=$ya
    stop_display
    emit "ticks_$label" program "$("$PY" "$TOOL" ticks --perf "$WORK/perf-ticks-$label-program.data" \
        --pid "$pa_pid" --after "$ta" --count "$TICKS")"
    emit "ticks_$label" floor "$("$PY" "$TOOL" ticks --perf "$WORK/perf-ticks-$label-floor.data" \
        --pid "$fl_pid" --after "$tb" --count "$TICKS")"
}

fig_latency() {
    log "sound latency: $RUNS sessions, each a first and a later click and two Completions"
    local r dir w d1 d2 u1 u2 json
    keepalive_start
    host_mark
    for ((r = 1; r <= RUNS; r++)); do
        start_display
        dir=$(new_dir "latency-$r" --ticks 0 --repeat 0 --sound 1)
        record_start 44100 2 "latency-$r"
        start_app program "$dir"
        w=$(find_window Quorvale)
        [[ -n $w ]] || die "no window for the latency run"
        perf_start "$WORK/perf-latency-$r.data" "$APP_PID"
        sleep 1
        start_countdown "$w" 1
        d1=$T_DOWN u1=$T_UP
        # A retried start's click is no longer the first sound of the process.
        ((TRIES == 1)) || d1=""
        # The Completion comes a second after the click; its tray flash lasts 4.1 s more.
        sleep_until "$(add "$u1" 5.6)"
        start_countdown "$w" 1
        d2=$T_DOWN u2=$T_UP
        sleep 2.5
        stop_pid "$PERF_PID"
        stop_pid "$APP_PID"
        record_stop
        stop_display
        json=$("$PY" "$TOOL" latency --raw "$REC.raw" --log "$REC.log" --rate 44100 --channels 2 \
            --perf "$WORK/perf-latency-$r.data" --pid "$APP_PID" \
            --alarm "$BUILD/program/sounds/short.wav" --click "$BUILD/program/sounds/click.wav" \
            --down ${d1:+"latency_click_first=$d1"} "latency_click=$d2" --up "$u1" "$u2") ||
            { log "latency analysis failed"; continue; }
        "$PY" -c '
import json, sys
for r in json.loads(sys.argv[1]):
    print(json.dumps({"key": r.pop("figure"), "who": "program", "value": r["latency_ms"], **r}))
' "$json" >>"$RESULTS"
    done
    host_emit latency
    keepalive_stop
}

fig_soak() {
    log "soak: $COMPLETIONS Repeat completions of 0:1 with Ticks on and the loop alarm (~$((COMPLETIONS / 60 + 1)) min)"
    local dir w trace n rss warm="" first="" end_rss="" deadline last_log=0 series=$WORK/soak-rss.log
    start_display
    dir=$(new_dir soak --ticks 1 --repeat 1 --sound 3)
    keepalive_start
    record_start 8000 1 soak
    start_app program "$dir" "$WORK/trace-soak" openat
    trace=$WORK/trace-soak.$APP_PID
    w=$(find_window Quorvale)
    [[ -n $w ]] || die "no window for the soak"
    sleep 1
    host_mark
    start_countdown "$w" 1
    deadline=$((SECONDS + COMPLETIONS * 11 / 10 + 60))
    : >"$series"
    while :; do
        n=$(grep -c 'loop\.wav' "$trace" 2>/dev/null)
        n=${n:-0}
        kill -0 "$APP_PID" 2>/dev/null || { log "the program ended during the soak"; break; }
        rss=$("$PY" "$TOOL" rss "$APP_PID") || break
        ((SECONDS - last_log >= 10)) && { echo "$(now) $n $rss" >>"$series"; last_log=$SECONDS; }
        [[ -z $first && $n -ge 1 ]] && first=$rss
        [[ -z $warm && $n -ge 10 ]] && warm=$rss
        if ((n >= COMPLETIONS)); then
            end_rss=$rss
            echo "$(now) $n $rss" >>"$series"
            break
        fi
        ((SECONDS < deadline)) || { log "soak: only $n completions before the deadline"; break; }
        sleep 0.5
    done
    # Let the alarm of the last completion play into the capture.
    sleep 1.2
    host_emit soak
    record_stop
    keepalive_stop
    stop_pid "$APP_PID"
    stop_display
    local json
    json=$("$PY" "$TOOL" soak --raw "$REC.raw" --log "$REC.log" --rate 8000 --channels 1 \
        --trace "$trace" --alarm "$BUILD/program/sounds/loop.wav" --count "$COMPLETIONS")
    emit soak program "{\"wanted\":$COMPLETIONS,\"rss_first_kb\":${first:-0},\"rss_warm_kb\":${warm:-0},\"rss_end_kb\":${end_rss:-0},${json#\{}"
}

wanted() { [[ ,$ONLY, == *,$1,* ]]; }
conditions start
wanted footprint && fig_footprint
wanted wakeups && fig_wakeups
wanted ticks && { fig_ticks idle; fig_ticks busy; }
wanted latency && fig_latency
wanted soak && fig_soak
conditions end
PULSE_SERVER=$PULSE pactl list sinks >"$WORK/pulse-sinks.txt" 2>&1

OUT=$HERE/results.md
# A try-out or a partial run leaves bench/results.md alone.
if ((QUICK)) || [[ $ONLY != footprint,wakeups,ticks,latency,soak ]]; then
    OUT=$WORK/results.md
    KEEP=1
fi
title="# Benchmark results"
((QUICK)) && title="# Benchmark results (--quick try-out: $TICKS ticks, $COMPLETIONS completions)"
"$PY" "$TOOL" table "$RESULTS" --out "$OUT" --title "$title"
status=$?
[[ $OUT == "$WORK"/* ]] || cp "$RESULTS" "${OUT%.md}.jsonl"
log "table written to $OUT"
exit "$status"
