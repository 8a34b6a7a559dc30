#!/usr/bin/env bash
# Measures what a listener hears: plays a module in real time into a PulseAudio null sink,
# records the sink's monitor with parecord, renders the same module headless to a WAV, and
# counts the silent gaps of 5 ms or more in the recording that the song itself does not have.
#
#   tools/measure_gaps.sh [--seconds=N] [--window] [--busy] MODULE [/switches...]
#
# --window plays with the window (under Xvfb when no DISPLAY is set), --busy runs one
# CPU-bound process (yes > /dev/null) beside it. Needs a built build/pelzo. Installs
# pulseaudio, pulseaudio-utils, python3 and xvfb when run as root and they are missing, and
# starts a PulseAudio daemon of its own when none answers. Also gives pelzo's share of a core
# over the run, by /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=120
window=0
busy=0
while [[ $# -gt 0 && "$1" == --* ]]; do
  case "$1" in
    --seconds=*) seconds="${1#--seconds=}" ;;
    --window) window=1 ;;
    --busy) busy=1 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[[ $# -ge 1 ]] || { sed -n 2,12p "$0"; exit 2; }

need=()
command -v parecord >/dev/null || need+=(pulseaudio-utils)
command -v pulseaudio >/dev/null || need+=(pulseaudio)
command -v python3 >/dev/null || need+=(python3)
[[ $window -eq 1 && -z "${DISPLAY:-}" ]] && ! command -v Xvfb >/dev/null && need+=(xvfb)
if [[ ${#need[@]} -gt 0 ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "Run: sudo apt-get install -y ${need[*]}" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -n "${module_id:-}" ]] && pactl unload-module "$module_id" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

pactl info >/dev/null 2>&1 || pulseaudio -D --exit-idle-time=-1 --system=false 2>/dev/null
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
sink="pelzo_gaps_$$"
module_id=$(pactl load-module module-null-sink sink_name="$sink" rate=48000)

if [[ $window -eq 1 && -z "${DISPLAY:-}" ]]; then
  display=":$((90 + $$ % 100))"
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY="$display"
  sleep 1
fi
window_flag=()
[[ $window -eq 1 ]] || window_flag=(--no-window)

build/pelzo --headless --limit="$seconds" --wav="$work/reference.wav" "$@" >/dev/null 2>&1 || true

if [[ $busy -eq 1 ]]; then
  (exec yes >/dev/null) &
  pids+=($!)
fi
parecord --device="$sink.monitor" --rate=48000 --channels=1 --format=s16le \
  --file-format=wav "$work/heard.wav" &
recorder=$!
pids+=($recorder)
sleep 0.5
timer=()
[[ -x /usr/bin/time ]] && timer=(/usr/bin/time -f 'pelzo used %U s user and %S s system in %e s')
PULSE_SINK="$sink" "${timer[@]}" build/pelzo "${window_flag[@]}" --audio-report \
  --limit="$seconds" "$@" >/dev/null 2>"$work/report.txt" </dev/null || true
sleep 0.5
kill -INT "$recorder" 2>/dev/null || true
wait "$recorder" 2>/dev/null || true
grep '^pelzo: our queue\|^pelzo used' "$work/report.txt" || cat "$work/report.txt"
awk '/^pelzo used/ { printf "share of a core: %.1f %%\n", 100 * ($3 + $7) / $11 }' "$work/report.txt"

python3 - "$work/reference.wav" "$work/heard.wav" <<'PY'
import sys, wave, array

def gaps(path, silent):
    w = wave.open(path)
    rate, width, ch = w.getframerate(), w.getsampwidth(), w.getnchannels()
    data = w.readframes(w.getnframes())
    if width == 1:
        s = [abs(b - 128) for b in data]
    else:
        a = array.array('h', data)
        s = [abs(v) for v in a]
    s = [max(s[i:i + ch]) for i in range(0, len(s), ch)] if ch > 1 else s
    loud = [i for i, v in enumerate(s) if v > silent]
    if not loud:
        return rate, [], 0
    first, last = loud[0], loud[-1]
    out, run = [], 0
    for v in s[first:last + 1]:
        if v <= silent:
            run += 1
        else:
            if run * 1000 >= 5 * rate:
                out.append(run * 1000.0 / rate)
            run = 0
    return rate, out, (last - first) / rate

_, song, song_s = gaps(sys.argv[1], 0)        # 8-bit: exact silence
_, heard, heard_s = gaps(sys.argv[2], 127)    # 16-bit: under half an 8-bit step
extra = len(heard) - len(song)
lost = sum(heard) - sum(song)
print(f"song: {len(song)} gaps of 5 ms or more in {song_s:.1f} s; heard: {len(heard)} in "
      f"{heard_s:.1f} s; gaps the song does not have: {max(0, extra)} ({max(0.0, lost):.0f} ms)")
PY
