#!/usr/bin/env bash
# Processor time of a whole headless run of PELZO (display included, no captures) beside the
# same modules rendered by xmp to its null driver (xmp interpolating, its default), each
# looped for the same song time, at 16 kHz mono and at 44 kHz stereo. Prints user + system
# seconds of each and the ratio xmp / PELZO: above 1.0, PELZO takes less.
#
#   tools/bench_peer.sh [--seconds=N] [--runs=N] [MODULE...]
#
# Defaults: 600 s of song time per module, 1 run, demo/DEMO.MOD. Needs a built build/pelzo (or
# PELZO=path) and
# xmp on the path (Debian's package). The machine's load shows in the figures: note it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=600
runs=1
while [[ $# -gt 0 && "$1" == --* ]]; do
  case "$1" in
    --seconds=*) seconds="${1#--seconds=}" ;;
    --runs=*) runs="${1#--runs=}" ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
modules=("$@")
[[ ${#modules[@]} -gt 0 ]] || modules=(demo/DEMO.MOD)
pelzo=${PELZO:-$PWD/build/pelzo}  # PELZO=path measures another build
command -v xmp >/dev/null || { echo "xmp is not installed (apt-get install xmp)" >&2; exit 2; }
[[ -x "$pelzo" ]] || { echo "build/pelzo is missing: build first" >&2; exit 2; }

# User + system seconds of one command, its output thrown away.
cpu_seconds() {
  local t
  t=$(mktemp)
  /usr/bin/time -f "%U %S" -o "$t" "$@" >/dev/null 2>&1 || true
  awk '{ printf "%.3f", $1 + $2 }' "$t"
  rm -f "$t"
}

# Both players over every module in one configuration; prints "pelzo xmp".
measure() {
  local pelzo_switches=$1 xmp_options=$2 p=0 x=0 m
  for m in "${modules[@]}"; do
    # shellcheck disable=SC2086
    p=$(echo "$p + $(cpu_seconds "$pelzo" --headless --limit="$seconds" "$m" /L $pelzo_switches)" | bc)
    # shellcheck disable=SC2086
    x=$(echo "$x + $(cpu_seconds xmp -q --nocmd --norc -d null -l -t "$seconds" $xmp_options "$m")" | bc)
  done
  echo "$p $x"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-16s %4s %10s %10s %10s\n" configuration run "pelzo s" "xmp s" "xmp/pelzo"
for run in $(seq 1 "$runs"); do
  for config in "16 kHz mono|/SB /H:16000|-m -f 16000" "44 kHz stereo|/PRO /H:44000|-f 44000"; do
    IFS='|' read -r name pelzo_switches xmp_options <<<"$config"
    read -r p x < <(measure "$pelzo_switches" "$xmp_options")
    printf "%-16s %4s %10.3f %10.3f %10.2f\n" "$name" "$run" "$p" "$x" "$(echo "$x / $p" | bc -l)"
  done
done
