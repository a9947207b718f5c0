#!/usr/bin/env bash
# Renders the reference pictures of tests/test_reference_pictures.py anew with
# the program of the build tree (BUILD_DIR, default build). Look at every
# picture that changed (git diff shows which) before committing it: a
# reference is what a picture must look like.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
python3 - "$build/tessvane" examples <<'PYTHON'
import os, subprocess, sys
sys.path.insert(0, "tests")
import test_reference_pictures as t
t.PROGRAM, t.EXAMPLES = sys.argv[1:3]
for name, example, options in t.PICTURES:
    image = os.path.join(t.REFERENCES, name + ".png")
    result = t.render(name, example, options, image)
    if result.returncode != 0:
        sys.exit(result.stderr)
    print(image)
PYTHON
