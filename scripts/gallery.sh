#!/usr/bin/env bash
# Renders every example with the program's own off-screen renderer into
# docs/gallery/NAME.png (480 x 360, 4 x 4 samples per pixel, ambient
# occlusion, a background that suits the example) for the README, one
# turntable as an animated GIF, docs/gallery/menger_turntable.gif, and one
# web page, docs/gallery/menger.html (turning until touched), with a picture
# of it in headless Chromium, docs/gallery/menger_page.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
mkdir -p docs/gallery
background() {
  case "$1" in
    plant | random_forest | random_forest_live) echo "#dfe8ef" ;; # pale sky
    menger) echo "#1c2330" ;;                                     # slate
    sierpinski) echo "#ece6da" ;;                                 # paper
    spiral | shape_cycle) echo "#101018" ;;                       # night
    *) echo "#20242c" ;;
  esac
}
for scene in examples/*.iv; do
  name=$(basename "$scene" .iv)
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tessvane" -f "$scene" \
    -os "docs/gallery/$name.png" -w 480 -h 360 --antialias 4 --ambient-occlusion \
    --background "$(background "$name")" >/dev/null
  echo "docs/gallery/$name.png"
done
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tessvane" -f examples/menger.iv \
  -os docs/gallery/menger_turntable.gif -w 240 -h 180 --antialias 2 --ambient-occlusion \
  --turntable 36 --background "$(background menger)" >/dev/null
echo docs/gallery/menger_turntable.gif

# The web page, and its start view as a browser shows it (a page without the
# turntable, so that the picture is the same at every run)
"$build/tessvane-expand" --turntable --title "Menger sponge, 8000 cubes" \
  --background "$(background menger)" examples/menger.iv docs/gallery/menger.html 2>/dev/null
echo docs/gallery/menger.html
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tessvane-expand" --title "Menger sponge, 8000 cubes" --background "$(background menger)" \
  examples/menger.iv "$work/menger.html" 2>/dev/null
echo "[{\"page\": \"$work/menger.html\", \"pictures\": \"$work/menger\", \"width\": 480," \
     "\"height\": 360, \"caption\": true}]" >"$work/cases.json"
node tests/page_browser.mjs "$build/node_modules" "$work/cases.json" >/dev/null
cp "$work/menger-start.png" docs/gallery/menger_page.png
echo docs/gallery/menger_page.png
