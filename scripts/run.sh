#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it against this project's
# loopback stand-ins of the partner cloud and the cameras.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
"$root/scripts/install-deps.sh"
export CCACHE_BASEDIR=$root
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)"

bin=$root/build/bin
run_dir=${KVO_RUN_DIR:-$root/build/run}
mkdir -p "$run_dir"
cd "$run_dir"

if [ -z "${DISPLAY:-}" ]; then
  echo "No DISPLAY: starting the program on a virtual screen (xvfb-run)."
  exec xvfb-run -a "$bin/KVO Camera"
fi
exec "$bin/KVO Camera"
