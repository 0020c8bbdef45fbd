#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [seconds-per-target]     (default 20)
# Build folder: $KVO_FUZZ_BUILD_DIR (default build-fuzz). Fails on the first target
# that crashes, hangs or reports a sanitizer error; the reproducer is left in the
# target's work folder.
set -eu
secs=${1:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${KVO_FUZZ_BUILD_DIR:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DKVO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j4 --target fuzz_all
status=0
for seeds in "$root"/fuzz/*/corpus/*/; do
    name=$(basename "$seeds")
    bin=$(find "$dir" -type f -name "$name" -perm -u+x | head -n 1)
    if [ -z "$bin" ]; then
        echo "fuzz: $name was not built" >&2
        status=1
        continue
    fi
    work="$dir/fuzz-work/$name"
    rm -rf "$work"
    mkdir -p "$work/corpus"
    cp "$seeds"* "$work/corpus/"
    echo "fuzz: $name for ${secs}s"
    if ! (cd "$work" && "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            corpus >"$work/log.txt" 2>&1); then
        echo "fuzz: $name FAILED (see $work/log.txt)" >&2
        tail -n 40 "$work/log.txt" >&2
        status=1
    fi
done
exit $status
