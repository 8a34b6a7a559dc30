#!/usr/bin/env bash
# Fuzzes for SECONDS seconds each target named (by default both) under the address and
# undefined-behaviour sanitizers. Needs clang. Builds into build-fuzz/; a crashing input is left
# there as crash-* (turn it into a regression test).
#   load_module_fuzz  the module loader and the song time table
#   play_module_fuzz  the whole player on the virtual PC, the input as its module
# Usage: tools/fuzz.sh [SECONDS] [TARGET...]; each target runs in one process, one after the other.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(load_module_fuzz play_module_fuzz)
tools/deps.sh

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELZO_FUZZ=ON -DPELZO_BENCHMARKS=OFF -DPELZO_HOST_SDL=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
# The player looks for its picture beside itself, in the build directory.
ninja -C build-fuzz -j2 "${targets[@]}" fuzz_seeds pelzo_picture

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds"
build-fuzz/tests/fuzz/fuzz_seeds "$work/seeds"
for target in "${targets[@]}"; do
  echo "== $target for $seconds s"
  mkdir -p "$work/corpus-$target"
  TMPDIR="$work" build-fuzz/tests/fuzz/"$target" -max_total_time="$seconds" -max_len=16384 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build-fuzz/ \
    "$work/corpus-$target" "$work/seeds"
done
