#!/usr/bin/env bash
# Runs a command with a real Secret Service: a private D-Bus session holding a
# gnome-keyring-daemon that is unlocked with a throw-away password, under an empty
# fresh HOME. Used around ctest so that keychain tests reach a real credential store:
#   tests/keychain-session.sh ctest --output-on-failure
set -euo pipefail
if [[ -z "${KVO_KEYCHAIN_SESSION:-}" ]]; then
  home=$(mktemp -d "${TMPDIR:-/tmp}/kvo-keychain-home.XXXXXX")
  trap 'rm -rf "$home"' EXIT
  runtime="$home/run"
  mkdir -m 700 -p "$runtime"
  # Not exec: the trap must remove the folder when the session ends.
  KVO_KEYCHAIN_SESSION=1 HOME="$home" XDG_RUNTIME_DIR="$runtime" \
    XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    dbus-run-session -- "$0" "$@"
  exit $?
fi
# Inside the session bus: start the daemon, unlocking (and so creating) the login keyring.
eval "$(printf 'kvo-test-keyring\n' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
"$@"
