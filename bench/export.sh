#!/usr/bin/env bash
# Benchmarks of tessvane-expand's mesh export (not part of the tests): the
# binary cube tree of bench/run.sh at depth 16 (65,536 cubes) written in
# every format, the two glTF layouts compared, and STL and PLY of depths 18
# and 20 (262,144 and 1,048,576 cubes) to show that their memory does not
# grow with the number of shapes. Prints markdown tables.
#
# Loading times are measured with Assimp's importer (tests/read_mesh) and
# with three.js's GLTFLoader under node; three.js is installed into the
# build tree's node_modules from the npm registry when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target tessvane-expand bench_export read_mesh >/dev/null
build=$(cd "$build" && pwd)
three=three@0.187.0
if [ ! -f "$build/node_modules/three/package.json" ]; then
  echo "export.sh: installing $three into $build/node_modules" >&2
  npm install --prefix "$build" --no-audit --no-fund --no-save --silent "$three" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The binary tree of bench/tree.sh
. bench/tree.sh

# timed OUT PROGRAM ARGS...: runs the program, sets $wall (s) and $mb (peak MB)
timed() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
    cat "$work/stderr" >&2
    exit 1
  }
  read -r wall kb <"$work/time"
  mb=$((kb / 1024))
}

size_mb() { # the files named, in MB with one decimal
  du -cb "$@" | awk 'END { printf "%.1f", $1 / 1e6 }'
}

echo "## Mesh export benchmarks $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)," \
     "$(free -g | awk '/^Mem:/ {print $2}') GiB; Assimp $(dpkg-query -W -f='${Version}' libassimp-dev)"
echo

for depth in 16 18 20; do tree "$depth" >"$work/tree$depth.iv"; done

echo "### 65,536 cubes (786,432 triangles) in every format"
echo
echo "| format | wall time (s) | peak memory (MB) | size (MB) | files |"
echo "|---|---|---|---|---|"
for ext in glb gltf obj stl ply; do
  rm -f "$work"/out.*
  timed "$build/tessvane-expand" "$work/tree16.iv" "$work/out.$ext"
  files=$(cd "$work" && ls out.* | tr '\n' ' ')
  echo "| .$ext | $wall | $mb | $(size_mb "$work"/out.*) | $files|"
done
echo
echo "Target for .glb: under 2 s and under 400 MB."
echo

echo "### glTF layouts for the 65,536 cubes: one mesh and a node per cube, or merged"
echo
echo "| layout | .glb size (MB) | export time (s) | export peak (MB) |" \
     "Assimp import (s) | three.js load (ms) | three.js meshes |"
echo "|---|---|---|---|---|---|---|"
for layout in instances merged; do
  timed "$build/bench_export" "$work/tree16.iv" "$work/$layout.glb" "$layout"
  export_wall=$wall export_mb=$mb
  timed "$build/tests/read_mesh" "$work/$layout.glb"
  import_wall=$wall
  load=$(node bench/load_gltf_three.mjs "$build/node_modules" "$work/$layout.glb")
  ms=$(echo "$load" | sed 's/.*"ms":\([0-9]*\).*/\1/')
  meshes=$(echo "$load" | sed 's/.*"meshes":\([0-9]*\).*/\1/')
  echo "| $layout | $(size_mb "$work/$layout.glb") | $export_wall | $export_mb | $import_wall | $ms | $meshes |"
  rm -f "$work/$layout.glb"
done
echo

echo "### Streaming STL and PLY: memory does not grow with the number of shapes"
echo
echo "| format | cubes | triangles | wall time (s) | peak memory (MB) | size (MB) |"
echo "|---|---|---|---|---|---|"
for ext in stl ply; do
  for depth in 16 18 20; do
    timed "$build/tessvane-expand" "$work/tree$depth.iv" "$work/big.$ext"
    echo "| .$ext | $((1 << depth)) | $((12 << depth)) | $wall | $mb | $(size_mb "$work/big.$ext") |"
    rm -f "$work/big.$ext"
  done
done
echo
echo "Target for .stl of 1,048,576 cubes: under 10 s, peak memory as for fewer cubes."
