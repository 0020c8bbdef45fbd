#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring (a real
# Secret Service). By default HOME is a fresh empty folder, so tests touch nothing real;
# KVO_KEEP_HOME=1 keeps the caller's HOME (the demo run keeps its settings that way).
set -euo pipefail
if [ "${KVO_KEEP_HOME:-0}" != 1 ]; then
  export HOME=$(mktemp -d /tmp/kvo-test-home.XXXXXX)
  trap 'rm -rf "$HOME"' EXIT
fi
export XDG_RUNTIME_DIR=$(mktemp -d /tmp/kvo-runtime.XXXXXX)
trap 'rm -rf "$XDG_RUNTIME_DIR"; [ "${KVO_KEEP_HOME:-0}" = 1 ] || rm -rf "$HOME"' EXIT
dbus-run-session -- bash -c '
  eval "$(printf "kvo-test\n" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
  export GNOME_KEYRING_CONTROL
  "$@"' with-test-session "$@"
