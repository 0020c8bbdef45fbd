#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring (a real
# Secret Service). By default HOME is a fresh empty folder, so tests touch nothing real;
# KVO_KEEP_HOME=1 keeps the caller's HOME (the demo run keeps its settings that way).
# A private PulseAudio server whose default sink is a null sink ("kvo_null") gives Qt's
# audio output a device; tests hear what was played on its monitor source.
set -euo pipefail
if [ "${KVO_KEEP_HOME:-0}" != 1 ]; then
  export HOME=$(mktemp -d /tmp/kvo-test-home.XXXXXX)
  trap 'rm -rf "$HOME"' EXIT
fi
export XDG_RUNTIME_DIR=$(mktemp -d /tmp/kvo-runtime.XXXXXX)
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
stop_audio() { [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && timeout 10 pactl exit >/dev/null 2>&1 || true; }
trap 'stop_audio; rm -rf "$XDG_RUNTIME_DIR"; [ "${KVO_KEEP_HOME:-0}" = 1 ] || rm -rf "$HOME"' EXIT
if command -v pulseaudio >/dev/null; then
  # Anonymous clients: every test has a HOME of its own and so no shared cookie.
  pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disable-shm=yes -F /dev/null \
    --load="module-native-protocol-unix auth-anonymous=1" \
    --load="module-null-sink sink_name=kvo_null rate=48000" \
    --load="module-always-sink" >/dev/null 2>&1 || echo "with-test-session: no audio server" >&2
fi
dbus-run-session -- bash -c '
  eval "$(printf "kvo-test\n" | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
  export GNOME_KEYRING_CONTROL
  "$@"' with-test-session "$@"
