#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the layout, and that the installed
# program, started through its bin/ link, finds the files beside its real self.
# install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in lib/pelzo/pelzo lib/pelzo/PELZO.PIC bin/pelzo share/man/man1/pelzo.1 \
  share/applications/pelzo.desktop share/mime/packages/pelzo.xml \
  share/icons/hicolor/64x64/apps/pelzo.png; do
  [[ -e "$prefix/$f" ]] || { echo "missing: $f"; exit 1; }
done
[[ "$(readlink "$prefix/bin/pelzo")" == ../lib/pelzo/pelzo ]] || { echo "bin/pelzo is no link"; exit 1; }
grep -q 'audio/x-mod' "$prefix/share/applications/pelzo.desktop"
grep -q 'pattern="\*.mod"' "$prefix/share/mime/packages/pelzo.xml"
# The settings file beside the real executable is read, so the link was followed.
printf '/H:22000\r\n' >"$prefix/lib/pelzo/PELZO.INI"
out="$(cd "$prefix" && XDG_CONFIG_HOME="$prefix/none" bin/pelzo --headless --limit=1 \
  "$source/demo/DEMO.MOD")"
grep -q 'output frequency: 22000hz' <<<"$out" || { echo "$out"; exit 1; }
echo "1 passed, 0 failed"
