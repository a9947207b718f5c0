#!/usr/bin/env bash
# Runs the benchmarks (not part of the tests): builds the project, measures
# the recursion's cost inside one process, then times whole off-screen runs
# of the program. Prints markdown tables.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bench_build tessvane bench_recursion

echo "## Benchmark run $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)," \
     "$(free -g | awk '/^Mem:/ {print $2}') GiB; Mesa $(mesa_version)," \
     "software rendering under Xvfb"
echo
xrun "$build/bench_recursion"

echo "### End to end: tessvane -f tree.iv -os out.rgb (640 x 480)"
echo
echo "| depth | cubes | wall time (s) | peak resident memory (MB) |"
echo "|---|---|---|---|"
for depth in 16 20; do
  tree "$depth" >"$work/tree$depth.iv"
  xrun /usr/bin/time -f "%e %M" -o "$work/time" \
    "$build/tessvane" -f "$work/tree$depth.iv" -os "$work/out.rgb" >/dev/null
  read -r wall kb <"$work/time"
  echo "| $depth | $((1 << depth)) | $wall | $((kb / 1024)) |"
done
