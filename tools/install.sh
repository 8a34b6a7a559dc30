#!/usr/bin/env bash
# Builds and installs pelzo under PREFIX (default /usr/local): PREFIX/bin/pelzo, with the
# program and its picture in PREFIX/lib/pelzo, the manual page, a desktop entry, an icon and the
# MIME type of MOD modules. The desktop's caches are refreshed when their tools are there.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="${1:-/usr/local}"
tools/deps.sh
tools/build.sh
cmake --install build --prefix "$prefix"
if command -v update-mime-database >/dev/null; then
  update-mime-database "$prefix/share/mime" >/dev/null 2>&1 || true
fi
if command -v update-desktop-database >/dev/null; then
  update-desktop-database "$prefix/share/applications" >/dev/null 2>&1 || true
fi
echo "Installed: $prefix/bin/pelzo (man pelzo)"
