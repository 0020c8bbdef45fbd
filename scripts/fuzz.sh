#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [--build-only | --run-only] [seconds-per-target]     (default 20)
# Build folder: $KVO_FUZZ_BUILD_DIR (default build-fuzz). KVO_JOBS targets (default: the
# number of cores) build and run at once; each gets its seconds of its own. Fails when a
# target crashes, hangs or reports a sanitizer error; the reproducer is left in the
# target's work folder.
set -euo pipefail
mode=all
case "${1:-}" in
  --build-only) mode=build; shift ;;
  --run-only) mode=run; shift ;;
esac
secs=${1:-20}
jobs=${KVO_JOBS:-$(nproc)}
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${KVO_FUZZ_BUILD_DIR:-$root/build-fuzz}
if [ "$mode" != run ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DKVO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$dir" -j "$jobs" --target fuzz_all
fi
[ "$mode" = build ] && exit 0

status=0
declare -A running=()     # pid -> target name
# finish: waits for one running target and reports it.
finish() {
  local pid rc=0 name work
  wait -n -p pid "${!running[@]}" || rc=$?
  name=${running[$pid]}
  unset "running[$pid]"
  work="$dir/fuzz-work/$name"
  if [ "$rc" = 0 ]; then
    echo "fuzz: $name passed ($(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log.txt" | tail -n 1) runs)"
  else
    echo "fuzz: $name FAILED (see $work/log.txt)" >&2
    tail -n 40 "$work/log.txt" >&2
    status=1
  fi
}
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
  while ((${#running[@]} >= jobs)); do finish; done
  echo "fuzz: $name for ${secs}s"
  (cd "$work" && exec "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
     corpus >"$work/log.txt" 2>&1) &
  running[$!]=$name
done
while ((${#running[@]})); do finish; done
exit $status
