#!/usr/bin/env bash
# Cutting a 6000 x 4000 photo to a 480 x 270 front image: our in-process cut against
# vipsthumbnail and ImageMagick on the same file. Prints wall time and peak memory of each.
#
#   bench/crop.sh            (QUORVEL_BUILD_DIR picks the build folder, default build/;
#                             RUNS the number of runs of each, default 7)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$repo" && realpath -m "${QUORVEL_BUILD_DIR:-build}")
runs=${RUNS:-7}
out="$repo/bench/out"
mkdir -p "$out"

if [ ! -f "$build/CMakeCache.txt" ]; then cmake -S "$repo" -B "$build" >/dev/null; fi
cmake --build "$build" -j2 --target crop_bench >/dev/null
bench="$build/crop_bench"

# Real ImageMagick, not a wrapper that some machines put first on the PATH.
convert_bin=$(command -v convert-im6.q16 || command -v convert)
photo="$out/photo.jpg"
[ -f "$photo" ] || "$bench" make "$photo" 6000 4000
width=$(vipsheader -f width "$photo"); height=$(vipsheader -f height "$photo")
band=$(( (width * 270 + 240) / 480 )); top=$(( (height - band) / 2 ))

# Median wall seconds and median peak kilobytes of `runs` runs of a command under /usr/bin/time -v.
measure() {
  local walls=() peaks=() log="$out/time.log"
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -v -o "$log" "$@" >/dev/null
    walls+=("$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (k = 1; k <= n; k++) s = s * 60 + p[k]; print s }' "$log")")
    peaks+=("$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$log")")
  done
  printf '%s\n' "${walls[@]}" | sort -g | awk '{ a[NR] = $1 } END { printf "%s ", a[int((NR + 1) / 2)] }'
  printf '%s\n' "${peaks[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

echo "photo: $photo, ${width} x ${height}, $(du -k "$photo" | cut -f1) KB; region 0,$top ${width} x $band -> 480 x 270; $runs runs each"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

inproc=$("$bench" cut "$photo" "$out" "$runs")
inproc_ms=$(awk '{ for (i = 1; i < NF; i++) if ($i == "median_ms") print $(i + 1) }' <<<"$inproc")
inproc_kb=$(awk '{ for (i = 1; i < NF; i++) if ($i == "peak_rss_kb") print $(i + 1) }' <<<"$inproc")

read -r once_s once_kb < <(measure "$bench" once "$photo" "$out")
read -r vt_s vt_kb < <(measure vipsthumbnail "$photo" --size 480x270 --smartcrop centre -o "$out/vipsthumbnail.jpg")
read -r im_s im_kb < <(measure "$convert_bin" "$photo" -crop "${width}x${band}+0+${top}" -resize '480x270!' "$out/imagemagick.jpg")

awk -v ims="$inproc_ms" -v imk="$inproc_kb" -v os="$once_s" -v ok="$once_kb" \
    -v vs="$vt_s" -v vk="$vt_kb" -v ms="$im_s" -v mk="$im_kb" 'BEGIN {
  printf "%-34s %10s %14s\n", "", "wall ms", "peak RSS KB"
  printf "%-34s %10.1f %14d\n", "cutFrontImage, in-process median", ims, imk
  printf "%-34s %10.1f %14d\n", "crop_bench once (whole process)", os * 1000, ok
  printf "%-34s %10.1f %14d\n", "vipsthumbnail", vs * 1000, vk
  printf "%-34s %10.1f %14d\n", "ImageMagick convert", ms * 1000, mk
  print ""
  printf "in-process / vipsthumbnail:        %.2f  (target at most 0.6)\n", ims / (vs * 1000)
  printf "ImageMagick / in-process:          %.1f   (target at least 6)\n", ms * 1000 / ims
  printf "whole process / vipsthumbnail:     %.2f\n", os / vs
  printf "peak memory, in-process vs ImageMagick: %.2f\n", imk / mk
}'
