#!/usr/bin/env bash
# Installs every Debian 12 package Tessvane needs to build, run and test.
# Idempotent: when everything is already present it prints nothing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang-format git
  inventor-dev inventor-data libmotif-dev
  libgl1-mesa-dev libglu1-mesa-dev libgl1-mesa-dri libglx-mesa0 libegl-dev libegl-mesa0
  libpng-dev libjpeg-dev libtiff-dev
  libassimp-dev
  libembree-dev
  libavcodec-dev libavformat-dev libavfilter-dev libavutil-dev libswscale-dev ffmpeg
  xvfb xauth x11-utils xdotool imagemagick
  googletest libgtest-dev
  valgrind python3 time help2man dpkg-dev
  clang libclang-rt-14-dev
  blender python3-numpy f3d
  zlib1g-dev chromium
  # the scene language's man page; the package's checks (packaging/)
  go-md2man lintian desktop-file-utils shared-mime-info man-db
)

# The tests validate glTF files with the Khronos glTF validator, an npm
# package: Debian's node and npm bring it, where no node is installed yet.
if ! command -v node >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The glTF validator, three.js (whose loaders the tests open the exports
# with, as a web viewer would, and which the web pages carry), esbuild (which
# bundles the parts of three.js a page uses, at build time) and
# puppeteer-core (which drives Debian's chromium in the page tests) go into
# the build tree (BUILD_DIR, as scripts/test.sh has it), where the build and
# the tests look for them: BUILD/node_modules.
build=${BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$(cd "$(dirname "$0")/.." && pwd)/$build" ;; esac
# One npm command for all of them: npm removes what a later one does not name.
modules=(gltf-validator@2.0.0-dev.3.10 three@0.187.0 puppeteer-core@24.43.1 esbuild@0.28.2)
for module in "${modules[@]}"; do
  if [ ! -f "$build/node_modules/${module%@*}/package.json" ]; then
    echo "setup: installing ${modules[*]} into $build/node_modules" >&2
    mkdir -p "$build"
    npm install --prefix "$build" --no-audit --no-fund --no-save --silent "${modules[@]}" >/dev/null
    break
  fi
done
