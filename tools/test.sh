#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
# With --sanitize the same tests run in a build with the address and undefined-behaviour
# sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh --with-x
tools/build.sh "$@"
dir=build
if [[ "${1:-}" == "--sanitize" ]]; then
  dir=build-asan
  # The leak checker passes over leaks in other people's libraries (tests/lsan.supp).
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
fi
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
