#!/usr/bin/env bash
# Benchmarks of tessvane-expand's web page (not part of the tests): pages of
# 65,536 and 1,048,576 cubes, each a tree that the standard view shows
# whole (tests/data/page/tree.iv, four copies a level: 8 and 10 levels) and
# the binary cube tree of bench/tree.sh (16 and 20 levels, tiny cubes, its
# own camera), written and opened in headless Chromium on the processor
# (SwiftShader). The first frame is timed by the page itself, from the
# start of the navigation to the first frame's pixels. Prints a markdown
# table. scripts/setup.sh installs Chromium and puppeteer-core.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bench_build tessvane-expand web_page
modules=$build/node_modules

echo "## Web page benchmarks $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)," \
     "$(free -g | awk '/^Mem:/ {print $2}') GiB; $(chromium --version 2>/dev/null | head -1)," \
     "three.js $(node -p "require('$modules/three/package.json').version"), no GPU"
echo

sed 's/d=8/d=10/' tests/data/page/tree.iv >"$work/tree4x10.iv"
cp tests/data/page/tree.iv "$work/tree4x8.iv"
tree 16 >"$work/tree16.iv"
tree 20 >"$work/tree20.iv"

echo "| scene | cubes | page (MB) | bytes a cube | written (s) | peak (MB) | first frame in Chromium (s) |"
echo "|---|---|---|---|---|---|---|"
for scene in tree4x8:65536 tree16:65536 tree4x10:1048576 tree20:1048576; do
  name=${scene%:*} cubes=${scene#*:}
  cpu_locked /usr/bin/time -f "%e %M" -o "$work/time" \
    "$build/tessvane-expand" "$work/$name.iv" "$work/$name.html" 2>/dev/null
  read -r wall kb <"$work/time"
  bytes=$(stat -c %s "$work/$name.html")
  echo "[{\"page\": \"$work/$name.html\", \"pictures\": \"$work/$name\", \"width\": 640," \
       "\"height\": 480}]" >"$work/cases.json"
  cpu_locked node tests/page_browser.mjs "$modules" "$work/cases.json" >"$work/opened.json"
  first=$(python3 -c "import json,sys; r=json.load(open(sys.argv[1]))[0];
assert not r['errors'] and not r['requests'] and not r['error'], r
print('%.1f' % (r['firstFrame'] / 1000))" "$work/opened.json")
  echo "| $name | $cubes | $(awk "BEGIN { printf \"%.1f\", $bytes / 1e6 }") |" \
       "$(( (bytes - 650000) / cubes )) | $wall | $((kb / 1024)) | $first |"
done
echo
echo "Targets: 65,536 cubes in at most 5 MB, written in under 2 s, first frame in under 5 s;"
echo "1,048,576 cubes written in under 300 MB, and the page opens. Bytes a cube: the page"
echo "less its 650 kB of script and text, over the cubes."
