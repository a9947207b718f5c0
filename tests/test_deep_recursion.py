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
import resource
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


# What one level of a runaway holds besides the counter that never ends it,
# one row per kind of node that can stand in a level
RUNAWAY_LEVELS = {
    "calculators only": "",
    "bound translation": 'RecursionCalculator { expression "t3=vec3f(0,0.1,0)" }\n'
                         'RecursionTranslation { expression "t3" }\n',
    "bound translation moving on": 'RecursionCalculator { expression "m3=m3+vec3f(0,0.1,0)" }\n'
                                   'RecursionTranslation { expression "m3" }\n',
    "bound scale": 'RecursionCalculator { expression "s3=vec3f(1,0.99,1)" }\n'
                   'RecursionScale { expression "s3" }\n',
    "bound rotation": 'RecursionCalculator { expression "r=r+0.1" }\n'
                      'RecursionRotationXYZ { axis Z expression "r" }\n',
    "random node": 'RecursionRandom { expression "rnd" }\n',
    "plain switch": "Switch { whichChild 0 Group {} }\n",
    "plain separator": "Separator { Translation { translation 0 0.1 0 } }\n",
    "File node": 'File { name "part.iv" }\n',
}

# The address space a runaway's check is given: the program, its libraries
# and its 256 MiB stack fit in it; memory growing with the square of the depth
# does not
RUNAWAY_ADDRESS_SPACE = 1 << 30


def runaway(level):
    return (HEADER + 'Separator {\nRecursionCalculator { expression "lv=0" }\n'
            'DEF Forever Separator {\nRecursionCalculator { expression "lv=lv+1" }\n' + level +
            "Cube {}\n"
            'RecursionSwitch { expression "lv>0" Group {} RecursionSeparator { USE Forever } }\n'
            "}\n}\n")


def checked_with_peak(scene):
    """tessvane --check of a scene in the runaway address space: its exit
    status, standard output and error, and its peak resident memory in MB."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (RUNAWAY_ADDRESS_SPACE, RUNAWAY_ADDRESS_SPACE))
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        process = subprocess.Popen([VIEWER, "--check", "-f", scene], stdout=out, stderr=err,
                                   text=True, preexec_fn=limit)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return process.returncode, out.read(), err.read(), usage.ru_maxrss // 1024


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

    def test_a_runaway_is_cut_at_the_stack_budget_in_memory_linear_in_depth(self):
        # docs/guide.md promises 114,688 levels and at most twice the memory
        # of a runaway whose levels hold calculators alone, whatever a level holds
        self.file("part.iv", HEADER + "Separator { Translation { translation 0 0.1 0 } }\n")
        peaks = {}
        for what, level in RUNAWAY_LEVELS.items():
            with self.subTest(level=what):
                status, stdout, stderr, peak = checked_with_peak(
                    self.file("runaway.iv", runaway(level)))
                self.assertEqual(1, status, stderr)
                self.assertIn("recursion 114688 levels deep", stdout)
                self.assertIn("runaway recursion: the stack budget of 114688 levels", stderr)
                peaks[what] = peak
        for what, peak in peaks.items():
            self.assertLessEqual(peak, 2 * peaks["calculators only"], (what, peaks))


if __name__ == "__main__":
    VIEWER, EXPANDER, DATA = map(os.path.abspath, sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
