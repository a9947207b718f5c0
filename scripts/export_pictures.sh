#!/usr/bin/env bash
# Exports two examples to glTF with tessvane-expand and renders each file
# with another program, Debian's f3d viewer (installed here when missing),
# into docs/export/NAME.png (640 x 480) for the README.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if ! command -v f3d >/dev/null; then
  echo "export_pictures.sh: installing f3d" >&2
  apt-get install -y -qq --no-install-recommends f3d >/dev/null
fi
cmake --build "$build" --target tessvane-expand >/dev/null
mkdir -p docs/export
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in colour_tower menger; do
  "$build/tessvane-expand" "examples/$name.iv" "$work/$name.glb" 2>/dev/null
  xvfb-run -a -s "-screen 0 1280x1024x24" f3d --output "docs/export/$name.png" \
    --resolution 640,480 --camera-azimuth-angle 30 --camera-elevation-angle 22 \
    "$work/$name.glb" >/dev/null 2>&1
  echo "docs/export/$name.png"
done
