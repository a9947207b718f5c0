#!/usr/bin/env bash
# The viewer's pictures while the camera moves (render/InstancedShapes.h),
# not part of the tests: redraws per second of the spin through the
# instanced batches (`bench_viewer TREE fast`) at 65,536 and 262,144 cubes,
# alternating with the bare instanced drawing of the same tree
# (`bare_tree DEPTH instanced`), their ratio, where a redraw goes, the
# viewer's peak memory; a 65,536-cylinder tree; and the exact drawing
# (`bench_viewer TREE exact`, as with --exact-frames) for comparison.
# Prints markdown.
#
# Usage: bench/motion.sh [rounds]   (default 3; BUILD_DIR as in bench/run.sh)
# Takes the CPU lock for the build and for every measurement.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
rounds=${1:-3}
bench_build bench_viewer bare_tree
for depth in 16 18; do tree "$depth" >"$work/tree$depth.iv"; done
sed 's/Cube {}/Cylinder {}/' "$work/tree16.iv" >"$work/cylinders16.iv"

# One spin of `bench_viewer FILE MODE 12`: redraws per second, seconds per
# redraw, render action, glFinish, swap, peak MB
spin() {
  xrun "$build/bench_viewer" "$1" "$2" 12 >"$work/spin"
  local rate per render finish swap mb
  rate=$(sed -n 's/.*spinning: \([0-9.]*\) per second, median \([0-9.]*\) s.*/\1/p' "$work/spin")
  per=$(sed -n 's/.*spinning: \([0-9.]*\) per second, median \([0-9.]*\) s.*/\2/p' "$work/spin")
  render=$(sed -n 's/.*render action \([0-9.]*\) s.*/\1/p' "$work/spin")
  finish=$(sed -n 's/.*glFinish \([0-9.]*\) s.*/\1/p' "$work/spin")
  swap=$(sed -n 's/.*swap \([0-9.]*\) s.*/\1/p' "$work/spin")
  mb=$(sed -n 's/memory: peak \([0-9]*\) MB.*/\1/p' "$work/spin")
  echo "$rate $per $render $finish $swap $mb"
}

echo "## The viewer while the camera moves $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Machine: $(nproc) cores, Mesa $(mesa_version), software rendering under Xvfb; 640 x 480"
echo
echo "| cubes | round | redraws/s | s/redraw | render action | glFinish | swap | peak MB | bare instanced s | ratio |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for round in $(seq "$rounds"); do
  for depth in 16 18; do
    read -r rate per render finish swap mb < <(spin "$work/tree$depth.iv" fast)
    bare=$(cpu_locked "$build/bare_tree" "$depth" instanced 5 | sed -n 's/.*median \([0-9.]*\) s.*/\1/p')
    echo "| $((1 << depth)) | $round | $rate | $per | $render | $finish | $swap | $mb | $bare |" \
         "$(awk -v a="$per" -v b="$bare" 'BEGIN { printf "%.2f", a / b }') |"
  done
done
echo
echo "| scene | redraws/s | s/redraw | peak MB |"
echo "|---|---|---|---|"
for round in $(seq "$rounds"); do
  read -r rate per render finish swap mb < <(spin "$work/cylinders16.iv" fast)
  echo "| 65,536 cylinders, moving | $rate | $per | $mb |"
done
for depth in 16 18; do
  read -r rate per render finish swap mb < <(spin "$work/tree$depth.iv" exact)
  echo "| $((1 << depth)) cubes, exact (--exact-frames) | $rate | $per | $mb |"
done
