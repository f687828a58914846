#!/usr/bin/env bash
# Quorvale's two commands on Debian 12:
#   ./dev.sh run    install what is missing, build, and start the program from its program folder
#   ./dev.sh test   install what is missing, build, and run every test
#   ./dev.sh package  install what is missing and build the Debian package into build/package/
# and CI's further proof, run after the tests:
#   ./dev.sh proof  every test again under AddressSanitizer and UndefinedBehaviorSanitizer, then
#                   each fuzz target for FUZZ_SECONDS (default 60)
set -euo pipefail
cd "$(dirname "$0")"

build_packages=(cmake g++ make pkg-config qt6-base-dev qt6-multimedia-dev libsndfile1-dev
                libxkbcommon-dev libgl-dev fonts-liberation2)
proof_packages=(clang libclang-rt-14-dev)
package_packages=(debhelper dpkg-dev fakeroot)
test_packages=(xvfb xauth xdotool x11-utils trayer pulseaudio pulseaudio-utils dbus
               desktop-file-utils python3-xlib)

install_missing() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
    local dir=$1 type=$2
    shift 2
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
}

case "${1:-}" in
run)
    install_missing "${build_packages[@]}"
    build build/release RelWithDebInfo
    cd build/release/program
    exec ./quorvale
    ;;
test)
    install_missing "${build_packages[@]}" "${test_packages[@]}"
    build build/test Debug -DQUORVALE_WERROR=ON
    ctest --test-dir build/test --output-on-failure -j2
    ;;
package)
    install_missing "${build_packages[@]}" "${package_packages[@]}"
    # dpkg-buildpackage writes into the folder above the tree it builds: a copy of the tree's
    # own files (without build folders), so that folder is build/package/.
    rm -rf build/package
    mkdir -p build/package/source
    git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t build/package/source
    (cd build/package/source && dpkg-buildpackage -us -uc -b -j"$(nproc)")
    ls build/package/*.deb
    ;;
proof)
    install_missing "${build_packages[@]}" "${test_packages[@]}" "${proof_packages[@]}"
    build build/sanitize Debug -DQUORVALE_WERROR=ON -DQUORVALE_SANITIZE=ON
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build/sanitize --output-on-failure -j2
    QUORVALE_FUZZ_BUILD=$PWD/build/fuzz tools/run-fuzz.sh "${FUZZ_SECONDS:-60}"
    ;;
*)
    echo "usage: $0 run|test|package|proof" >&2
    exit 2
    ;;
esac
