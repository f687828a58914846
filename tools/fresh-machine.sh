#!/bin/bash
# The README's promise on a new Debian 12 machine: bootstraps bookworm (minimal) into a folder
# under /var/tmp, installs only what a new machine has (g++, cmake, git), clones this repository
# into it and runs `./dev.sh test` there (or the command given). Needs root; installs debootstrap
# when it is missing.
# Usage: tools/fresh-machine.sh [--keep] [--commit REV] [-- COMMAND...]
#   --keep        keep the machine's folder afterwards (it is removed by default)
#   --commit REV  the commit to clone (default HEAD); uncommitted changes are never included
# The log of the run inside is written to the folder's run.log and shown as it goes.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
keep=0 commit=HEAD
while (($#)); do
    case $1 in
    --keep) keep=1; shift ;;
    --commit) commit=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--keep] [--commit REV] [-- COMMAND...]" >&2; exit 2 ;;
    esac
done
command=("$@")
[[ ${#command[@]} -gt 0 ]] || command=(./dev.sh test)
[[ $(id -u) == 0 ]] || { echo "fresh-machine: run as root" >&2; exit 2; }
"$repo/dev.sh" install machine
revision=$(git -C "$repo" rev-parse --verify "$commit^{commit}")

# This machine's own Debian mirror.
mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
mirror=${mirror:-http://deb.debian.org/debian}

machine=$(mktemp -d /var/tmp/quorvale-fresh-XXXXXX)
chmod 755 "$machine" # apt inside downloads as its own user
mounted=()
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    local status=$? pid target
    # Whatever still runs inside was started by this script.
    for pid in /proc/[0-9]*; do
        target=$(readlink "$pid/root" 2>/dev/null) || continue
        [[ $target == "$machine" ]] && kill -KILL "${pid#/proc/}" 2>/dev/null
    done
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -R "${mounted[i]}" 2>/dev/null || umount -lR "${mounted[i]}" || true
    done
    if ((keep)); then
        echo "fresh-machine: kept $machine"
    elif ! findmnt -rn -o TARGET | grep -q "^$machine"; then
        rm -rf --one-file-system "$machine"
    else
        echo "fresh-machine: $machine still has mounts; not removed" >&2
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

log() { printf '[fresh-machine %(%H:%M:%S)T] %s\n' -1 "$*"; }

log "debootstrap bookworm (minbase) from $mirror into $machine"
debootstrap --variant=minbase bookworm "$machine" "$mirror" >"$machine.debootstrap.log" 2>&1 ||
    { tail -n 20 "$machine.debootstrap.log"; exit 1; }
rm -f "$machine.debootstrap.log"

bind() { # source target [options]
    mount "${@:3}" "$1" "$machine$2"
    mounted+=("$machine$2")
}
bind proc /proc -t proc
bind sysfs /sys -t sysfs
bind /dev /dev --rbind
mount --make-rslave "$machine/dev"
cp /etc/resolv.conf "$machine/etc/resolv.conf"
# The same archive suites as this machine (with its updates and security fixes).
if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    cp /etc/apt/sources.list.d/debian.sources "$machine/etc/apt/sources.list.d/"
    rm -f "$machine/etc/apt/sources.list"
fi

inside() {
    chroot "$machine" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

log "a new machine: g++ cmake git"
inside apt-get update -qq
inside env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    g++ cmake git ca-certificates >/dev/null

log "clone of $revision"
git clone -q --no-local "$repo" "$machine/root/quorvale"
git -C "$machine/root/quorvale" checkout -q "$revision"

log "running: ${command[*]}"
status=0
inside bash -c 'cd /root/quorvale && exec "$@"' bash "${command[@]}" 2>&1 |
    tee "$machine/run.log" || status=$?
log "${command[*]} ended with status $status"
exit "$status"
