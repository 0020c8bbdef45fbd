#!/usr/bin/env bash
# Installs what is needed, builds the tree twice (plain, and with AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs every test of both builds, the thread tests under
# ThreadSanitizer and each fuzz target for a bounded time; with --quick only the plain
# build and its tests.
# GUI tests run under a virtual X server, keychain tests against a real Secret Service.
#   scripts/test.sh            the whole run (what CI does)
#   scripts/test.sh --quick    the developer's loop: the plain build and its tests only
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac

"$root/scripts/install-deps.sh"

export CCACHE_BASEDIR=$root
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-4G}
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-include_file_mtime,include_file_ctime,time_macros}

build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$root/$dir" -j "$jobs"
}

# The three builds and the compiler cache take some 9 GB; a full disk shows as a failed
# link, so the room there was is in the log.
echo "== free disk space: $(df -h --output=avail "$root" | tail -1 | tr -d ' ') at $root =="
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "$quick" = 0 ]; then
  build build-asan -DCMAKE_BUILD_TYPE=Debug -DKVO_SANITIZE=ON -DKVO_BENCH=OFF

  # ThreadSanitizer: only the tests labelled "tsan" (sessions and threads of the P2P
  # stand-ins and the session library); a test's target carries the test's name.
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVO_TSAN=ON -DKVO_BENCH=OFF >/dev/null
  mapfile -t tsan_tests < <(ctest --test-dir "$root/build-tsan" -N -L tsan | sed -n 's/^ *Test *#[0-9]*: *//p')
  cmake --build "$root/build-tsan" -j "$jobs" --target "${tsan_tests[@]}"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_ctest() { # build dir, extra ctest args...
  local dir=$1; shift
  "$root/scripts/with-test-session.sh" \
    xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$root/$dir" -j "$jobs" --output-on-failure --timeout 300 "$@"
}

status=0
echo "== tests (plain build) =="
run_ctest build || status=1
[ "$quick" = 1 ] && exit $status
echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer build) =="
run_ctest build-asan || status=1
echo "== tests (ThreadSanitizer build, label tsan) =="
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} run_ctest build-tsan -L tsan || status=1
echo "== fuzzing (libFuzzer, bounded time per target) =="
"$root/scripts/fuzz.sh" "${KVO_FUZZ_SECONDS:-15}" || status=1
exit $status
