#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
# With --sanitize the same tests run in a build with the address and undefined-behaviour
# sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh --with-x
tools/build.sh "$@"
dir=build
[[ "${1:-}" == "--sanitize" ]] && dir=build-asan
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
