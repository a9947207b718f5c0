#!/usr/bin/env bash
# The ray traced pictures side by side with a reference path tracer, Blender's
# Cycles from Debian (not part of the tests): each scene is exported to glTF
# (which carries the camera and the lights), rendered by Cycles with the
# light the ray tracer gives it (bench/reference_cycles.py: the same sky,
# light strength and size, one diffuse bounce, 64 samples a pixel), and
# compared with the ray traced picture (bench/compare_pictures.py:
# structural similarity of the model's pixels, the +z/+x face contrast, the
# shadow/open ratio of up-facing surfaces, the high-pass noise). Prints a
# markdown table.
#
# Scenes: examples/menger.iv, examples/plant.iv, a Sierpinski tetrahedron of
# 65,536 cubes and a tower on a floor (bench/scenes/).
#
# Environment:
#   TESSVANE         the program to measure (another build's, to compare
#                    before and after against the same references)
#   RAY_TRACING      its options ("--ambient-occlusion --shadows --antialias 2")
#   REFERENCE_SIZE   WIDTHxHEIGHT (1200x900)
#   REFERENCE_CACHE  where the references are kept between runs: each takes
#                    a minute or more ($build/reference)
#   REFERENCE_BAND   rows Cycles renders in one run, each run holding the
#                    CPU lock on its own (300)
#   REFERENCE_KEEP   a folder to copy both pictures of every scene into
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bench_build tessvane tessvane-expand
tessvane=${TESSVANE:-$build/tessvane}
options=${RAY_TRACING:-"--ambient-occlusion --shadows --antialias 2"}
size=${REFERENCE_SIZE:-1200x900}
width=${size%x*}
height=${size#*x}
cache=${REFERENCE_CACHE:-$build/reference}
band=${REFERENCE_BAND:-300}
mkdir -p "$cache"

# The light of the ray traced pictures (docs/cli.md, "Ray traced pictures")
samples=64 bounces=1 sky=0.32 light_scale=0.7 light_size=3

blender_run() {
  cpu_locked env PATH="/usr/bin:$PATH" blender -b --factory-startup -noaudio \
    --python bench/reference_cycles.py -- "$@" >"$work/blender.log" 2>&1 || {
    cat "$work/blender.log" >&2
    exit 1
  }
}

# reference NAME SCENE: the reference and its passes in the cache, rendered
# when missing
reference() {
  local key="$1-${width}x$height-$samples-$bounces-$sky-$light_scale-$light_size"
  glb="$cache/$1.glb" picture="$cache/$key.npy" passes="$cache/$key-passes.npy"
  if [ ! -f "$picture" ] || [ ! -f "$passes" ]; then
    cpu_locked "$build/tessvane-expand" "$2" "$glb" 2>/dev/null
    local bands=() first
    for ((first = 0; first < height; first += band)); do
      local last=$((first + band - 1 < height - 1 ? first + band - 1 : height - 1))
      blender_run "$glb" "$work/band$first.npy" "$width" "$height" $samples $bounces $sky \
        $light_scale $light_size --rows "$first:$last"
      bands+=("$work/band$first.npy")
    done
    /usr/bin/python3 -c 'import sys, numpy
numpy.save(sys.argv[1], sum(numpy.load(band) for band in sys.argv[2:]))' "$picture" "${bands[@]}"
    blender_run "$glb" "$passes" "$width" "$height" 1 0 $sky $light_scale $light_size --passes
  fi
}

echo "## Ray traced pictures against a reference path tracer $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1);" \
  "Blender $(dpkg-query -W -f='${Version}' blender) (Cycles, $samples samples, $bounces bounce)," \
  "Embree $(dpkg-query -W -f='${Version}' libembree-dev)"
echo
echo "Ray traced with \`$options\` at $width x $height; the reference with the same sky ($sky),"
echo "light strength ($light_scale) and size ($light_size degrees). Contrast: +z/+x faces;"
echo "shadow: up-facing surfaces in the lights' shadow / open; noise: high-pass energy x 1000"
echo "(in the shadows / on every flat surface); each picture / reference."
echo
echo "| scene | SSIM | contrast | shadow | noise (shadows) | noise (flat) | time (s) | memory (MB) |"
echo "|---|---|---|---|---|---|---|---|"
for scene in menger:examples/menger.iv plant:examples/plant.iv \
  sierpinski:bench/scenes/sierpinski_cubes.iv tower:bench/scenes/tower_on_floor.iv; do
  name=${scene%%:*}
  file=${scene#*:}
  reference "$name" "$file"
  # timed while holding the CPU lock, so that the time is the program's own
  # shellcheck disable=SC2086
  cpu_locked xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/time -f "%e %M" -o "$work/time" \
    "$tessvane" -f "$file" -os "$work/$name.png" -w "$width" -h "$height" $options >/dev/null
  read -r wall kb <"$work/time"
  mb=$((kb / 1024))
  /usr/bin/python3 bench/compare_pictures.py "$work/$name.png" "$picture" "$passes" \
    >"$work/compared.json"
  if [ -n "${REFERENCE_KEEP:-}" ]; then
    mkdir -p "$REFERENCE_KEEP"
    cp "$work/$name.png" "$REFERENCE_KEEP/$name.png"
    /usr/bin/python3 bench/compare_pictures.py --display "$picture" "$REFERENCE_KEEP/$name-reference.png"
  fi
  /usr/bin/python3 - "$work/compared.json" "$name" "$wall" "$mb" <<'EOF'
import json, sys
c = json.load(open(sys.argv[1]))
p, r = c["picture"], c["reference"]
def pair(key, digits):
    f = lambda v: "-" if v is None else "%.*f" % (digits, v)
    return "%s / %s" % (f(p[key]), f(r[key]))
print("| %s | %.3f | %s | %s | %s | %s | %s | %s |" % (
    sys.argv[2], c["ssim"], pair("contrast", 3), pair("shadow", 3), pair("noise_shadowed", 1),
    pair("noise_flat", 1), sys.argv[3], sys.argv[4]))
EOF
done
