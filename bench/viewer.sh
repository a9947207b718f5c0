#!/usr/bin/env bash
# Times the examiner viewer on the benchmark's binary tree of 65,536 cubes
# (not part of the tests): the scene given to the viewer as before, the root
# itself ("plain"), and as the program gives it ("fast"), next to the
# off-screen run of the same scene at the same size (640 x 480); then takes
# the plain viewer's redraw apart, and measures the off-screen run's peak
# memory at 1, 65,536 and 1,048,576 cubes. Prints markdown.
#
# Usage: bench/viewer.sh [redraws]   (default 12; BUILD_DIR as in bench/run.sh)
# Takes the CPU lock for the build and for every measurement, so no build
# of another worktree runs beside them.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
redraws=${1:-12}
bench_build tessvane bench_viewer
for depth in 0 16 20; do tree "$depth" >"$work/tree$depth.iv"; done

echo "## Viewer benchmark $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Machine: $(nproc) cores, Mesa $(mesa_version)," \
     "software rendering under Xvfb; depth-16 tree (65,536 cubes), 640 x 480, $redraws redraws"
echo

# Whole off-screen runs (GLX, then EGL without a display): wall seconds, peak MB.
offscreen() {
  local file=$1 how=$2
  if [ "$how" = glx ]; then
    xrun /usr/bin/time -f "%e %M" -o "$work/time" "$build/tessvane" -f "$file" -os "$work/out.png" >/dev/null
  else
    cpu_locked env -u DISPLAY /usr/bin/time -f "%e %M" -o "$work/time" \
      "$build/tessvane" -f "$file" -os "$work/out.png" >/dev/null
  fi
  read -r wall kb <"$work/time"
  echo "$wall $((kb / 1024))"
}

echo "### Off-screen run of the same scene"
echo
read -r wall mb < <(offscreen "$work/tree16.iv" glx)
echo "- \`tessvane -f tree16.iv -os out.png\`: $wall s"
xrun "$build/bench_viewer" "$work/tree16.iv" offscreen 5 | sed 's/^/- /'
echo
for mode in plain fast; do
  echo "### Viewer, scene given as \"$mode\""
  echo
  xrun "$build/bench_viewer" "$work/tree16.iv" "$mode" "$redraws" | sed 's/^/- /'
  echo
done

echo "### Where a plain redraw goes (median seconds per redraw while spinning)"
echo
echo "| viewer set-up | seconds |"
echo "|---|---|"
xrun "$build/bench_viewer" "$work/tree16.iv" profile 4 | grep '^|'
echo

echo "### Off-screen peak memory"
echo
echo "| cubes | GLX wall (s) | GLX peak (MB) | EGL wall (s) | EGL peak (MB) |"
echo "|---|---|---|---|---|"
for depth in 0 16 20; do
  read -r gw gm < <(offscreen "$work/tree$depth.iv" glx)
  read -r ew em < <(offscreen "$work/tree$depth.iv" egl)
  echo "| $((1 << depth)) | $gw | $gm | $ew | $em |"
done
