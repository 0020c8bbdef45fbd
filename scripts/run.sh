#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it against this project's
# loopback stand-in of the partner cloud (HTTPS, seeded account). Sign in with the demo
# account demo@kvo.example, password kvo-demo-2026.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
"$root/scripts/install-deps.sh"
export CCACHE_BASEDIR=$root
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)"

run=(platform/login/run-with-standin.sh "$root/build/bin" "${KVO_RUN_DIR:-$root/build/run}")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  # No desktop session: give the credential store a Secret Service of its own.
  KVO_KEEP_HOME=1 exec "$root/scripts/with-test-session.sh" "${run[@]}"
fi
exec "${run[@]}"
