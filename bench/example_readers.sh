#!/usr/bin/env bash
# Every example in every export format opened by real readers (not part of
# the tests, which open a small fixture): the Khronos validator for glTF,
# Blender's import (its triangle count against the toolkit's), f3d rendering
# to an image (no warning) and, for glTF and OBJ, three.js's loaders. Prints
# a markdown table. scripts/setup.sh installs the readers.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bench_build tessvane-expand scene_facts
modules=$build/node_modules

field() { # field JSON NAME
  python3 -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"
}

echo "## Every example in every format, opened by real readers $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Triangles as the toolkit counts them; each reader's count, or what went wrong."
echo
echo "| example | format | toolkit | validator (errors/warnings) | Blender | f3d | three.js |"
echo "|---|---|---|---|---|---|---|"
for scene in examples/*.iv; do
  name=$(basename "$scene" .iv)
  # seed 0: every traversal draws another forest, so no count to compare
  [ "$name" = random_forest_live ] && continue
  triangles=$(field "$("$build/tests/scene_facts" "$scene")" triangles)
  for ext in glb gltf obj stl ply; do
    rm -f "$work"/out.*
    "$build/tessvane-expand" "$scene" "$work/out.$ext" 2>/dev/null
    validator=- three=-
    if [ "$ext" = glb ] || [ "$ext" = gltf ]; then
      validator=$(node tests/validate_gltf.js "$modules" "$work/out.$ext" | python3 -c \
        "import json,sys; i=json.load(sys.stdin)['issues']; print('%d/%d' % (i['numErrors'], i['numWarnings']))")
    fi
    if [ "$ext" != stl ] && [ "$ext" != ply ]; then
      three=$(field "$(node tests/read_three.mjs "$modules" "$work/out.$ext")" triangles)
    fi
    # Debian's Blender takes the Python libraries of the first python3 on the PATH
    blender=$(PATH=/usr/bin:$PATH blender -b --factory-startup -noaudio \
                --python tests/read_blender.py -- "$work/out.$ext" 2>&1 | sed -n 's/^RESULT //p')
    blender=${blender:+$(field "$blender" triangles)}
    f3d_out=$(xvfb-run -a -s "-screen 0 1280x1024x24" f3d --output="$work/render.png" \
                --resolution=320,240 "$work/out.$ext" 2>&1) && f3d=rendered || f3d=failed
    if grep -q Warning <<<"$f3d_out"; then f3d="$f3d, warning"; fi
    echo "| $name | .$ext | $triangles | $validator | ${blender:-failed} | $f3d | $three |"
  done
done
