"""The guards change no valid scene: every sample model of Debian's
inventor-data, every example and one scene of the tests' own are rendered by
the program and by plain_render (the toolkit alone), and the pixels must be
the same, except for the scenes in DIFFERENCES, each with its reason (for a
difference in the bounding box, shown to vanish with the program's separator
settings). The toolkit alone cannot read the recursion nodes of the
examples: it renders their expansion by tessvane-expand, which the program's
expansion tests show to draw as the recursive scene does.

usage: test_plain_toolkit.py TESSVANE PLAIN_RENDER EXAMPLES_DIR TESSVANE_EXPAND
"""

import os
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 200, 150

# The set-up traversal switches bounding-box caching off in every separator
# of a scene (a recursion's boxes change from level to level). The toolkit
# keeps a box in a turned frame, and two boxes in different frames merge into
# an approximation that depends on which merge first: a caching separator
# merges its children's boxes on their own and then into its parent's, one
# that does not merges each shape's box straight into the enclosing one. So
# where parts are turned against each other the scene's box differs, and with
# it the camera that views all of a scene without one. For these scenes the
# reference is rendered again with that caching off too, and must then match.
UNCACHED_BOXES = ("the set-up switches bounding-box caching off in its separators; the toolkit "
                  "then merges the boxes of its turned parts in another order, and the camera "
                  "viewing all of the scene stands elsewhere")

# A scene of the tests' own that shows the difference above and nothing else.
TURNED_PARTS = "data/turned_parts.iv"

# Scenes whose images differ on purpose, by name (a model's file name relative
# to the data folder): the reason for each.
DIFFERENCES = {
    TURNED_PARTS: UNCACHED_BOXES,
    "buildings/Barcelona.iv": "an empty face (entry 4295) ends the toolkit's drawing of the "
    "face set; the program skips it and draws the faces after it",
    "buildings/windmill.iv": UNCACHED_BOXES,
    "household/trackLights.iv": UNCACHED_BOXES,
    "machines/lathe.iv": UNCACHED_BOXES,
    "scenes/glider.iv": UNCACHED_BOXES,
    "scenes/stagedancers.iv": UNCACHED_BOXES,
    "toys/jackInTheBox.iv": UNCACHED_BOXES,
    "vehicles/kittyHawk.iv": UNCACHED_BOXES,
}


def sample_models():
    listing = subprocess.run(["dpkg", "-L", "inventor-data"], capture_output=True, text=True,
                             check=True).stdout.split()
    models = sorted(f for f in listing if f.endswith(".iv") and os.path.isfile(f))
    root = os.path.commonpath(models)
    return [(os.path.relpath(m, root), m) for m in models]


def examples(folder):
    return [("examples/" + name, os.path.join(folder, name))
            for name in sorted(os.listdir(folder)) if name.endswith(".iv")]


def readable_by_the_toolkit(path, expander, tmp):
    """The scene itself, or for one with recursion nodes its expansion."""
    with open(path, errors="replace") as f:
        if "Recursion" not in f.read():
            return path
    expanded = os.path.join(tmp, "expanded.iv")
    subprocess.run([expander, path, expanded], capture_output=True, timeout=120, check=True)
    return expanded


def differing_pixels(a, b):
    run = subprocess.run(["/usr/bin/compare", "-metric", "AE", a, b, "null:"],
                         capture_output=True, text=True)
    return int(float(run.stderr.split()[0]))


def main():
    tessvane, plain, example_dir, expander = sys.argv[1:5]
    scenes = sample_models() + examples(example_dir) + [
        (TURNED_PARTS, os.path.join(os.path.dirname(os.path.abspath(__file__)), TURNED_PARTS))]
    failures, compared, crashed = [], 0, []
    with tempfile.TemporaryDirectory() as tmp:
        for name, path in scenes:
            ppm = os.path.join(tmp, "plain.ppm")
            png = os.path.join(tmp, "program.png")
            readable = readable_by_the_toolkit(path, expander, tmp)
            reference = subprocess.run([plain, readable, ppm, str(WIDTH), str(HEIGHT)],
                                       capture_output=True, timeout=120)
            if reference.returncode != 0:
                crashed.append(name)  # the plain toolkit cannot render it: nothing to compare
                continue
            program = subprocess.run([tessvane, "-f", path, "-os", png, "-w", str(WIDTH), "-h",
                                      str(HEIGHT)], capture_output=True, timeout=120)
            if program.returncode != 0:
                failures.append(f"{name}: the program failed: {program.stderr.decode()[-300:]}")
                continue
            compared += 1
            differ = differing_pixels(ppm, png)
            if name in DIFFERENCES:
                if differ == 0:
                    failures.append(f"{name}: listed as differing ({DIFFERENCES[name]}), "
                                    "but the images are the same")
                elif DIFFERENCES[name] == UNCACHED_BOXES:
                    subprocess.run([plain, readable, ppm, str(WIDTH), str(HEIGHT),
                                    "--uncached-boxes"], capture_output=True, timeout=120,
                                   check=True)
                    still = differing_pixels(ppm, png)
                    if still != 0:
                        failures.append(f"{name}: {still} pixels differ from the plain toolkit "
                                        "even with bounding-box caching off in its separators")
            elif differ != 0:
                failures.append(f"{name}: {differ} pixels differ from the plain toolkit")
    print(f"{compared} scenes compared; the plain toolkit could not render {len(crashed)}: "
          + ", ".join(crashed))
    listed = set(DIFFERENCES) - {name for name, _ in scenes}
    failures += [f"{name}: listed but not found" for name in sorted(listed)]
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
