#!/usr/bin/env bash
# Makes one test clip with the ffmpeg program and, for video, its packet index.
# usage: make_media.sh <ffmpeg> <ffprobe> <out> <kind> [args...]
#   video <codec h264|h265> <WxH> <seconds> [slices] [source] [pix_fmt]   Annex-B, 20 fps, no
#         B-frames, a key frame every 20 frames with its parameter sets, access-unit
#         delimiters; source is ffmpeg's test picture (testsrc2, or smptebars, ...);
#         pix_fmt yuv420p (limited range) or yuvj420p (full range);
#         <out>.idx gets one line per access unit: "size key pts_ms".
#   aac <rate> <seconds>     ADTS, mono, a 1 kHz tone
#   opus <rate> <seconds> <frame_ms>   Ogg Opus, mono, a 1 kHz tone
#   alaw <rate> <seconds>    raw G.711 A-law, mono, a 1 kHz tone
#   ulaw <rate> <seconds>    raw G.711 mu-law, mono, a 1 kHz tone
set -euo pipefail
ffmpeg=$1 ffprobe=$2 out=$3 kind=$4; shift 4
q=(-hide_banner -loglevel error -y -nostdin)
tmp=$out.tmp
case $kind in
  video)
    codec=$1 size=$2 secs=$3 slices=${4:-1} source=${5:-testsrc2} pixfmt=${6:-yuv420p}
    src=(-f lavfi -i "$source=size=$size:rate=20" -t "$secs" -pix_fmt "$pixfmt" -threads 2)
    if [ "$codec" = h264 ]; then
      # crf 30 keeps a 4K key frame well under the session library's message limit
      "$ffmpeg" "${q[@]}" "${src[@]}" -c:v libx264 -preset ultrafast -crf 30 -bf 0 -g 20 \
        -keyint_min 20 -sc_threshold 0 -x264-params "aud=1:slices=$slices" \
        -bsf:v dump_extra=freq=keyframe -f h264 "$tmp"
    else
      "$ffmpeg" "${q[@]}" "${src[@]}" -c:v libx265 -preset ultrafast -crf 30 \
        -x265-params "bframes=0:keyint=20:min-keyint=20:scenecut=0:aud=1:repeat-headers=1:log-level=error" \
        -f hevc "$tmp"
    fi
    "$ffprobe" -v error -show_entries packet=size,flags -of csv=p=0 "$tmp" |
      awk -F, '{ printf "%d %d %d\n", $1, ($2 ~ /K/) ? 1 : 0, (NR - 1) * 50 }' > "$out.idx"
    ;;
  aac)
    "$ffmpeg" "${q[@]}" -f lavfi -i "sine=frequency=1000:sample_rate=$1" -t "$2" -ac 1 \
      -c:a aac -b:a 32k -f adts "$tmp" ;;
  opus)
    "$ffmpeg" "${q[@]}" -f lavfi -i "sine=frequency=1000:sample_rate=$1" -t "$2" -ac 1 \
      -c:a libopus -b:a 32k -frame_duration "$3" -f ogg "$tmp" ;;
  alaw)
    "$ffmpeg" "${q[@]}" -f lavfi -i "sine=frequency=1000:sample_rate=$1" -t "$2" -ac 1 \
      -c:a pcm_alaw -f alaw "$tmp" ;;
  ulaw)
    "$ffmpeg" "${q[@]}" -f lavfi -i "sine=frequency=1000:sample_rate=$1" -t "$2" -ac 1 \
      -c:a pcm_mulaw -f mulaw "$tmp" ;;
  *) echo "unknown kind $kind" >&2; exit 2 ;;
esac
mv "$tmp" "$out"
