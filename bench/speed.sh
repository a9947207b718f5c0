#!/usr/bin/env bash
# The evaluation's speed against this machine's limit, not part of the tests:
# at 1,048,576 cubes, `tessvane --check`, the off-screen render and a .stl
# export, each in rounds alternating with the bare immediate-mode drawing of
# the same tree (bench/bare_tree.cpp, the median of its renders), and each
# whole run's wall seconds as a multiple of that drawing's. With BEFORE set to
# a folder holding an earlier build's tessvane and tessvane-expand, those run
# in the same rounds. Prints markdown.
#
# Usage: [BEFORE=DIR] bench/speed.sh [rounds]   (default 3; BUILD_DIR as in bench/run.sh)
# Takes the CPU lock for the build and for every measurement.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
rounds=${1:-3}
bench_build tessvane tessvane-expand bare_tree
tree 20 >"$work/tree20.iv"

# Wall seconds of one whole run, without a display
seconds() {
  cpu_locked env -u DISPLAY /usr/bin/time -f "%e" -o "$work/time" "$@" >/dev/null 2>&1
  cat "$work/time"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "### 1,048,576 cubes against the bare immediate-mode drawing $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Machine: $(nproc) cores, Mesa $(mesa_version), software rendering; 640 x 480;" \
     "wall seconds, and in brackets the multiple of the immediate-mode drawing of the same round"
echo
builds=("$build")
names=(after)
if [ -n "${BEFORE:-}" ]; then
  builds=("$BEFORE" "$build")
  names=(before after)
fi
echo "| round | immediate mode | build | \`--check\` | \`-os\` render | \`.stl\` export |"
echo "|---|---|---|---|---|---|"
for round in $(seq "$rounds"); do
  for i in "${!builds[@]}"; do
    dir=${builds[$i]}
    imm=$(cpu_locked "$build/bare_tree" 20 immediate 1 | sed 's/.*median \([0-9.]*\) s.*/\1/')
    check=$(seconds "$dir/tessvane" --check "$work/tree20.iv")
    render=$(seconds "$dir/tessvane" -f "$work/tree20.iv" -os "$work/out.png")
    stl=$(seconds "$dir/tessvane-expand" "$work/tree20.iv" "$work/out.stl")
    echo "| $round | $imm | ${names[$i]} | $check ($(ratio "$check" "$imm")) |" \
         "$render ($(ratio "$render" "$imm")) | $stl ($(ratio "$stl" "$imm")) |"
  done
done
