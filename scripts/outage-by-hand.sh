#!/usr/bin/env bash
# By hand, not in ctest: the real program against the stand-in cloud and the demo
# account's simulated cameras on a virtual screen; one session-library camera (Front door)
# and one TUTK camera (Kitchen) are killed for OUTAGE seconds (default 360) and started again, and the
# screen is saved every STEP seconds (default 20) under build/screens/outage_LANG_*.png.
# No click is made after the first plays: the tiles must come back by themselves.
#   scripts/outage-by-hand.sh en|zh [OUTAGE] [STEP]
# Needs the program built (scripts/run.sh builds it). Runs in a folder of its own, so
# one English and one Chinese run can go side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
lang=${1:?usage: outage-by-hand.sh en|zh [OUTAGE] [STEP]}
outage=${2:-360}
step=${3:-20}
bin=$root/build/bin
run=$root/build/outage-$lang
shots=$root/build/screens
mkdir -p "$run" "$shots"
run=$(cd "$run" && pwd)
export HOME=$run/home XDG_DATA_HOME=$run/home/.local/share XDG_CONFIG_HOME=$run/home/.config
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
# The language packs shipped with the program; language 0 is Chinese, 1 English; the
# region is the stand-in's plain host.
cp "$root/build/dist/lang.dll" "$run/lang.dll"
printf '{"countryCode":"CN","machineCode":"cn","language":%d,"filestorage":"%s"}\n' \
  "$([ "$lang" = zh ] && echo 0 || echo 1)" "$run/storage" >"$run/config.dll"

[ -f "$run/certs/cert.pem" ] || platform/cloud/make-cert.sh "$run/certs"
rm -f "$run/ports.json"
"$bin/kvo-cloud-standin" --cert "$run/certs/cert.pem" --key "$run/certs/key.pem" \
  --ports-file "$run/ports.json" >"$run/standin.log" 2>&1 &
standin=$!
for _ in $(seq 100); do [ -s "$run/ports.json" ] && break; sleep 0.1; done
port() { python3 -c "import json;print(json.load(open('$run/ports.json'))['$1'])"; }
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
media=$bin/../test-media
api_port=$(port api)
admin_port=$(port admin)
rm -f "$run/camera-input"
mkfifo -m 600 "$run/camera-input"
exec 8<>"$run/camera-input"
declare -A pid args
start_camera() { # DID
  local did=$1
  eval "set -- ${args[$did]}"
  "$bin/kvo-camera" "$@" <&8 >>"$run/camera-$did.out" 2>&1 &
  pid[$did]=$!
}
while read -r road did model fw token clip sound rate; do
  if [ "$road" = vask ]; then
    args[$did]="--api https://127.0.0.1:$api_port --ca $run/certs/cert.pem --did $did --token $token --model $model --media $media/$clip --audio $media/$sound --audio-rate $rate --timeline 300 --fps 25"
  else
    args[$did]="--tutk --admin http://127.0.0.1:$admin_port --did $did --media $media/$clip --audio $media/$sound --audio-rate $rate --timeline 300"
  fi
  start_camera "$did"
done < <(python3 platform/login/demo_cameras.py platform/cloud/fixtures/account.json)
cleanup() { for p in "${pid[@]}"; do kill "$p" 2>/dev/null || true; done; kill "$standin" 2>/dev/null || true; }
trap cleanup EXIT

export KVO_LOGIN_TEST_MODE=succeed KVO_LOGIN_ACCOUNT=demo@kvo.example KVO_LOGIN_PASSWORD=kvo-demo-2026
export OUTAGE=$outage STEP=$step SHOTS=$shots LANG_TAG=$lang RUN=$run
export -f start_camera
rm -f "$run/restarted" "$run/restart-request"
cd "$run"
xvfb-run -a -s "-screen 0 1600x900x24" bash -c '
  "$1" & app=$!
  sleep 14
  wins=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null || true)
  win=$(for w in $wins; do eval "$(xdotool getwindowgeometry --shell "$w")"; echo "$((WIDTH * HEIGHT)) $w"; done \
        | sort -n | tail -1 | cut -d" " -f2)
  eval "$(xdotool getwindowgeometry --shell "$win")"
  if [ "$(echo "$wins" | wc -w)" -gt 2 ]; then
    for _ in $(seq $(($(echo "$wins" | wc -w) - 2))); do
      xdotool mousemove $((X + 20)) $((Y + HEIGHT - 20)) click 1; sleep 0.5
    done
  fi
  for fy in 1 3; do for fx in 1 3; do
    xdotool mousemove $((X + WIDTH * 124 / 1100 + WIDTH * 966 * fx / 4400)) \
                      $((Y + HEIGHT * 53 / 700 + HEIGHT * 607 * fy / 2800 + 15)) click 1
    sleep 0.5
  done; done
  xdotool mousemove 5 5
  sleep 20
  import -window root "$SHOTS/outage_${LANG_TAG}_000_playing.png"
  echo "$(date +%T) killing the cameras $2 and $3"
  kill "$4" "$5"
  t=0
  while [ $t -lt $((OUTAGE + 150)) ]; do
    sleep "$STEP"; t=$((t + STEP))
    if [ $t -ge "$OUTAGE" ] && [ ! -e "$RUN/restarted" ]; then
      touch "$RUN/restarted"; echo "$(date +%T) starting the cameras again"
      echo restart > "$RUN/restart-request"
      for _ in $(seq 50); do [ -e "$RUN/restart-request" ] || break; sleep 0.2; done
    fi
    import -window root "$SHOTS/$(printf "outage_%s_%03d" "$LANG_TAG" $t).png"
  done
  kill $app; wait $app' run "$bin/KVO Camera" cam-quenta-01 cam-v2-04 "${pid[cam-quenta-01]}" "${pid[cam-v2-04]}" &
xvfb=$!
# The cameras are started again from here, where their arguments are.

while kill -0 "$xvfb" 2>/dev/null; do
  if [ -e "$run/restart-request" ]; then
    start_camera cam-quenta-01
    start_camera cam-v2-04
    rm -f "$run/restart-request"
  fi
  sleep 0.5
done
