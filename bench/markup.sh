#!/usr/bin/env bash
# Story text rendering (CommonMark through libcmark, written safe) on texts built to make a
# parser work hard, each as long as the story editor allows: time, size of the HTML and the
# process's peak memory for each.
#
#   bench/markup.sh          (QUORVEL_BUILD_DIR picks the build folder, default build/)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$repo" && realpath -m "${QUORVEL_BUILD_DIR:-build}")
if [ ! -f "$build/CMakeCache.txt" ]; then cmake -S "$repo" -B "$build" >/dev/null; fi
cmake --build "$build" -j2 --target markup_bench >/dev/null
"$build/markup_bench"
