#!/bin/bash
# Builds the libFuzzer targets with clang in their own build folder and runs each for a while.
# Usage: tools/run-fuzz.sh [seconds per target, default 60]
# The seed corpora are copied first, so the repository's seeds stay as they are. A crashing
# input is kept under fuzz-out/<target>/ and its path printed; the exit status is then 1.
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVALE_FUZZ_BUILD:-$root/build-fuzz}
targets=(options strtoint soundfile)

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DQUORVALE_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

# Leaks inside the system's libraries that the targets drive are theirs, not ours.
export LSAN_OPTIONS=suppressions=$root/fuzz/lsan.supp:print_suppressions=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
for target in "${targets[@]}"; do
    corpus=$work/corpus-$target
    artifacts=$root/fuzz-out/$target
    log=$work/$target.log
    cp -r "$root/fuzz/corpus/$target" "$corpus"
    mkdir -p "$artifacts"
    echo "fuzz_$target: ${seconds}s"
    if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -artifact_prefix="$artifacts/" \
        "$corpus" >"$log" 2>&1; then
        grep -E '^#[0-9]+' "$log" | tail -n 1 || true
        grep -E '^Done [0-9]+ runs' "$log" || true
    else
        tail -n 40 "$log"
        crash=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
        echo "fuzz_$target FAILED; crashing input: ${crash:-(none written, see the log above)}"
        status=1
    fi
done
exit "$status"
