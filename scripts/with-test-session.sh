#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring
# (a real Secret Service) and an empty fresh HOME, so keychain tests touch nothing real.
set -euo pipefail
export HOME=$(mktemp -d /tmp/kvo-test-home.XXXXXX)
export XDG_RUNTIME_DIR=$HOME/run
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
trap 'rm -rf "$HOME"' EXIT
dbus-run-session -- bash -c '
  eval "$(printf "kvo-test\n" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
  export GNOME_KEYRING_CONTROL
  "$@"' with-test-session "$@"
