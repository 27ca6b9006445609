#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while.
#
#   scripts/fuzz.sh [seconds per target=600] [target...]
#
# Targets: fuzz_event fuzz_crop fuzz_static (all by default), run one after another. The seed
# corpora live in fuzz/corpus/<target without "fuzz_">/; what a run discovers goes to
# build-fuzz/corpus/ and never into the repository. A crash leaves its input in
# build-fuzz/crashes/ and ends the script with a failure.
# QUORVEL_FUZZ_JOBS=N runs that many targets at a time (default 1); QUORVEL_FUZZ_MAX_LEN is
# the largest input in bytes (default 1 MiB, as large as an event body may be).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-600}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(fuzz_event fuzz_crop fuzz_static)
jobs="${QUORVEL_FUZZ_JOBS:-1}"
max_len="${QUORVEL_FUZZ_MAX_LEN:-1048576}"

# clang and its fuzzer runtime are needed here only, so they are installed here only.
need=()
command -v clang++ >/dev/null 2>&1 || need+=(clang)
compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null || need+=(libclang-rt-14-dev)
if ((${#need[@]})); then
  sudo_cmd=""
  [ "$(id -u)" = 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

build=build-fuzz
CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}"

mkdir -p "$build/crashes" "$build/logs"
run_one() {
  local target="$1" name="${1#fuzz_}"
  local corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  echo "fuzz.sh: $target for ${seconds}s (log: $build/logs/$target.log)"
  # Leak checking is off: the targets keep one world per process on purpose.
  if ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=3072 \
      -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" \
      "$corpus" "fuzz/corpus/$name" >"$build/logs/$target.log" 2>&1; then
    echo "fuzz.sh: $target: no crash; $(grep -E '^stat::number_of_executed_units' "$build/logs/$target.log" | awk '{print $2}') runs"
  else
    echo "fuzz.sh: $target FAILED, see $build/logs/$target.log and $build/crashes/" >&2
    return 1
  fi
}

status=0
pids=()
for target in "${targets[@]}"; do
  run_one "$target" &
  pids+=($!)
  if ((${#pids[@]} >= jobs)); then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
