#!/usr/bin/env bash
# Starts the stand-in partner cloud (HTTPS, its seeded account) and then the program,
# which signs in through the KVOClientLogin dialog:
#   run-with-standin.sh BIN_DIR RUN_DIR
# Demo account: demo@kvo.example, password kvo-demo-2026.
# The stand-in stops when the program ends. KVO_PROGRAM names the program to start
# (default: "KVO Camera" in BIN_DIR; scripts/run.sh gives the installed launcher).
set -euo pipefail
bin=$(cd "${1:?usage: run-with-standin.sh BIN_DIR RUN_DIR}" && pwd)
run=${2:?usage: run-with-standin.sh BIN_DIR RUN_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$run"
run=$(cd "$run" && pwd)

[ -f "$run/certs/cert.pem" ] || "$here/../cloud/make-cert.sh" "$run/certs"
rm -f "$run/ports.json"
"$bin/kvo-cloud-standin" --cert "$run/certs/cert.pem" --key "$run/certs/key.pem" \
  --ports-file "$run/ports.json" >"$run/standin.log" 2>&1 &
standin=$!
trap 'kill "$standin" 2>/dev/null || true; wait "$standin" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$run/ports.json" ] && break; sleep 0.1; done
[ -s "$run/ports.json" ] || { echo "the stand-in cloud did not start (see $run/standin.log)" >&2; exit 1; }

python3 - "$run/ports.json" "$run/deployment.ini" <<'PY'
import json, sys
ports = json.load(open(sys.argv[1]))
out = ["[cloud]", "cookie_domain=127.0.0.1", "ca_file=certs/cert.pem"]
for section, key in [("api", "api"), ("business", "business"), ("processor", "processor"),
                     ("account", "account"), ("filestorage", "files"), ("statistics", "stats")]:
    out += [f"[{section}]", "host=127.0.0.1", "scheme=https", f"port={ports[key]}"]
open(sys.argv[2], "w").write("\n".join(out) + "\n")
PY
export KVO_DEPLOYMENT_FILE=$run/deployment.ini

# One simulated camera per camera of the seeded account (session-library cameras and the
# older TUTK ones), streaming the test clips; they end with this script. The session-
# library cameras run on the wall clock (--join-live) as a real camera does: otherwise
# they send as fast as the program takes their pictures, and their sound with them.
cameras=()
# A camera ends at the end of its standard input: they all read one pipe that stays open
# (read-write, nobody writes) until they are stopped.
rm -f "$run/camera-input"
mkfifo -m 600 "$run/camera-input"
exec 8<>"$run/camera-input"
stop_cameras() { for c in "${cameras[@]}"; do kill "$c" 2>/dev/null || true; wait "$c" 2>/dev/null || true; done; }
trap 'stop_cameras; kill "$standin" 2>/dev/null || true; wait "$standin" 2>/dev/null || true' EXIT
media=${KVO_RUN_MEDIA_DIR:-$bin/../test-media}
api_port=$(python3 -c "import json;print(json.load(open('$run/ports.json'))['api'])")
if [ -f "$media/h265_360p.h265" ]; then
  # Each camera sends its sound at the rate and in the codec the program plays it with.
  admin_port=$(python3 -c "import json;print(json.load(open('$run/ports.json'))['admin'])")
  while read -r road did model fw token clip sound rate; do
    if [ "$road" = vask ]; then
      "$bin/kvo-camera" --api "https://127.0.0.1:$api_port" --ca "$run/certs/cert.pem" --did "$did" \
        --token "$token" --model "$model" --media "$media/$clip" --audio "$media/$sound" --audio-rate "$rate" \
        --timeline 300 --fps 25 --join-live 1 --log "$run/camera-$did.log" <&8 >"$run/camera-$did.out" 2>&1 &
    else
      # The older cameras, which the program reaches over the TUTK SDK alone: they read
      # their record (key pair, password, firmware) from the stand-in's admin port and
      # follow its power state.
      "$bin/kvo-camera" --tutk --admin "http://127.0.0.1:$admin_port" --did "$did" \
        --media "$media/$clip" --audio "$media/$sound" --audio-rate "$rate" --timeline 300 \
        <&8 >"$run/camera-$did.out" 2>&1 &
    fi
    cameras+=($!)
  done < <(python3 "$here/demo_cameras.py" "$here/../cloud/fixtures/account.json")
  echo "Simulated cameras: ${#cameras[@]} (logs in $run/camera-*.out)."
  while read -r did model; do
    echo "Not started: $did ($model), a model the program does not list (its log says \"ignore model\")."
  done < <(python3 "$here/demo_cameras.py" --hidden "$here/../cloud/fixtures/account.json")
else
  echo "No test clips in $media: no simulated cameras started."
fi

echo "Stand-in cloud on 127.0.0.1 (ports in $run/ports.json, admin port $(python3 -c "import json;print(json.load(open('$run/ports.json'))['admin'])"))."
echo "Sign in with the demo account: demo@kvo.example / kvo-demo-2026"
cd "$run"
if [ -z "${DISPLAY:-}" ]; then
  # Nobody can type into a dialog on a virtual screen: the sign-in program signs the
  # demo account in by itself, and a screenshot shows what the program displays.
  echo "No DISPLAY: starting the program on a virtual screen (xvfb-run); the demo account"
  echo "signs in without the dialog, the play button of every tile of the first grid page"
  echo "is clicked, and $run/screen.png shows the screen after 25 s."
  echo "Stop it with Ctrl+C."
  export KVO_LOGIN_TEST_MODE=succeed KVO_LOGIN_ACCOUNT=demo@kvo.example KVO_LOGIN_PASSWORD=kvo-demo-2026
  xvfb-run -a -s "-screen 0 1600x900x24" bash -c '
    "$1" & app=$!
    trap "kill $app 2>/dev/null" INT TERM
    sleep 12
    # Tiles wait for their play button: click the centre of each tile of the 2 x 2 grid
    # (a PIN or offline tile ignores it). The grid sits at fixed margins of the window.
    # The main window is the largest of its windows (the first-run guide adds a sheet of
    # the same size and its bubbles).
    wins=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null || true)
    win=$(for w in $wins; do eval "$(xdotool getwindowgeometry --shell "$w")"; echo "$((WIDTH * HEIGHT)) $w"; done \
          | sort -n | tail -1 | cut -d" " -f2)
    if [ -n "$win" ] && eval "$(xdotool getwindowgeometry --shell "$win")"; then
      if [ "$(echo "$wins" | wc -w)" -gt 2 ]; then
        # The guide is up: each click on its sheet closes a bubble, the last one the sheet.
        for _ in $(seq $(($(echo "$wins" | wc -w) - 2))); do
          xdotool mousemove $((X + 20)) $((Y + HEIGHT - 20)) click 1
          sleep 0.5
        done
      fi
      for fy in 1 3; do
        for fx in 1 3; do
          xdotool mousemove $((X + WIDTH * 124 / 1100 + WIDTH * 966 * fx / 4400)) \
                            $((Y + HEIGHT * 53 / 700 + HEIGHT * 607 * fy / 2800 + 15)) click 1
          sleep 0.5
        done
      done
      xdotool mousemove 5 5
    fi
    sleep 12
    import -window root "$2" 2>/dev/null && echo "screenshot: $2"
    wait $app' run "${KVO_PROGRAM:-$bin/KVO Camera}" "$run/screen.png"
else
  "${KVO_PROGRAM:-$bin/KVO Camera}"
fi
