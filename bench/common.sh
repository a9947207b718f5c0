# Sourced by the benchmark scripts (not part of the tests), from the
# project's root, first thing: sets the machine up and gives
#   bench_build TARGET...  configures and builds the targets into $build
#                          (BUILD_DIR, default build; an absolute path after
#                          it) under the shared CPU lock, one build at a time
#   xrun COMMAND...        the command under Xvfb, holding the lock, so that
#                          no build runs beside a measurement
#   timed COMMAND...       runs the command, sets $wall (s) and $mb (peak MB);
#                          its output in $work/stdout and $work/stderr
#   mesa_version           the Mesa drivers' package version
#   $work                  a scratch folder, removed on exit
#   tree DEPTH             the binary cube tree (bench/tree.sh)
set -euo pipefail
scripts/setup.sh
. scripts/cpu-lock.sh
build=${BUILD_DIR:-build}

bench_build() {
  cpu_locked cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cpu_locked cmake --build "$build" -j2 --target "$@" >/dev/null
  build=$(cd "$build" && pwd)
}

xrun() { cpu_locked xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

timed() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/stdout" 2>"$work/stderr" || {
    cat "$work/stderr" >&2
    exit 1
  }
  read -r wall kb <"$work/time"
  mb=$((kb / 1024))
}

mesa_version() { dpkg-query -W -f='${Version}' libgl1-mesa-dri; }

. bench/tree.sh
