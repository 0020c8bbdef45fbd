#!/usr/bin/env bash
# Installs what is needed, builds the program, installs it into build/stage and starts
# the installed program against this project's loopback stand-in of the partner cloud
# (HTTPS, seeded account). Sign in with the demo
# account demo@kvo.example, password kvo-demo-2026.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
"$root/scripts/install-deps.sh"
export CCACHE_BASEDIR=$root
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what the run needs: what the package ships, the stand-in cloud, the simulated
# camera and its clips (the tests are built by scripts/test.sh).
cmake --build "$root/build" -j "${KVO_JOBS:-$(nproc)}" --target kvo_shipped kvo-cloud-standin kvo-camera kvo_test_media
# The program runs as it is installed: the program folder with its language packs,
# guide manifests and pages, started through its launcher in the user's own folder.
# Installed again only when the build changed: an installation puts the guide manifests
# back, which the program deletes once it has shown the guide.
stage=${KVO_STAGE_DIR:-$root/build/stage}
installed="$stage/lib/kvo-camera/KVO Camera"
if [ ! -e "$installed" ] || [ "$(stat -c %Y "$root/build/bin/KVO Camera")" -gt "$(stat -c %Y "$installed")" ]; then
  cmake --install "$root/build" --prefix "$stage" >/dev/null
fi
export KVO_PROGRAM="$stage/bin/kvo-camera"

run=(platform/login/run-with-standin.sh "$root/build/bin" "${KVO_RUN_DIR:-$root/build/run}")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  # No desktop session: give the credential store a Secret Service of its own.
  KVO_KEEP_HOME=1 exec "$root/scripts/with-test-session.sh" "${run[@]}"
fi
exec "${run[@]}"
