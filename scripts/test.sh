#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite.
# Tests that need a display run under an Xvfb server started here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Every C++ file is formatted as .clang-format says; a difference fails fast.
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror 2>/tmp/format.$$; then
  cat /tmp/format.$$ >&2
  echo "test.sh: files differ from .clang-format (run clang-format -i on them)" >&2
  rm -f /tmp/format.$$
  exit 1
fi
rm -f /tmp/format.$$
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  exit 1
fi
cd "$build"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure "$@"
