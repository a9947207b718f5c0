#!/usr/bin/env bash
# Benchmarks of the ray traced pictures and the turntable videos (not part of
# the tests): the floor beside a cube with and without occlusion and shadows
# (tests/data/cube_on_floor.iv), the binary cube tree of bench/tree.sh at
# depth 20 and a Sierpinski tetrahedron (1,048,576 cubes each; the tree's
# are smaller than a pixel) and examples/menger.iv at 1200 x 900 with the
# ray tracer's default look (occlusion, with and without shadows), and a
# 36-frame turntable written as each video format. Prints markdown tables.
#
# Usage: bench/pictures.sh [floor] [large] [videos]  (the tables named; all
# three when none is)
set -euo pipefail
sections=" ${*:-floor large videos} "
cd "$(dirname "$0")/.."
. bench/common.sh
bench_build tessvane
tessvane=$build/tessvane

# grey IMAGE X Y: the pixel's mean of red, green and blue, 0..255
grey() {
  /usr/bin/convert "$1" -crop "1x1+$2+$3" -format '%[fx:255*(r+g+b)/3]' info:
}

echo "## Ray traced pictures and turntable videos $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)," \
     "$(free -g | awk '/^Mem:/ {print $2}') GiB; Embree $(dpkg-query -W -f='${Version}' libembree-dev)," \
     "FFmpeg $(dpkg-query -W -f='${Version}' libavcodec-dev)"
echo

if [[ "$sections" == *" floor "* ]]; then
echo "### A cube on a floor seen from above (tests/data/cube_on_floor.iv, 200 x 200)"
echo
echo "Floor 0.1 beside the cube (x 1.1, in its shadow), in the shadow 0.7 from it (x 1.7),"
echo "and far away (x -4.5), each as a share of the far floor."
echo
echo "| options | beside / far | shadowed / far | far (0..255) | wall time (s) |"
echo "|---|---|---|---|---|"
for options in "" "--ambient-occlusion" "--shadows" "--ambient-occlusion --shadows"; do
  # shellcheck disable=SC2086
  timed xvfb-run -a "$tessvane" -f tests/data/cube_on_floor.iv -os "$work/floor.png" \
    -w 200 -h 200 $options
  far=$(grey "$work/floor.png" 10 100)
  beside=$(grey "$work/floor.png" 122 100)
  shadowed=$(grey "$work/floor.png" 134 100)
  ratios=$(awk -v b="$beside" -v s="$shadowed" -v f="$far" \
    'BEGIN { printf "%.3f | %.3f", b / f, s / f }')
  echo "| ${options:-(OpenGL)} | $ratios | $far | $wall |"
done
echo
echo "Targets: with shadows the shadowed floor at most 0.6 of the lit floor; with occlusion"
echo "alone the floor beside the cube darker than the far floor (1.00 without)."
echo
fi

if [[ "$sections" == *" large "* ]]; then
echo "### Large scenes at 1200 x 900"
echo
echo "| scene | options | wall time (s) | peak memory (MB) |"
echo "|---|---|---|---|"
tree 20 >"$work/tree20.iv"
for options in "" "--ambient-occlusion" "--ambient-occlusion --shadows"; do
  # shellcheck disable=SC2086
  timed xvfb-run -a "$tessvane" -f "$work/tree20.iv" -os "$work/tree.png" -w 1200 -h 900 $options
  echo "| 1,048,576 cubes, a binary tree | ${options:-(OpenGL)} | $wall | $mb |"
done
# the same number of cubes filling the picture: the Sierpinski tetrahedron of
# bench/scenes/ two levels deeper
sed 's/tdepth=8/tdepth=10/' bench/scenes/sierpinski_cubes.iv >"$work/tetrahedron10.iv"
for options in "" "--ambient-occlusion" "--ambient-occlusion --shadows"; do
  # shellcheck disable=SC2086
  timed xvfb-run -a "$tessvane" -f "$work/tetrahedron10.iv" -os "$work/tetrahedron.png" \
    -w 1200 -h 900 $options
  echo "| 1,048,576 cubes, a Sierpinski tetrahedron | ${options:-(OpenGL)} | $wall | $mb |"
done
for options in "--antialias 2" "--ambient-occlusion" "--ambient-occlusion --shadows" \
  "--ambient-occlusion --shadows --antialias 2"; do
  # shellcheck disable=SC2086
  timed xvfb-run -a "$tessvane" -f examples/menger.iv -os "$work/menger.png" -w 1200 -h 900 \
    $options
  label=$options
  [[ $options == *occlusion* ]] || label="$options (OpenGL)"
  echo "| menger.iv | $label | $wall | $mb |"
done
echo
echo "Targets: 1,048,576 cubes with the default look (occlusion, 64 samples, one bounce)"
echo "under 60 s and 1 GB; menger.iv under 15 s."
echo "(Peak memory: /usr/bin/time's maximum resident set of the largest process, the program.)"
echo
fi

[[ "$sections" == *" videos "* ]] || exit 0
echo "### A 36-frame turntable of examples/menger.iv at 480 x 360 as one video"
echo
echo "| file | options | wall time (s) | size (KB) | frames read back (ffprobe) |"
echo "|---|---|---|---|---|"
for video in spin.mp4 spin.webm spin.gif; do
  for options in "" "--ambient-occlusion"; do
    # shellcheck disable=SC2086
    timed xvfb-run -a "$tessvane" -f examples/menger.iv -os "$work/$video" -w 480 -h 360 \
      --turntable 36 $options
    frames=$(ffprobe -v error -count_frames -select_streams v:0 \
      -show_entries stream=nb_read_frames -of csv=p=0 "$work/$video")
    echo "| $video | ${options:-(OpenGL)} | $wall | $(($(stat -c %s "$work/$video") / 1024)) | $frames |"
  done
done
