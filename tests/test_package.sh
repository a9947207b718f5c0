#!/usr/bin/env bash
# Installs the build into a scratch prefix and packs it as a Debian package,
# then runs both programs from each, as a user who installs them would.
# Also configures the sources with BUILD_TESTING=OFF: only the programs.
#   test_package.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Renders an installed example without a display, unrolls it to STL and
# writes it as a web page (with the page's parts installed beside the
# examples).
run_programs() { # BIN_DIR EXAMPLES_DIR
    local out="$scratch/out"
    mkdir -p "$out"
    env -u DISPLAY "$1/tessvane" -f "$2/menger.iv" -os "$out/menger.png" -w 64 -h 48 >/dev/null \
        || fail "$1/tessvane did not render $2/menger.iv"
    [ "$(/usr/bin/identify -format '%m %wx%h' "$out/menger.png")" = "PNG 64x48" ] \
        || fail "$1/tessvane wrote no 64x48 PNG"
    "$1/tessvane-expand" "$2/sierpinski.iv" "$out/s.stl" 2>/dev/null \
        || fail "$1/tessvane-expand did not export $2/sierpinski.iv"
    [ -s "$out/s.stl" ] || fail "$1/tessvane-expand wrote an empty STL"
    "$1/tessvane-expand" "$2/five_levels.iv" "$out/p.html" 2>/dev/null \
        || fail "$1/tessvane-expand did not write a web page of $2/five_levels.iv"
    grep -q "Permission is hereby granted" "$out/p.html" || fail "the page lacks three.js's licence"
    for program in tessvane tessvane-expand; do
        [ "$("$1/$program" --version)" = "$program $version" ] || fail "$program --version"
    done
    rm -rf "$out"
}

echo "install into a scratch prefix"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
run_programs "$scratch/prefix/bin" "$scratch/prefix/share/tessvane/examples"
for page in tessvane tessvane-expand; do
    [ -s "$scratch/prefix/share/man/man1/$page.1" ] || fail "no man page $page.1"
done
[ -s "$scratch/prefix/share/doc/tessvane/guide.md" ] || fail "the guide is not installed"

echo "Debian package"
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/tessvane_"$version"_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for library in libinventor1 libpng16-16 libtiff6 libegl1; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
# The mesh writers are the programs' own: only the tests read meshes with Assimp
[[ "$depends" != *libassimp* ]] || fail "Depends names Assimp: $depends"
dpkg-deb -x "$deb" "$scratch/root"
run_programs "$scratch/root/usr/bin" "$scratch/root/usr/share/tessvane/examples"

echo "BUILD_TESTING=OFF configures the programs alone"
cmake -S "$source" -B "$scratch/programs-only" -DBUILD_TESTING=OFF >/dev/null
targets=$(cmake --build "$scratch/programs-only" --target help)
for target in tessvane tessvane-expand; do
    grep -qx "\.\.\. $target" <<<"$targets" || fail "no target $target"
done
! grep -qE '^\.\.\. (runtime_tests|option_tests|bench_recursion)$' <<<"$targets" \
    || fail "tests or benchmarks configured with BUILD_TESTING=OFF"
echo "1 passed, 0 failed"
