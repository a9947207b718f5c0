#!/usr/bin/env bash
# Benchmarks of tessvane-expand's exports (not part of the tests): the binary
# cube tree of bench/tree.sh at depth 16 (65,536 cubes, 786,432 triangles)
# written in every format and opened in the readers people use (Blender's
# import, f3d rendering to an image, three.js's loaders under node), the two
# glTF layouts compared, and depth 20 (1,048,576 cubes) in every format to
# show that memory does not grow with the number of shapes. Prints markdown
# tables. scripts/setup.sh installs the readers.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bench_build tessvane-expand
modules=$build/node_modules
here=$(pwd)

size_mb() { # the files named, in MB with one decimal
  du -cb "$@" | awk 'END { printf "%.1f", $1 / 1e6 }'
}

json_field() { # json_field NAME: the field of the JSON line in $work/stdout
  python3 -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" \
    "$(grep -o '{.*}' "$work/stdout" | tail -1)" "$1"
}

# Blender's import: the import alone (seconds as Blender's script measures
# them) and the whole process. Debian's Blender takes the Python libraries of
# the first python3 on the PATH.
blender_import() {
  PATH=/usr/bin:$PATH timed blender -b --factory-startup -noaudio \
    --python "$here/tests/read_blender.py" -- "$1"
  blender_s=$(json_field seconds)
  blender_wall=$wall blender_mb=$mb
}

f3d_render() {
  timed xvfb-run -a -s "-screen 0 1280x1024x24" f3d --output="$work/render.png" \
    --resolution=800,600 "$1"
  f3d_wall=$wall f3d_mb=$mb
}

validate() { # prints "errors/warnings" of the validator's report
  node tests/validate_gltf.js "$modules" "$1" | python3 -c \
    "import json,sys; i=json.load(sys.stdin)['issues']; print('%d/%d' % (i['numErrors'], i['numWarnings']))"
}

echo "## Export benchmarks $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)," \
     "$(free -g | awk '/^Mem:/ {print $2}') GiB; Blender $(dpkg-query -W -f='${Version}' blender)," \
     "f3d $(dpkg-query -W -f='${Version}' f3d), three.js $(node -p "require('$modules/three/package.json').version")"
echo

for depth in 16 20; do tree "$depth" >"$work/tree$depth.iv"; done

echo "### 65,536 cubes (786,432 triangles): export, and opening in real readers"
echo
echo "| format | export (s) | export peak (MB) | size (MB) | Blender import (s) | Blender process (s, MB) |" \
     "f3d render (s, MB) | three.js load (ms) |"
echo "|---|---|---|---|---|---|---|---|"
for ext in glb gltf obj stl ply; do
  rm -f "$work"/out.*
  timed "$build/tessvane-expand" "$work/tree16.iv" "$work/out.$ext"
  export_wall=$wall export_mb=$mb
  blender_import "$work/out.$ext"
  f3d_render "$work/out.$ext"
  three=-
  if [ "$ext" = glb ] || [ "$ext" = gltf ] || [ "$ext" = obj ]; then
    timed node tests/read_three.mjs "$modules" "$work/out.$ext"
    three=$(awk "BEGIN { printf \"%d\", $wall * 1000 }")
  fi
  echo "| .$ext | $export_wall | $export_mb | $(size_mb "$work"/out.*) | $blender_s |" \
       "$blender_wall, $blender_mb | $f3d_wall, $f3d_mb | $three |"
done
rm -f "$work"/out.*
echo
echo "Targets: .glb export under 3 s; Blender import and f3d render under 15 s."
echo "three.js: the whole node process (start, read, parse, walk the scene)."
echo

echo "### glTF layouts for the 65,536 cubes: merged (default) or --instances"
echo
echo "| layout | .glb size (MB) | export (s) | export peak (MB) | three.js load (ms) | three.js meshes, instances |"
echo "|---|---|---|---|---|---|"
for layout in merged instances; do
  option=()
  if [ $layout = instances ]; then option=(--instances); fi
  timed "$build/tessvane-expand" "${option[@]}" "$work/tree16.iv" "$work/$layout.glb"
  export_wall=$wall export_mb=$mb
  timed node tests/read_three.mjs "$modules" "$work/$layout.glb"
  ms=$(awk "BEGIN { printf \"%d\", $wall * 1000 }")
  echo "| $layout | $(size_mb "$work/$layout.glb") | $export_wall | $export_mb | $ms |" \
       "$(json_field meshes), $(json_field instances) |"
  rm -f "$work/$layout.glb"
done
echo
echo "Blender 3.4 and f3d 1.3 do not know EXT_mesh_gpu_instancing: they refuse or misplace the instanced file."
echo

echo "### 1,048,576 cubes (12,582,912 triangles): memory does not grow with the shapes"
echo
echo "| output | export (s) | export peak (MB) | size (MB) | validator (errors/warnings) |"
echo "|---|---|---|---|---|"
for ext in glb obj stl ply iv; do
  rm -f "$work"/big.*
  timed "$build/tessvane-expand" "$work/tree20.iv" "$work/big.$ext"
  check=-
  if [ "$ext" = glb ]; then check=$(validate "$work/big.glb"); fi
  echo "| .$ext | $wall | $mb | $(size_mb "$work"/big.*) | $check |"
done
rm -f "$work"/big.*
echo
echo "Targets: .glb under 20 s and 600 MB, validator-clean; .obj and .iv under 200 MB."
