#!/usr/bin/env bash
# Installs what is needed, builds the tree twice (plain, and with AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs every test of both builds.
# GUI tests run under a virtual X server, keychain tests against a real Secret Service.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

"$root/scripts/install-deps.sh"

export CCACHE_BASEDIR=$root
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-include_file_mtime,include_file_ctime,time_macros}

build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$root/$dir" -j "$jobs"
}

build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
build build-asan -DCMAKE_BUILD_TYPE=Debug -DKVO_SANITIZE=ON -DKVO_BENCH=OFF

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_ctest() { # build dir
  "$root/scripts/with-test-session.sh" \
    xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir "$root/$1" -j "$jobs" --output-on-failure --timeout 300
}

status=0
echo "== tests (plain build) =="
run_ctest build || status=1
echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer build) =="
run_ctest build-asan || status=1
exit $status
