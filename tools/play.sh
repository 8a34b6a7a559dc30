#!/usr/bin/env bash
# Installs what is missing, builds what playing needs (the player and its picture; the tests
# wait for tools/test.sh), and plays. Without arguments it plays the bundled demo
# module (once there is one); any arguments go to pelzo as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh --play
tools/build.sh --play
if [[ $# -gt 0 ]]; then
  exec build/pelzo "$@"
fi
if [[ -f demo/DEMO.MOD ]]; then
  exec build/pelzo demo/DEMO.MOD
fi
exec build/pelzo
