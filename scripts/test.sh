#!/usr/bin/env bash
# Installs what is needed, builds the tree twice (plain, and with AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs every test of both builds, the thread tests under
# ThreadSanitizer and each fuzz target for a bounded time; with --quick only the plain
# build and its tests.
# GUI tests run under a virtual X server, keychain tests against a real Secret Service.
#   scripts/test.sh            the whole run (what CI does)
#   scripts/test.sh --quick    the developer's loop: the plain build and its tests only
# KVO_JOBS sets how many compilers, tests and fuzz targets run at once (default: the
# number of cores), KVO_TEST_JOBS the tests alone (default: KVO_JOBS; most tests wait on
# sockets and screens more than they compute); KVO_FUZZ_SECONDS how long each fuzz target
# runs (default 15).
#
# Order: the plain build, then its tests at once. While a stage's tests run, the next
# trees (sanitizers, then the fuzz targets) build behind them at the lowest CPU and disk
# priority, into logs under build/test-logs: they take only the time the tests leave
# idle, so the tests see hardly more load than without them. Each stage's time is
# printed as it ends and all of them in a table at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${KVO_JOBS:-$(nproc)}
test_jobs=${KVO_TEST_JOBS:-$jobs}
[[ "$jobs" =~ ^[1-9][0-9]*$ && "$test_jobs" =~ ^[1-9][0-9]*$ ]] \
  || { echo "KVO_JOBS and KVO_TEST_JOBS must be positive numbers" >&2; exit 2; }
quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

start_all=$SECONDS
times=$(mktemp "${TMPDIR:-/tmp}/kvo-test-times.XXXXXX")
trap 'rm -f "$times"' EXIT

# stage NAME COMMAND...: runs the command, prints and records how long it took, and the
# processor time it used (time on a busy machine is no measure of the work; this is).
stage() {
  local name=$1 begin=$SECONDS rc=0 took me=$BASHPID cpu0 cpu
  shift
  cpu0=$(cpu_seconds "$me")
  echo "== $name (at $(clock $((SECONDS - start_all)))) =="
  "$@" || rc=$?
  took=$((SECONDS - begin))
  cpu=$(($(cpu_seconds "$me") - cpu0))
  echo "== $name: $(clock "$took"), processor $(clock "$cpu")$( ((rc == 0)) || echo ", FAILED (status $rc)") =="
  printf '%-62s %7s %9s%s\n' "$name" "$(clock "$took")" "$(clock "$cpu")" \
    "$( ((rc == 0)) || echo '  FAILED')" >>"$times"
  return $rc
}
# cpu_seconds PID: the processor time of the shell PID's finished children.
cpu_seconds() {
  local s
  read -r s <"/proc/$1/stat"
  s=${s##*) }
  set -- $s
  echo $(((${14} + ${15}) / ticks))
}
ticks=$(getconf CLK_TCK)
clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

stage "install packages" "$root/scripts/install-deps.sh"

export CCACHE_BASEDIR=$root
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-4G}
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-include_file_mtime,include_file_ctime,time_macros}

build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$root/$dir" -j "$jobs"
}

# ThreadSanitizer: only the tests labelled "tsan" (sessions and threads of the P2P
# stand-ins and the session library), and only their programs are built; a test's
# target carries the test's name (a sharded test's, without its "_<shard>").
build_tsan() {
  local dir=$root/build-tsan name targets=() all
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVO_TSAN=ON -DKVO_BENCH=OFF >/dev/null
  all=$(ninja -C "$dir" -t targets all | sed 's/: .*//')
  while read -r name; do
    grep -qx -- "$name" <<<"$all" || name=${name%_[0-9]*}
    targets+=("$name")
  done < <(ctest --test-dir "$dir" -N -L tsan | sed -n 's/^ *Test *#[0-9]*: *//p')
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
}

# The trees the later stages need, one after the other, each into its own log; each
# leaves build/test-logs/<tree>.done (its status) when it ends.
logs=$root/build/test-logs
background_builds() {
  local tree rc
  for tree in build-asan build-tsan build-fuzz; do
    rc=0
    case $tree in
      build-asan) stage "ASan+UBSan build (behind the tests)" \
                    build build-asan -DCMAKE_BUILD_TYPE=Debug -DKVO_SANITIZE=ON -DKVO_BENCH=OFF ;;
      build-tsan) stage "TSan build, label tsan (behind the tests)" build_tsan ;;
      build-fuzz) stage "fuzz targets build (behind the tests)" \
                    env KVO_FUZZ_BUILD_DIR="$root/build-fuzz" KVO_JOBS="$jobs" "$root/scripts/fuzz.sh" --build-only ;;
    esac >"$logs/$tree.log" 2>&1 || rc=$?
    echo "$rc" >"$logs/$tree.done"
  done
}
# await TREE: waits for a background build; its log's end when it failed.
await() {
  local tree=$1 begin=$SECONDS rc
  while [ ! -e "$logs/$tree.done" ]; do
    kill -0 "$background" 2>/dev/null || break
    sleep 2
  done
  rc=$(cat "$logs/$tree.done" 2>/dev/null || echo 1)
  grep -h "^== .*behind the tests): " "$logs/$tree.log" 2>/dev/null || true
  ((SECONDS - begin < 5)) || echo "== waited $(clock $((SECONDS - begin))) for $tree after the tests before it =="
  if [ "$rc" != 0 ]; then
    echo "== $tree did not build; the end of $logs/$tree.log: ==" >&2
    tail -n 60 "$logs/$tree.log" >&2 || true
    return 1
  fi
}

# The three builds and the compiler cache take some 9 GB; a full disk shows as a failed
# link, so the room there was is in the log.
echo "== free disk space: $(df -h --output=avail "$root" | tail -1 | tr -d ' ') at $root; $jobs jobs at once, $test_jobs tests =="
stage "plain build" build build -DCMAKE_BUILD_TYPE=RelWithDebInfo

background=
if [ "$quick" = 0 ]; then
  mkdir -p "$logs"
  rm -f "$logs"/*.done
  (
    # The lowest CPU and disk priority, for this shell and all it starts.
    renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true
    ionice -c 3 -p "$BASHPID" >/dev/null 2>&1 || true
    background_builds
  ) </dev/null &
  background=$!
  echo "== the sanitizer and fuzz trees build behind the tests, logs in $logs =="
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_ctest() { # build dir, extra ctest args...
  local dir=$1; shift
  "$root/scripts/with-test-session.sh" \
    xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$root/$dir" -j "$test_jobs" --output-on-failure --timeout 300 "$@"
}

report() {
  echo "== stage times (total $(clock $((SECONDS - start_all))); $jobs jobs, $test_jobs tests) =="
  printf '%-62s %7s %9s\n' "stage" "time" "processor"
  cat "$times"
  echo "== disk: $(du -sch "$root"/build "$root"/build-asan "$root"/build-tsan "$root"/build-fuzz 2>/dev/null \
        | awk '{ n = split($2, p, "/"); printf "%s%s %s", sep, p[n], $1; sep = ", " }'); compiler cache $(ccache -s 2>/dev/null \
        | sed -n 's/.*[Cc]ache size (GB): *\([0-9.]*\).*/\1 GB/p' | head -1) =="
}

status=0
stage "tests (plain build)" run_ctest build || status=1
if [ "$quick" = 1 ]; then
  report
  exit $status
fi
if await build-asan; then
  stage "tests (AddressSanitizer + UndefinedBehaviorSanitizer build)" run_ctest build-asan || status=1
else
  status=1
fi
if await build-tsan; then
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    stage "tests (ThreadSanitizer build, label tsan)" run_ctest build-tsan -L tsan || status=1
else
  status=1
fi
if await build-fuzz; then
  KVO_FUZZ_BUILD_DIR=$root/build-fuzz KVO_JOBS=$jobs \
    stage "fuzzing (libFuzzer, ${KVO_FUZZ_SECONDS:-15}s per target, $jobs at once)" \
    "$root/scripts/fuzz.sh" --run-only "${KVO_FUZZ_SECONDS:-15}" || status=1
else
  status=1
fi
wait "$background" 2>/dev/null || true
report
exit $status
