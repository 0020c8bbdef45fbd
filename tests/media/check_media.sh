#!/usr/bin/env bash
# Checks the generated test clips against what the tests rely on: 20 fps, a key frame
# every 20 access units starting with the first, key frames under the session library's
# message limit, and every clip present.
set -euo pipefail
dir=$1
limit=$((0x80000 - 64))
fail=0
check() { # file, seconds
  local idx=$dir/$1.idx n
  [ -s "$dir/$1" ] || { echo "missing $1"; fail=1; return; }
  n=$(wc -l < "$idx")
  [ "$n" -eq $(($2 * 20)) ] || { echo "$1: $n access units, want $(($2 * 20))"; fail=1; }
  awk -v f="$1" -v limit=$limit '
    { want = ((NR - 1) % 20 == 0) ? 1 : 0
      if ($2 != want) { print f ": access unit " NR - 1 " key=" $2; bad = 1 }
      if ($2 == 1 && $1 >= limit) { print f ": key frame of " $1 " bytes"; bad = 1 } }
    END { exit bad }' "$idx" || fail=1
}
for c in h264 h265; do
  check ${c}_360p.$c 5; check ${c}_1080p.$c 3; check ${c}_2160p.$c 1
done
check h264_360p_slices.h264 2
for a in aac_16k.aac aac_48k.aac opus_16k_20ms.opus opus_48k_20ms.opus alaw_8k.alaw alaw_16k.alaw ulaw_8k.ulaw ulaw_16k.ulaw; do
  [ -s "$dir/$a" ] || { echo "missing $a"; fail=1; }
done
[ $fail -eq 0 ] && echo "all clips as expected"
exit $fail
