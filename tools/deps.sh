#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are installed. As root it installs what is
# missing with apt-get; otherwise it prints the apt-get line to run and fails.
set -euo pipefail

# With --play only what building the player needs (FFmpeg's libraries for --video among
# them); with --with-x also the desktop the whole-run tests build: an X server, a window
# manager and a sound server.
PACKAGES=(cmake ninja-build g++ pkg-config libsdl2-dev libx11-dev libpng-dev libavformat-dev
  libavcodec-dev libavutil-dev libswscale-dev libswresample-dev)
if [[ "${1:-}" != "--play" ]]; then
  PACKAGES+=(libgtest-dev libbenchmark-dev clang libclang-rt-dev)
fi
if [[ "${1:-}" == "--with-x" ]]; then
  PACKAGES+=(xvfb xauth openbox pulseaudio)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "Missing packages. Run:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
