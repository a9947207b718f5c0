#!/usr/bin/env python3
"""Recursions far deeper than a thread's usual stack allows, run by the
programs on their large stack.

Usage: test_deep_recursion.py VIEWER EXPANDER DATA [unittest arguments]
  VIEWER    the tessvane program
  EXPANDER  the tessvane-expand program
  DATA      tests/data (runaway.iv)
Needs an X display (run under Xvfb).
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

VIEWER = EXPANDER = DATA = None  # from the command line

HEADER = "#Inventor V2.1 ascii\n"
CAMERA = "OrthographicCamera { position 5 0 10 height 12 }\nDirectionalLight {}\n"
STEP = "Translation { translation 0.0001 0.00005 0 }\nCube { width 0.2 height 0.2 depth 0.2 }\n"


def recursive(levels):
    """A spiral of the given number of levels, one translation and cube each."""
    return (HEADER + "Separator {\n" + CAMERA +
            'RecursionCalculator { expression "n=%d" }\n' % levels +
            "DEF Level Separator {\n" + STEP +
            'RecursionCalculator { expression "n=n-1" }\n'
            'RecursionSwitch { expression "n>0" Group {} RecursionSeparator { USE Level } }\n'
            "}\n}\n")


def unrolled(levels):
    """The same spiral as a flat group: the placements accumulate alike."""
    return HEADER + "Separator {\n" + CAMERA + "Group {\n" + STEP * levels + "}\n}\n"


def run(program, args):
    return subprocess.run([program] + args, capture_output=True, text=True, timeout=240)


class DeepRecursion(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def file(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_a_deep_recursion_renders_the_pixels_of_the_scene_unrolled(self):
        levels = 102400
        outputs = {}
        for name, scene in (("recursive", recursive(levels)), ("unrolled", unrolled(levels))):
            image = os.path.join(self.dir.name, name + ".png")
            result = run(VIEWER, ["-f", self.file(name + ".iv", scene), "-os", image])
            self.assertEqual(0, result.returncode, result.stderr)
            outputs[name] = (result.stdout + result.stderr).replace(name, "NAME")
        # Silently: nothing but what the unrolled scene prints too.
        self.assertNotIn("runaway", outputs["recursive"])
        self.assertEqual(outputs["unrolled"], outputs["recursive"])
        compare = subprocess.run(
            ["/usr/bin/compare", "-metric", "AE", os.path.join(self.dir.name, "recursive.png"),
             os.path.join(self.dir.name, "unrolled.png"), "null:"],
            capture_output=True, text=True)
        self.assertEqual("0", compare.stderr.strip(), "pixels that differ")
        # Not a blank picture either: the spiral covers a good part of it.
        mean = subprocess.run(["/usr/bin/convert", os.path.join(self.dir.name, "recursive.png"),
                               "-format", "%[fx:mean]", "info:"],
                              capture_output=True, text=True)
        self.assertGreater(float(mean.stdout), 0.01)

    def test_a_deep_recursion_expands_completely(self):
        levels = 100000
        out = os.path.join(self.dir.name, "flat.iv")
        result = run(EXPANDER, [self.file("deep.iv", recursive(levels)), out])
        self.assertEqual(0, result.returncode, result.stderr)
        lines = result.stderr.splitlines()
        for line in lines[:-1]:  # no report, only progress
            self.assertRegex(line, r"^tessvane-expand: \d+ nodes\.\.\.$")
        self.assertRegex(lines[-1], r"^tessvane-expand: \d+ nodes written to ")
        # Every level's cube: written once, then used again.
        with open(out) as f:
            text = f.read()
        name = re.search(r"DEF (\S+) Cube \{", text).group(1)
        uses = re.findall(r"USE %s\s" % re.escape(name), text)
        self.assertEqual(levels, 1 + len(uses))
        # The file grows with the depth: the indentation stops at 40 levels.
        self.assertLess(os.path.getsize(out), 1000 * levels)
        self.assertEqual(20, max(len(line) - len(line.lstrip("\t")) for line in text.splitlines()))

    def test_a_runaway_is_reported_once_at_its_place_and_the_image_written(self):
        image = os.path.join(self.dir.name, "runaway.png")
        scene = os.path.join(DATA, "runaway.iv")
        result = run(VIEWER, ["-f", scene, "-os", image])
        self.assertEqual(1, result.returncode, result.stderr)
        reports = re.findall(re.escape(scene) +
                             r":10: runaway recursion: the stack budget of (\d+) levels was "
                             r"used up at the RecursionSeparator below \"Forever\"; a "
                             r"RecursionSwitch lies on the cycle but never ended it; the rest "
                             r"of the scene is traversed\n", result.stderr)
        self.assertEqual(1, len(reports), result.stderr)
        self.assertEqual(1, result.stderr.count("runaway recursion"), result.stderr)
        for levels in reports:
            self.assertGreater(int(levels), 100000)
        size = subprocess.run(["/usr/bin/identify", "-format", "%w %h", image],
                              capture_output=True, text=True)
        self.assertEqual("640 480", size.stdout)


if __name__ == "__main__":
    VIEWER, EXPANDER, DATA = map(os.path.abspath, sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
