#!/usr/bin/env bash
# Fuzzes the module loader (and the song time table) for SECONDS seconds under the address and
# undefined-behaviour sanitizers. Needs clang. Builds into build-fuzz/; a crashing input is left
# there as crash-* (turn it into a regression test).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
tools/deps.sh

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELZO_FUZZ=ON -DPELZO_BENCHMARKS=OFF -DPELZO_HOST_SDL=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
ninja -C build-fuzz -j2 load_module_fuzz fuzz_seeds

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/seeds"
build-fuzz/tests/fuzz/fuzz_seeds "$work/seeds"
TMPDIR="$work" build-fuzz/tests/fuzz/load_module_fuzz -max_total_time="$seconds" -max_len=16384 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build-fuzz/ \
  "$work/corpus" "$work/seeds"
