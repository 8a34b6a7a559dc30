#!/usr/bin/env bash
# Configures and builds into build/ (or build-asan/ with --sanitize). With --play only what
# playing needs is built: the player and its picture; a build directory made that way gets its
# tests and benchmarks at the next full build.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELZO_TESTS=ON -DPELZO_BENCHMARKS=ON)
targets=()
case "${1:-}" in
  --sanitize)
    dir=build-asan
    flags=(-DCMAKE_BUILD_TYPE=Debug -DPELZO_SANITIZE=ON -DPELZO_BENCHMARKS=OFF)
    ;;
  --play)
    # An existing build directory keeps its configuration; a new one leaves the tests out.
    flags=()
    [[ -f "$dir/CMakeCache.txt" ]] ||
      flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELZO_TESTS=OFF -DPELZO_BENCHMARKS=OFF)
    targets=(--target pelzo pelzo_picture)
    ;;
esac
# Continuous integration (CI=true) builds with warnings as errors.
[[ "${CI:-}" == "true" ]] && flags+=(-DPELZO_WERROR=ON)
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" "${targets[@]}" -- -j"$(nproc)"
