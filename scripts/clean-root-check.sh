#!/usr/bin/env bash
# Installs the Debian package into a clean Debian 12 root and starts it there as a new
# user, the way a user of a fresh system would meet it:
#   scripts/clean-root-check.sh [PACKAGE.deb]
# (as root; without an argument the package is built with cpack from ./build).
#
# The root is made with debootstrap (minbase) from the configured apt mirror and kept
# as a base under KVO_ROOT_CACHE (default /var/tmp/kvo-clean-root); each run works on a
# fresh copy. The package goes in with --no-install-recommends, so the root holds only
# what its Depends pull in. The screen (Xvfb), the sound server (PulseAudio with a null
# sink), the session bus with its Secret Service (gnome-keyring) and the stand-in cloud
# run outside the root, reached through sockets; the session bus and the Secret Service
# (gnome-keyring) are put into the root after the package and its dependencies were
# recorded, and run there as the user.
#
# Checks: the package installs; Qt's audio plugins are in the root; the window shows; the
# account is stored and the second start signs in without the sign-in program; on that
# start, against simulated cameras (outside the root, with sound), a tile's play button and
# then its speaker are clicked, and the program's stream must be on the null sink with the
# sink's monitor not silent; then, with the package's recommends installed as apt does by default, the
# Chinese texts render (screenshot in the output folder). CI does not run this script.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
[ "$(id -u)" = 0 ] || { echo "run as root (debootstrap, chroot)" >&2; exit 1; }
for tool in debootstrap Xvfb pulseaudio pactl xdotool import ; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

cache=${KVO_ROOT_CACHE:-/var/tmp/kvo-clean-root}
out=${KVO_CLEAN_ROOT_OUT:-$src/build/clean-root}
mkdir -p "$cache" "$out"
log() { echo "[clean-root] $*"; }
fail() { echo "[clean-root] FAILED: $*" >&2; exit 1; }

# The package.
deb=${1:-}
if [ -z "$deb" ]; then
  rm -rf "$out/package"
  (cd "$src/build" && cpack -G DEB --config CPackConfig.cmake -B "$out/package" >/dev/null)
  deb=$(ls "$out"/package/*.deb | head -1)
fi
[ -f "$deb" ] || fail "no package $deb"
log "package: $(basename "$deb")"

# The base root, made once.
mirror=${KVO_DEBIAN_MIRROR:-$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)}
mirror=${mirror:-http://deb.debian.org/debian}
if [ ! -x "$cache/base/usr/bin/apt-get" ]; then
  log "debootstrap bookworm from $mirror"
  rm -rf "$cache/base"
  debootstrap --variant=minbase bookworm "$cache/base" "$mirror" >"$out/debootstrap.log" 2>&1 \
    || fail "debootstrap (see $out/debootstrap.log)"
fi

root=$cache/root.$$
uid=4601
session=$root/run/kvo-session
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  # What still runs inside this root (the session bus, the keyring, which detach).
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill "${p#/proc/}" 2>/dev/null || true
  done
  for m in dev/pts dev proc; do umount -l "$root/$m" 2>/dev/null || true; done
  [ "${KVO_KEEP_ROOT:-0}" = 1 ] || rm -rf "$root"
}
trap cleanup EXIT
log "fresh root: $root"
cp -a "$cache/base" "$root"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
echo "deb $mirror bookworm main" >"$root/etc/apt/sources.list"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

log "apt-get install --no-install-recommends $(basename "$deb")"
cp "$deb" "$root/tmp/kvo-camera.deb"
in_root apt-get update -q >"$out/apt.log" 2>&1 || fail "apt-get update (see $out/apt.log)"
in_root apt-get install -y -q --no-install-recommends /tmp/kvo-camera.deb >>"$out/apt.log" 2>&1 \
  || fail "installing the package (see $out/apt.log)"
log "installed: $(in_root dpkg-query -W -f='${Version}' kvo-camera), $(in_root dpkg-query -W -f='${binary:Package}\n' | wc -l) packages in the root"
in_root useradd -m -u "$uid" -s /bin/sh kvouser
home=$root/home/kvouser

# The session outside the root.
mkdir -p "$session/runtime"
chown "$uid:$uid" "$session"
chown "$uid:$uid" "$session/runtime"
chmod 700 "$session/runtime"
display=:$((90 + $$ % 100))
Xvfb "$display" -screen 0 1600x900x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
pids+=($!)
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes -F /dev/null \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$session/pulse" \
  --load="module-null-sink sink_name=kvo_null rate=48000" --load="module-always-sink" >"$out/pulse.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$session/pulse" ] && break; sleep 0.1; done
[ -S "$session/pulse" ] || fail "no sound server"
chmod 666 "$session/pulse"
# What the package pulled in is recorded; then the desktop session's own parts (a session
# bus and the Secret Service), which every desktop has, go into the root and run there as
# the user.
in_root dpkg-query -W -f='${binary:Package}\n' >"$out/packages-from-kvo-camera.txt"
for need in libsecret-1-0 libqt5multimedia5-plugins libqt5svg5; do
  grep -q "^$need:" "$out/packages-from-kvo-camera.txt" || fail "$need did not come with the package"
done
log "libsecret-1-0, libqt5multimedia5-plugins and libqt5svg5 came with the package"
in_root apt-get install -y -q --no-install-recommends dbus-daemon dbus-session-bus-common gnome-keyring \
  >>"$out/apt.log" 2>&1 || fail "installing the session bus and keyring"
as_user() { chroot --userspec="$uid:$uid" "$root" env -i PATH=/usr/bin:/bin HOME=/home/kvouser \
  XDG_RUNTIME_DIR=/run/kvo-session/runtime DBUS_SESSION_BUS_ADDRESS=unix:path=/run/kvo-session/bus "$@"; }
as_user dbus-daemon --session --nofork --address=unix:path=/run/kvo-session/bus >"$out/dbus.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$session/bus" ] && break; sleep 0.1; done
[ -S "$session/bus" ] || fail "no session bus"
printf 'kvo-clean-root\n' | as_user gnome-keyring-daemon --unlock --components=secrets >"$out/keyring.log" 2>&1
export PULSE_SERVER=unix:$session/pulse

# The stand-in cloud; its deployment file and certificate inside the root.
run=$out/standin
mkdir -p "$run"
[ -f "$run/certs/cert.pem" ] || "$src/platform/cloud/make-cert.sh" "$run/certs" >/dev/null
rm -f "$run/ports.json"
"$src/build/bin/kvo-cloud-standin" --cert "$run/certs/cert.pem" --key "$run/certs/key.pem" \
  --ports-file "$run/ports.json" >"$run/standin.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$run/ports.json" ] && break; sleep 0.1; done
[ -s "$run/ports.json" ] || fail "the stand-in cloud did not start"
mkdir -p "$home/cloud/certs"
cp "$run/certs/cert.pem" "$home/cloud/certs/cert.pem"
python3 - "$run/ports.json" "$home/cloud/deployment.ini" <<'PY'
import json, sys
ports = json.load(open(sys.argv[1]))
out = ["[cloud]", "cookie_domain=127.0.0.1", "ca_file=certs/cert.pem"]
for section, key in [("api", "api"), ("business", "business"), ("processor", "processor"),
                     ("account", "account"), ("filestorage", "files"), ("statistics", "stats")]:
    out += [f"[{section}]", "host=127.0.0.1", "scheme=https", f"port={ports[key]}"]
open(sys.argv[2], "w").write("\n".join(out) + "\n")
PY
chown -R "$uid:$uid" "$home/cloud"
data=$home/.local/share/tessaro/KVO\ Camera

# Simulated cameras outside the root (loopback), one per camera of the seeded account,
# streaming the test clips with sound; they end at the end of the shared input pipe. They
# run as the user and announce themselves in the user's runtime folder inside the root,
# where the program looks (the peer registry trusts only a folder of the user's own).
media=$src/build/test-media
[ -f "$media/h265_360p.h265" ] && [ -f "$media/alaw_8k.alaw" ] || fail "no test clips in $media"
rm -f "$run/camera-input"
mkfifo -m 600 "$run/camera-input"
exec 8<>"$run/camera-input"
api_port=$(python3 -c "import json;print(json.load(open('$run/ports.json'))['api'])")
admin_port=$(python3 -c "import json;print(json.load(open('$run/ports.json'))['admin'])")
python3 - "$src/platform/cloud/fixtures/account.json" >"$run/cameras.txt" <<'PY'
import json, re, sys
doc = json.load(open(sys.argv[1]))
profiles = {p["model"]: p for p in doc.get("deviceProfiles", {}).get("devices", [])}
defaults = ("quenta.camera", "vantrel.camera", "ostra.camera.pano8")
for cam in doc["cameras"]:
    m = re.match(r"^\d+\.\d+\.\d+_(\d+)$", cam.get("fw_version", ""))
    vask = cam.get("vask")
    need = int(profiles.get(cam["model"], {}).get("vask_version", 0))
    if vask and not (need == -1 or not m or int(m.group(1)) < need):
        print("vask", cam["did"], cam["model"], vask.get("token", ""))
        continue
    profile = profiles.get(cam["model"])
    if profile is None and any(d in cam["model"] for d in defaults):
        profile = {"vask_version": 0, "video_encoding": {"codec": 1}}
    if profile is not None and m and int(profile.get("vask_version", 0)) != -1 \
            and int(m.group(1)) >= int(profile.get("vask_version", 0)):
        continue
    h265 = profile is not None and profile.get("video_encoding", {}).get("codec") == 1
    print("tutk", cam["did"], "h265_360p.h265" if h265 else "h264_360p.h264", "-")
PY
mkdir -p "$session/camera-logs"
chown "$uid:$uid" "$session/camera-logs"
# exec: the background job's pid is the camera's own, which the clean-up ends.
as_camera() { exec setpriv --reuid "$uid" --regid "$uid" --clear-groups \
  env KVO_P2P_DIR="$session/runtime/kvo-p2p" "$src/build/bin/kvo-camera" "$@"; }
while read -r road did what token; do
  if [ "$road" = vask ]; then
    as_camera --api "https://127.0.0.1:$api_port" --ca "$run/certs/cert.pem" --did "$did" \
      --token "$token" --model "$what" --media "$media/h265_360p.h265" --audio "$media/alaw_8k.alaw" \
      --timeline 300 --fps 25 --log "$session/camera-logs/$did.log" <&8 >"$run/camera-$did.out" 2>&1 &
  else
    as_camera --tutk --admin "http://127.0.0.1:$admin_port" --did "$did" \
      --media "$media/$what" --audio "$media/alaw_8k.alaw" --timeline 300 <&8 >"$run/camera-$did.out" 2>&1 &
  fi
  pids+=($!)
done <"$run/cameras.txt"
log "simulated cameras: $(wc -l <"$run/cameras.txt") (with sound)"

# Camera lists the program has logged so far.
camera_lists() { local n; n=$(grep -c " new, " "$data/log.txt" 2>/dev/null) || true; echo "${n:-0}"; }

# One start of the installed launcher as the new user, inside the root. It signs in by
# itself (no one types into a dialog here) and quits when the quit file appears.
start() { # LANG NAME
  rm -f "$home/quit"
  local lists
  lists=$(camera_lists)
  chroot --userspec="$uid:$uid" "$root" env -i PATH=/usr/bin:/bin HOME=/home/kvouser USER=kvouser \
    LANG="$1" DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS=unix:path=/run/kvo-session/bus \
    PULSE_SERVER=unix:/run/kvo-session/pulse XDG_RUNTIME_DIR=/run/kvo-session/runtime QT_DEBUG_PLUGINS=1 \
    KVO_DEPLOYMENT_FILE=/home/kvouser/cloud/deployment.ini KVO_LOGIN_TEST_MODE=succeed \
    KVO_LOGIN_ACCOUNT=demo@kvo.example KVO_LOGIN_PASSWORD=kvo-demo-2026 \
    KVO_LOGIN_TRACE_FILE=/home/kvouser/sign-in-runs KVO_TEST_QUIT_FILE=/home/kvouser/quit \
    /usr/bin/kvo-camera >"$out/$2.out" 2>&1 &
  app=$!
  for _ in $(seq 900); do
    [ "$(camera_lists)" -gt "$lists" ] && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
  done
  [ "$(camera_lists)" -gt "$lists" ] \
    || { tail -20 "$data/log.txt" 2>/dev/null; fail "$2: no camera list"; }
  win=""
  for _ in $(seq 300); do
    prog=$(pgrep -n -f "^/usr/lib/kvo-camera/KVO Camera" || true)
    win=$(DISPLAY=$display xdotool search --onlyvisible --pid "$prog" 2>/dev/null | head -1 || true)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || fail "$2: no window"
  log "$2: window shown ($(DISPLAY=$display xdotool getwindowgeometry "$win" | sed -n 's/ *Geometry: //p'))"
  # The screenshot once the first-run guide (first start) or the tiles have been laid out.
  for _ in $(seq 100); do
    grep -q "first-run guide" "$data/log.txt" 2>/dev/null && break
    sleep 0.1
  done
}
stop() { # NAME
  DISPLAY=$display import -window root "$out/$1.png" 2>/dev/null || true
  touch "$home/quit"
  wait "$app" || fail "$1: exit code $?"
  log "$1: ended with 0; screenshot $out/$1.png"
}

# Qt's audio plugins came with the package (the second start plays sound through them).
plugin=$(ls "$root"/usr/lib/x86_64-linux-gnu/qt5/plugins/audio/ 2>/dev/null | tr '\n' ' ')
[ -n "$plugin" ] || fail "no Qt audio plugin in the root"
log "Qt audio plugins in the root: $plugin"

# Sound: on the running program, by real input. The play button in the middle of each tile
# of the 2 x 2 grid (the grid sits at fixed margins of the main window), then the speaker of
# a playing tile's control bar (it slides up over the tile's lowest 80 px while the pointer
# is over the tile; the speaker is the first cell of the box at its right end). Then the
# program's stream must be on the null sink, and the sink's monitor must not be silent.
video_lines() { local n; n=$(grep -c "video started enable play timer" "$data/log.txt" 2>/dev/null) || true; echo "${n:-0}"; }
sound_lines() { local n; n=$(grep -c ": to play audio" "$data/log.txt" 2>/dev/null) || true; echo "${n:-0}"; }
our_streams() { pactl list sink-inputs 2>/dev/null | grep -c "application.process.id = \"$prog\"" || true; }
sound_check() {
  local wins w X Y WIDTH HEIGHT best=0 area tx ty left top tw th videos i sounds
  export DISPLAY=$display
  rm -f "$out/sound-bar.png" "$out/sound-play.png"
  wins=$(xdotool search --onlyvisible --pid "$prog" 2>/dev/null || true)
  for w in $wins; do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    area=$((WIDTH * HEIGHT)); [ "$area" -gt "$best" ] && { best=$area; win=$w; }
  done
  eval "$(xdotool getwindowgeometry --shell "$win")"
  tw=$((WIDTH * 966 / 2200)); th=$((HEIGHT * 607 / 1400))
  videos=$(video_lines)
  for ty in 0 1; do for tx in 0 1; do
    xdotool mousemove $((X + WIDTH * 124 / 1100 + tx * tw + tw / 2)) $((Y + HEIGHT * 53 / 700 + ty * th + th / 2 + 15)) click 1
    sleep 0.3
  done; done
  for _ in $(seq 300); do [ "$(video_lines)" -gt "$videos" ] && break; sleep 0.1; done
  import -window root "$out/sound-play.png" 2>/dev/null || true
  [ "$(video_lines)" -gt "$videos" ] || { grep "camera cam" "$data/log.txt" | tail -20; fail "sound: no tile plays video"; }
  log "sound: $(( $(video_lines) - videos )) tile(s) play video after clicking their play buttons"
  for ty in 0 1; do for tx in 0 1; do
    left=$((X + WIDTH * 124 / 1100 + tx * tw)); top=$((Y + HEIGHT * 53 / 700 + ty * th))
    for _ in 1 2 3; do
      sounds=$(sound_lines)
      xdotool mousemove $((left + tw / 2)) $((top + th / 2))
      sleep 0.2
      xdotool mousemove $((left + tw - 6 - 160 + 30)) $((top + th - 80 + 24))
      sleep 0.6
      [ -f "$out/sound-bar.png" ] || import -window root "$out/sound-bar.png" 2>/dev/null || true
      xdotool click 1
      for _ in $(seq 20); do [ "$(sound_lines)" -gt "$sounds" ] && break; sleep 0.1; done
      [ "$(sound_lines)" -gt "$sounds" ] && break
    done
    [ "$(sound_lines)" -gt "$sounds" ] || continue
    for _ in $(seq 100); do [ "$(our_streams)" -gt 0 ] && break; sleep 0.1; done
    [ "$(our_streams)" -gt 0 ] && break 2
  done; done
  [ "$(our_streams)" -gt 0 ] || { pactl list sink-inputs; fail "sound: no stream of the program (pid $prog) on the sink"; }
  log "sound: $(grep -m1 ': to play audio' "$data/log.txt" | sed 's/.*camera //') by a click on the tile's speaker"
  for _ in $(seq 100); do grep -q ': audio on' "$data/log.txt" && break; sleep 0.1; done
  log "sound: the program logs $(grep -m1 ': audio on' "$data/log.txt" | sed 's/.*camera //')"
  pactl list sink-inputs | awk -v pid="$prog" '
    /^Sink Input #/ { id = $3 } /Sink:/ { sink = $2 } /application.name = / { name = $0 }
    /application.process.binary = / { bin = $0; sub(/^[ \t]*/, "", bin) }
    /application.process.id = / && index($0, "\"" pid "\"") { sub(/^[ \t]*/, "", name); line = id " sink " sink " " name " pid " pid }
    END { if (line != "") print line ", " bin }' \
    | while read -r line; do log "sound: sink input $line"; done
  log "sound: the null sink is $(pactl list short sinks | awk '$2 == "kvo_null" { print "#" $1 " kvo_null" }')"
  timeout 1 parec -d kvo_null.monitor --raw --format=s16le --rate=48000 --channels=2 >"$out/sound.raw" 2>/dev/null || true
  python3 - "$out/sound.raw" <<'PY' | while read -r line; do log "sound: $line"; done
import array, math, sys
a = array.array("h", open(sys.argv[1], "rb").read())
n = len(a)
peak = max((abs(x) for x in a), default=0)
rms = math.sqrt(sum(x * x for x in a) / n) if n else 0.0
print(f"recorded {n // 2} frames (48 kHz) from kvo_null.monitor: peak {peak}, RMS {rms:.0f}, {'not silent' if peak > 100 else 'SILENT'}")
PY
  python3 - "$out/sound.raw" <<'PY' || fail "sound: the sink's monitor is silent"
import array, sys
a = array.array("h", open(sys.argv[1], "rb").read())
sys.exit(0 if a and max(abs(x) for x in a) > 100 else 1)
PY
  unset DISPLAY
}

# First start: signs in through the sign-in program, stores the account.
start en_US.UTF-8 first
stop first
runs=$(wc -l <"$home/sign-in-runs")
if grep -q "Storing failed\|Cannot load library secret" "$data/log.txt"; then
  grep -i "storing\|restoring\|secret" "$data/log.txt" | tail -5
  fail "first: the account was not stored"
fi
log "first: sign-in program ran $runs time(s); the account stored (no storing failure in the log)"

# Second start: the stored account signs in, no sign-in program.
start en_US.UTF-8 second
sound_check
stop second
[ "$(wc -l <"$home/sign-in-runs")" = "$runs" ] || fail "second: the sign-in program ran again (account not remembered)"
log "second: signed in with the stored account, no sign-in program"

# Chinese without the recommends: no font with Chinese glyphs in the root.
start zh_CN.UTF-8 chinese-no-recommends
stop chinese-no-recommends

# Chinese: with the recommends (as apt installs them by default) the texts render.
recommends=$(dpkg-deb --field "$deb" Recommends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g' | grep . | tr '\n' ' ')
log "installing the recommends: $recommends"
in_root apt-get install -y -q --no-install-recommends $recommends >>"$out/apt.log" 2>&1 || fail "recommends"
start zh_CN.UTF-8 chinese
grep -q 'language 0' "$data/log.txt" || fail "chinese: not the Chinese pack"
stop chinese
log "ALL CHECKS PASSED"
