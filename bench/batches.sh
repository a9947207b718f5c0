#!/usr/bin/env bash
# Batched drawing of static scenes (render/BatchedShapes.h), not part of the
# tests: the viewer's redraws at 65,536 and 262,144 cubes, the off-screen
# render of 1,048,576 cubes against a bare OpenGL drawing of the same tree
# (bench/bare_tree.cpp) in alternating runs, a turntable of 65,536 cubes, and
# the cost of a recursion level's snapshot. Prints markdown.
#
# Usage: bench/batches.sh [rounds]   (default 3; BUILD_DIR as in bench/run.sh)
# Takes the CPU lock for the build and for every measurement.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
rounds=${1:-3}
bench_build tessvane bench_viewer bench_recursion bare_tree
for depth in 16 18 20; do tree "$depth" >"$work/tree$depth.iv"; done

echo "## Batched drawing $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Machine: $(nproc) cores, Mesa $(mesa_version)," \
     "software rendering; 640 x 480"
echo
echo "### Viewer (\`bench_viewer TREE fast\`)"
echo
for depth in 16 18; do
  echo "- $((1 << depth)) cubes:"
  xrun "$build/bench_viewer" "$work/tree$depth.iv" fast 12 | grep -E "redraws|memory" | sed 's/^/  - /'
done
echo
echo "### Off-screen, 1,048,576 cubes, without a display (wall seconds)"
echo
echo "| round | \`tessvane -os\` | bare immediate mode | bare, one draw per cube from a buffer | ratio to immediate |"
echo "|---|---|---|---|---|"
for round in $(seq "$rounds"); do
  cpu_locked env -u DISPLAY /usr/bin/time -f "%e" -o "$work/time" \
    "$build/tessvane" -f "$work/tree20.iv" -os "$work/out.png" >/dev/null
  ours=$(cat "$work/time")
  imm=$(cpu_locked "$build/bare_tree" 20 immediate 1 | sed 's/.*median \([0-9.]*\) s.*/\1/')
  buf=$(cpu_locked "$build/bare_tree" 20 buffer 1 | sed 's/.*median \([0-9.]*\) s.*/\1/')
  echo "| $round | $ours | $imm | $buf | $(awk -v a="$ours" -v b="$imm" 'BEGIN { printf "%.2f", a / b }') |"
done
echo
echo "### Turntable of 65,536 cubes, 36 frames, without a display"
echo
cpu_locked env -u DISPLAY /usr/bin/time -f "%e s, peak %M KB" -o "$work/time" \
  "$build/tessvane" -f "$work/tree16.iv" -os "$work/spin_{frame}.png" --turntable 36 >/dev/null
echo "- $(cat "$work/time")"
echo
echo "### Snapshot cost (\`bench_recursion snapshot\`)"
echo
xrun "$build/bench_recursion" snapshot
