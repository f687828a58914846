#!/usr/bin/env bash
# Quorvale's two commands on Debian 12:
#   ./dev.sh run    install what is missing, build, and start the program from its program folder
#   ./dev.sh test   install what is missing, build, and run every test
#   ./dev.sh package  install what is missing and build the Debian package into build/package/
#   ./dev.sh autopkgtest  build the package, then run its own tests (debian/tests) against it
#                   installed on this machine
# and CI's further steps:
#   ./dev.sh lint   the declared-modules check, clang-format and shellcheck
#   ./dev.sh proof  every test again under AddressSanitizer and UndefinedBehaviorSanitizer, the
#                   sound service's tests under ThreadSanitizer, the whole tree built with clang,
#                   then each fuzz target for FUZZ_SECONDS (default 60)
# The libraries come from the lists below; every command and Python module a test, benchmark or
# CI step runs comes from the declared tool table dev-tools.txt. test, lint and proof run with a
# PATH of only the programs of the packages they install, so an undeclared command fails there.
set -euo pipefail
cd "$(dirname "$0")"

# The fonts are the ones the windows are laid out with: Arial's metric twin and the default
# sans-serif font.
build_packages=(cmake g++ make pkg-config qt6-base-dev libpulse-dev libsndfile1-dev
                libxkbcommon-dev libxcb1-dev libice-dev libgl-dev fonts-liberation2
                fonts-dejavu-core)
# dpkg-buildpackage in the package test asks for the toolchain by its metapackage; the tests'
# own session manager is built with the session management libraries. The Wayland desktops'
# tests: GNOME's tray extension, Plasma's desktop shell and Qt 5's Wayland platform that
# plasmashell runs on.
test_packages=(build-essential libsm-dev libice-dev gnome-shell-extension-appindicator
               plasma-desktop-data qtwayland5)
proof_packages=(clang libclang-rt-14-dev)

# The packages of groups of the declared tool table.
declared() {
    awk -v groups=" $* " '!/^#/ && NF >= 4 && index(groups, " " $1 " ") {print $4}' dev-tools.txt |
        sort -u
}

# A folder of links to the programs of these packages and of the packages they depend on: a
# step run with only this folder on PATH fails where it runs a command that no declared package
# provides, as it would on a fresh machine. Fails when a command of the table is not in it.
declared_path() {
    local dir=$1 listed=() name
    shift
    mkdir -p "$dir"
    find "$dir" -mindepth 1 -delete
    # shellcheck disable=SC2046 # one package name a line
    mapfile -t listed < <(dpkg -L 2>/dev/null $(apt-cache depends --recurse --installed \
        --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances \
        "$@" | grep -v '^ ') | grep -E '^/(usr/)?s?bin/[^/]+$' | sort -u)
    # The names update-alternatives makes (awk, c++, import) belong to no package: those that
    # lead to one of the packages' programs.
    local all=(/usr/sbin/* /usr/bin/*)
    {
        printf '%s\n' "${listed[@]}"
        paste <(printf '%s\n' "${all[@]}") <(realpath -m -- "${all[@]}") |
            awk 'NR == FNR {real[$0]; next} $2 in real {print $1}' \
                <(realpath -m -- "${listed[@]}") -
    } | xargs -d '\n' ln -sf -t "$dir" --
    local undeclared
    undeclared=$(awk -v packages=" $* " '!/^#/ && $2 == "command" && index(packages, " " $4 " ") {
        print $3}' dev-tools.txt | while read -r name; do [ -e "$dir/$name" ] || echo "$name"; done)
    if [ -n "$undeclared" ]; then
        echo "dev-tools.txt: not programs of their packages: $undeclared" >&2
        return 1
    fi
}

install_missing() {
    local missing=() package
    for package in "$@"; do
        # Installed, or installed with its triggers still to run (another apt run is busy).
        dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -q '^i[itW]' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "Installing: ${missing[*]}"
    # The setting goes through env: sudo does not pass the caller's environment on.
    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900
               -o Acquire::Retries=3)
    [ "$(id -u)" -ne 0 ] && apt=(sudo "${apt[@]}")
    # Another apt run (an unattended upgrade, a second terminal) holds the lock for a while, or
    # is between two of its dpkg runs: wait for it, and try again around a failed download.
    local try
    for try in 1 2 3; do
        if "${apt[@]}" update -qq &&
            "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" </dev/null; then
            return
        fi
        [ "$try" -lt 3 ] && echo "apt-get failed; trying again in 30 s" >&2 && sleep 30
    done
    echo "Could not install: ${missing[*]}" >&2
    return 1
}

# Installs what is missing of these packages, then leaves only their programs on PATH (in
# build/STEP/declared-bin).
only_declared() {
    local dir=$PWD/build/$1/declared-bin
    shift
    install_missing "$@"
    declared_path "$dir" "$@"
    PATH=$dir
}

# build DIR TYPE [CMAKE_OPTION...] [-- TARGET...]: configures, then builds the targets named, or
# all.
build() {
    local dir=$1 type=$2 options=()
    shift 2
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" "${options[@]}" >/dev/null
    cmake --build "$dir" -j"$(nproc)" ${1+--target "$@"}
}

# The sound service's tests: its threads meet the sound server's.
sound_tests=(tst_soundservice tst_soundnoserver tst_sounddecoder tst_soundoutput)

case "${1:-}" in
run)
    # shellcheck disable=SC2046 # one package name a line
    install_missing "${build_packages[@]}" $(declared base build)
    # Only the program and its program folder: a first start waits for no test program.
    build build/release RelWithDebInfo -DBUILD_TESTING=OFF
    cd build/release/program
    exec ./quorvale
    ;;
test)
    # shellcheck disable=SC2046
    only_declared test "${build_packages[@]}" "${test_packages[@]}" $(declared base build test)
    build build/test Debug -DQUORVALE_WERROR=ON
    ctest --test-dir build/test --output-on-failure -j2
    ;;
lint)
    # shellcheck disable=SC2046
    only_declared lint $(declared base build test lint)
    /usr/bin/python3 tools/check-declared.py
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
    git ls-files -z '*.sh' dev.sh .ci/run | xargs -0 shellcheck
    ;;
package)
    # shellcheck disable=SC2046
    install_missing $(declared base build package)
    # The package's build dependencies as debian/control lists them.
    if ! dpkg-checkbuilddeps 2>/dev/null; then
        apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)
        [ "$(id -u)" -ne 0 ] && apt=(sudo "${apt[@]}")
        "${apt[@]}" build-dep -y -qq --no-install-recommends ./ </dev/null
    fi
    # dpkg-buildpackage writes into the folder above the tree it builds: a copy of the tree's
    # own files (without build folders), so that folder is build/package/.
    rm -rf build/package
    mkdir -p build/package/source
    git ls-files -z --cached --others --exclude-standard |
        xargs -0 cp --parents -t build/package/source
    (cd build/package/source && dpkg-buildpackage -us -uc -b -j"$(nproc)")
    printf 'Built: %s\n' build/package/*.deb
    ;;
autopkgtest)
    # The null testbed is this machine: autopkgtest installs the package and its tests'
    # dependencies here. The package goes again afterwards unless it was installed before.
    "$0" package
    root=()
    [ "$(id -u)" -ne 0 ] && root=(sudo)
    # One package test at a time on a machine: the lock that the suite's package test takes.
    exec {lock}</var/tmp
    flock "$lock"
    installed=$(dpkg-query -W -f='${db:Status-Abbrev}' quorvale 2>/dev/null || true)
    status=0
    "${root[@]}" autopkgtest build/package/quorvale_*.deb build/package/source/ -- null ||
        status=$?
    if [ "${installed:0:2}" != ii ]; then
        "${root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 \
            purge -y -qq quorvale </dev/null
    fi
    exit "$status"
    ;;
proof)
    # shellcheck disable=SC2046
    only_declared sanitize "${build_packages[@]}" "${test_packages[@]}" "${proof_packages[@]}" \
        $(declared base build test proof)
    build build/sanitize Debug -DQUORVALE_WERROR=ON -DQUORVALE_SANITIZE=ON
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build/sanitize --output-on-failure -j2
    # A race, or any other finding of ThreadSanitizer, is a failure; so is a test that hangs or
    # crashes. The tests' own bounds on timing and memory do not hold under the sanitizer's
    # slowdown and shadow memory: the runs above judge them. Qt and the sound libraries are not
    # instrumented: their own accesses are not judged (their locking still counts), ours are.
    # The shadow memory needs fixed places, which a kernel's wide address randomisation can
    # take: the tests run without it.
    CC=clang CXX=clang++ build build/tsan Debug -DQUORVALE_WERROR=ON -DQUORVALE_TSAN=ON \
        -- "${sound_tests[@]}"
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1 \
        setarch "$(uname -m)" -R ctest --test-dir build/tsan --output-on-failure \
        -R "^($(IFS='|'; echo "${sound_tests[*]}"))(_pipewire)?\$" 2>&1 |
        tee build/tsan/ctest.log || true
    if grep -E 'ThreadSanitizer|\*\*\*(Timeout|Exception)|Not Run' build/tsan/ctest.log; then
        echo "ThreadSanitizer run failed; its output: build/tsan/ctest.log" >&2
        exit 1
    fi
    # The tree keeps building with clang too, its warnings errors as with g++.
    CC=clang CXX=clang++ build build/clang Debug -DQUORVALE_WERROR=ON
    QUORVALE_FUZZ_BUILD=$PWD/build/fuzz tools/run-fuzz.sh "${FUZZ_SECONDS:-60}"
    ;;
declared-path)
    # Installs what is missing of the named groups of dev-tools.txt and prints a PATH of only
    # their programs (bench/run.sh runs with it).
    shift
    # shellcheck disable=SC2046
    only_declared "declared-$(IFS=-; echo "$*")" "${build_packages[@]}" $(declared "$@") >&2
    echo "$PATH"
    ;;
packages)
    # The packages of the named groups of dev-tools.txt, for other scripts.
    shift
    declared "$@"
    ;;
install)
    # Installs what is missing of the named groups of dev-tools.txt (bench/, tools/).
    shift
    # shellcheck disable=SC2046
    install_missing $(declared "$@")
    ;;
*)
    echo "usage: $0 run|test|package|autopkgtest|lint|proof|packages GROUP...|install GROUP..." \
        "|declared-path GROUP..." >&2
    exit 2
    ;;
esac
