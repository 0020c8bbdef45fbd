#!/usr/bin/env bash
# How the recorder's files play in Chromium: a <video> plays each to its end and seeks
# into every GOP (the picture compared with the camera stream's own decode), MSE takes
# the whole file, and MSE with one SourceBuffer per track shows where picture and sound
# start. A measurement, not part of CI: it needs Debian's chromium installed.
#
#   KVO_KEEP_TEST_FILES=1 ./build/tests/bin/link_recplay -platform offscreen
#   scripts/chromium-playback-check.sh [DIR]   # DIR: the link_recplay-XXXXXX it left
#
# Each *.mp4 in DIR is checked; its camera stream (same name, .h264/.h265) gives the
# reference pictures. The results are printed as "name | step | values" lines.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
page="$here/tests/media/chromium_play.html"
dir=${1:-$(ls -dt "${TMPDIR:-/tmp}"/link_recplay-* 2>/dev/null | head -n 1 || true)}
[[ -n "$dir" && -d "$dir" ]] || { echo "no recordings directory (run link_recplay with KVO_KEEP_TEST_FILES=1)" >&2; exit 2; }
browser=$(command -v chromium || true)
[[ -n "$browser" ]] || { echo "chromium is not installed (apt-get install --no-install-recommends chromium)" >&2; exit 2; }
bound=${CHECK_BOUND_SECONDS:-900}

work=$(mktemp -d "${TMPDIR:-/tmp}/chromium-check-XXXXXX")
server_pid= browser_pid=
cleanup() {
  local pid
  for pid in $browser_pid $server_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT

cp "$page" "$work/index.html"
shopt -s nullglob
for mp4 in "$dir"/*.mp4; do
  name=$(basename "$mp4" .mp4)
  ln -s "$mp4" "$work/$name.mp4"
  raw=
  for ext in h264 h265; do [[ -f "$dir/$name.$ext" ]] && raw="$dir/$name.$ext"; done
  if [[ -n "$raw" ]]; then
    # Every picture of the camera's stream, in presentation order, shrunk to 64x36 RGB.
    fmt=${raw##*.}; [[ $fmt == h265 ]] && fmt=hevc
    ffmpeg -v error -nostdin -y -f "$fmt" -i "$raw" -vf scale=64:36:flags=area \
      -pix_fmt rgb24 -f rawvideo "$work/$name.ref" || rm -f "$work/$name.ref"
  fi
done

# The list the page walks: each file's tracks with the MSE codec strings read from its sample entries.
python3 - "$work" <<'EOF'
import json, os, struct, sys

work = sys.argv[1]

def boxes(d, o, end):
    while o + 8 <= end:
        size, kind = struct.unpack('>I4s', d[o:o + 8])
        head = 8
        if size == 1:
            size, head = struct.unpack('>Q', d[o + 8:o + 16])[0], 16
        elif size == 0:
            size = end - o
        if size < head:
            return
        yield kind.decode('latin1'), o + head, o + size
        o += size

def child(d, o, end, kind):
    return next(((b, e) for k, b, e in boxes(d, o, end) if k == kind), None)

def descriptor(d, o):
    tag, n, o = d[o], 0, o + 1
    while True:
        c = d[o]; o += 1
        n = (n << 7) | (c & 0x7F)
        if not c & 0x80:
            return tag, o, o + n

def mp4a_codec(d, b, e):
    esds = child(d, b + 28, e, 'esds')
    if not esds:
        return 'mp4a'
    tag, o, end = descriptor(d, esds[0] + 4)           # ES_Descriptor
    flags = d[o + 2]; o += 3
    if flags & 0x80: o += 2
    if flags & 0x40: o += 1 + d[o]
    if flags & 0x20: o += 2
    tag, o, end = descriptor(d, o)                      # DecoderConfigDescriptor
    oti = d[o]
    if oti != 0x40:
        return 'mp4a.%02x' % oti
    tag, o, end = descriptor(d, o + 13)                 # DecoderSpecificInfo
    aot = d[o] >> 3
    return 'mp4a.40.%d' % aot

def hevc_codec(fourcc, d, b, e):
    c = child(d, b + 78, e, 'hvcC')
    if not c:
        return fourcc
    p = c[0]
    space, tier, idc = d[p + 1] >> 6, (d[p + 1] >> 5) & 1, d[p + 1] & 0x1F
    compat = struct.unpack('>I', d[p + 2:p + 6])[0]
    compat = int('{:032b}'.format(compat)[::-1], 2)
    cons = list(d[p + 6:p + 12])
    while cons and cons[-1] == 0:
        cons.pop()
    s = '%s.%s%d.%X.%s%d' % (fourcc, ('', 'A', 'B', 'C')[space], idc, compat, 'LH'[tier], d[p + 12])
    return s + ''.join('.%X' % x for x in cons)

def tracks(path):
    d = open(path, 'rb').read()
    moov = child(d, 0, len(d), 'moov')
    found = []
    for k, tb, te in boxes(d, *moov):
        if k != 'trak':
            continue
        tkhd = child(d, tb, te, 'tkhd')
        tid = struct.unpack('>I', d[tkhd[0] + (20 if d[tkhd[0]] == 1 else 12):][:4])[0]
        stsd = child(d, *child(d, *child(d, *child(d, tb, te, 'mdia'), 'minf'), 'stbl'), 'stsd')
        for fourcc, b, e in boxes(d, stsd[0] + 8, stsd[1]):
            if fourcc in ('avc1', 'avc3'):
                c = child(d, b + 78, e, 'avcC')
                codec = '%s.%02X%02X%02X' % (fourcc, d[c[0] + 1], d[c[0] + 2], d[c[0] + 3]) if c else fourcc
                kind = 'video'
            elif fourcc in ('hvc1', 'hev1'):
                codec, kind = hevc_codec(fourcc, d, b, e), 'video'
            elif fourcc == 'mp4a':
                codec, kind = mp4a_codec(d, b, e), 'audio'
            elif fourcc == 'Opus':
                codec, kind = 'opus', 'audio'
            else:                                       # 'alaw', 'ulaw' and others: the fourcc itself
                codec, kind = fourcc, 'audio'
            found.append({'id': tid, 'kind': kind, 'codec': codec,
                          'mime': '%s/mp4; codecs="%s"' % (kind, codec)})
            break
    return found

items = []
for f in sorted(os.listdir(work)):
    if not f.endswith('.mp4'):
        continue
    name = f[:-4]
    t = tracks(os.path.join(work, f))
    items.append({'name': name, 'file': f, 'container': 'video/mp4', 'tracks': t,
                  'codecs': [x['codec'] for x in t],
                  'ref': name + '.ref' if os.path.exists(os.path.join(work, name + '.ref')) else None})
json.dump(items, open(os.path.join(work, 'list.json'), 'w'), indent=1)
for i in items:
    print('%s | codecs | %s' % (i['name'], ' '.join('%s(track %d)=%s' % (x['kind'], x['id'], x['codec']) for x in i['tracks'])))
EOF

# Serves the directory with byte ranges (a <video> seeks by them) and takes the page's results.
cat > "$work/serve.py" <<'EOF'
import http.server, os, re, sys

work = sys.argv[1]

class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **kw):
        super().__init__(*a, directory=work, **kw)

    def log_message(self, *a):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        name = {'/result': 'progress.txt', '/done': 'done.txt'}.get(self.path)
        if name:
            with open(os.path.join(work, name), 'ab') as f:
                f.write(body)
        self.send_response(204)
        self.end_headers()

    def send_head(self):
        self.remaining = None
        m = re.match(r'bytes=(\d+)-(\d*)$', self.headers.get('Range', ''))
        path = self.translate_path(self.path)
        if not m or not os.path.isfile(path):
            return super().send_head()
        size = os.path.getsize(path)
        start = int(m.group(1))
        end = min(int(m.group(2)) if m.group(2) else size - 1, size - 1)
        if start >= size:
            self.send_error(416)
            return None
        f = open(path, 'rb')
        f.seek(start)
        self.send_response(206)
        self.send_header('Content-Type', self.guess_type(path))
        self.send_header('Accept-Ranges', 'bytes')
        self.send_header('Content-Range', 'bytes %d-%d/%d' % (start, end, size))
        self.send_header('Content-Length', str(end - start + 1))
        self.end_headers()
        self.remaining = end - start + 1
        return f

    def copyfile(self, source, outputfile):
        left = getattr(self, 'remaining', None)
        if left is None:
            return super().copyfile(source, outputfile)
        while left > 0:
            chunk = source.read(min(65536, left))
            if not chunk:
                break
            outputfile.write(chunk)
            left -= len(chunk)

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.handle_error = lambda request, address: None  # the browser drops connections it no longer needs
with open(os.path.join(work, 'port'), 'w') as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
EOF
python3 "$work/serve.py" "$work" &
server_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.1; done
[[ -s "$work/port" ]] || { echo "the file server did not start" >&2; exit 1; }
port=$(cat "$work/port")

"$browser" --headless=new --no-sandbox --disable-gpu --mute-audio \
  --autoplay-policy=no-user-gesture-required --user-data-dir="$work/profile" \
  --no-first-run --disable-background-media-suspend \
  "http://127.0.0.1:$port/index.html" >"$work/browser.log" 2>&1 &
browser_pid=$!

# The page posts its whole text when it has walked every file.
for ((i = 0; i < bound * 2; ++i)); do
  [[ -s "$work/done.txt" ]] && break
  kill -0 "$browser_pid" 2>/dev/null || break
  sleep 0.5
done
echo "# $("$browser" --version 2>/dev/null)"
if [[ -s "$work/done.txt" ]]; then
  cat "$work/done.txt"
else
  echo "# the page did not finish within ${bound}s; what it had reported:"
  cat "$work/progress.txt" 2>/dev/null || true
  tail -n 20 "$work/browser.log" >&2
  exit 1
fi
