"""Mistakes people make writing recursive scenes, each on a known line (some
in a file that a File node brings in): `tessvane --check` names the file and
line first, says what is wrong, and exits 1. Needs no display.

Usage: test_mistakes.py /path/to/tessvane [unittest arguments]
"""

import os
import subprocess
import sys
import unittest

from scene_folder import SceneFolderTest

PROGRAM = None  # set from the command line

# name, the scene's lines after the header (the mistake marked "<<"), what the
# report says; "part:" puts the lines into part.iv, which the scene includes.
MISTAKES = [
    ("shift instead of comparison", ['RecursionSwitch { expression "depth>>0" << Cube {} }'],
     "is not in the engine's language"),
    ("unfinished and", ['RecursionSwitch { expression "depth>0 &&" << Cube {} }'],
     "is not in the engine's language"),
    ("unfinished minus", ['RecursionCalculator { expression "depth=depth-" } <<'],
     "is not in the engine's language"),
    ("unclosed parenthesis", ['RecursionCalculator { expression "e=(depth+1" } <<'],
     "is not in the engine's language"),
    ("two names in a row", ['RecursionCalculator { expression "p=depth depth" } <<'],
     "is not in the engine's language"),
    ("unknown function", ['RecursionCalculator { expression "d=frob(depth)" } <<'],
     "calls frob, which is no function of the engine"),
    ("misspelt function", ['RecursionCalculator { expression "d=sine(depth)" } <<'],
     "calls sine, which is no function of the engine"),
    ("variable never assigned", ['RecursionSwitch { expression "dpeth>0" << Cube {} }'],
     'reads the variable "dpeth", which no RecursionCalculator'),
    ("translation bound to a scalar",
     ['RecursionTranslation { expression "depth" } <<'], "which is a scalar, not a vector"),
    ("target with a blank", ['RecursionCalculator { expression "n = 60" } <<'],
     'assigns the variable "n ", blanks included'),
    ("scalar into a vector", ['RecursionCalculator { expression "pos3=depth" } <<'],
     "combines a vector and a scalar"),
    ("vector into a scalar", ['RecursionCalculator { expression "x=vec3f(1,2,3)" } <<'],
     "combines a vector and a scalar"),
    ("vector plus scalar", ['RecursionCalculator { expression "p3=vec3f(1,2,3)+depth" } <<'],
     "combines a vector and a scalar"),
    ("too few arguments", ['RecursionCalculator { expression "x=pow(depth)" } <<'],
     "calls pow with 1 argument; it takes 2"),
    ("bound to nothing", ['RecursionScale { expression "size3" } <<'],
     'bound to variable "size3", which no expression'),
    ("random into a vector name", ['RecursionCalculator { expression "v3=vec3f(0,0,0)" }',
                                   'RecursionRandom { expression "v3" } <<'],
     'variable "v3" already exists as a vector'),
    ("switch choosing past its children", ['RecursionSwitch { expression "2" << Cube {} }'],
     'RecursionSwitch with expression "2" chooses child 2, but has 1 child: nothing is '
     "traversed there"),
    ("plain switch choosing past its children", ["Switch { whichChild 3 << Cube {} Cone {} }"],
     "the Switch chooses child 3, but has 2 children: nothing is traversed there"),
    ("plain switch in an included file", ["part:", "Cube {}", "Switch { <<", "  whichChild -5",
                                          "  Cube {} }"],
     "the Switch chooses child -5, but has 1 child"),
    ("face index past its coordinates",
     ["Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0 ] }",
      "IndexedFaceSet { coordIndex [ 0, 1, 5, -1 ] } <<"],
     "the IndexedFaceSet: 1 face of 1 left out: coordIndex 5 is outside the 3 coordinates"),
    ("face set inside a recursion using more vertices than there are",
     ["Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0 ] }",
      "DEF Step Separator {",
      '  RecursionCalculator { expression "depth=depth-1" }',
      "  FaceSet { numVertices [ 4 ] } <<",
      '  RecursionSwitch { expression "depth>0" Group {} RecursionSeparator { USE Step } }',
      "}"],
     "the FaceSet is not drawn: it uses 4 vertices from startIndex 0 of the 3 coordinates"),
    ("vector name made a scalar by a random node",
     ['RecursionRandom { expression "v3" }', 'RecursionCalculator { expression "p3=v3" } <<'],
     'variable "v3" already exists as a scalar, but expression "p3=v3" uses it as a vector; the '
     "expression is left unwired: the RecursionRandom at line 4 made it a scalar"),
    ("random number into a name read as a vector before it",
     ['RecursionCalculator { expression "t3=vec3f(1,0,0)+jit3" }',
      'RecursionTranslation { expression "t3" }', 'RecursionRandom { expression "jit3" } <<'],
     'RecursionRandom: variable "jit3" already exists as a vector; the node draws nothing: give '
     "it a name that does not end in 3"),
    ("an expression in a bound node's field",
     ['RecursionRotationXYZ { axis Z expression "depth*0.1" } <<'],
     'bound to variable "depth*0.1", which no expression or random node creates before it; the '
     "node is left unbound: assign the variable with a RecursionCalculator before it"),
    ("a face of two vertices",
     ["Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0 ] }", "IndexedFaceSet { coordIndex [ 0, 1, -1 ] } <<"],
     "the IndexedFaceSet: 1 face of 1 left out: a face of 2 vertices covers no area"),
    ("a NURBS surface of more control points than coordinates",
     ["Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0 ] }",
      "NurbsSurface { numUControlPoints 2 numVControlPoints 2 <<",
      "  uKnotVector [ 0, 0, 1, 1 ] vKnotVector [ 0, 0, 1, 1 ] }"],
     "the NurbsSurface is not drawn: it has 4 control points (numUControlPoints x "
     "numVControlPoints) but there are 3 coordinates in effect"),
    ("a remainder by zero, when it happens",
     ['RecursionCalculator { expression "y=5%(depth-3)" } <<'],
     'expression "y=5%(depth-3)" takes % of a divisor whose integer part is 0'),
    ("a vector component that is no number, when it happens",
     ['RecursionCalculator { expression "v3=vec3f(1,2,3)" }',
      'RecursionCalculator { expression "y=v3[0/0]" } <<'],
     'expression "y=v3[0/0]" takes a vector component outside 0..2'),
    ("syntax error in an included file", ["part:", 'RecursionCalculator { expression "k=depth*" } <<'],
     "is not in the engine's language"),
    ("face index past its coordinates in an included file",
     ["part:", "Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0 ] }",
      "IndexedLineSet { coordIndex [ 0, 7, -1 ] } <<"],
     "the IndexedLineSet: 1 line of 1 left out: coordIndex 7 is outside the 3 coordinates"),
    ("unknown function in an included file",
     ["part:", "Separator {", 'RecursionSwitch { expression "flor(depth)" << Cube {} }', "}"],
     "calls flor, which is no function of the engine"),
]

HEADER = "#Inventor V2.1 ascii\n"


class MistakeTest(SceneFolderTest):
    def test_each_mistake_is_named_at_its_file_and_line(self):
        for name, lines, says in MISTAKES:
            with self.subTest(mistake=name):
                scene_lines = ["Separator {", 'RecursionCalculator { expression "depth=3" }']
                if lines[0] == "part:":
                    lines = lines[1:]
                    target = self.path("part.iv")
                    scene_lines.append('File { name "%s" }' % target)
                    text, offset = lines, 2  # the header is line 1
                else:
                    target = self.path("scene.iv")
                    text, offset = lines, len(scene_lines) + 2
                    scene_lines += lines
                scene_lines.append("}")
                marked = next(i for i, line in enumerate(text) if "<<" in line)
                strip = lambda ls: [line.replace(" <<", "") for line in ls]
                if target.endswith("part.iv"):
                    self.file("part.iv", HEADER + "\n".join(strip(text)) + "\n")
                scene = self.file("scene.iv", HEADER + "\n".join(strip(scene_lines)) + "\n")
                result = subprocess.run([PROGRAM, "--check", "-f", scene], capture_output=True,
                                        text=True, timeout=30)
                self.assertEqual(1, result.returncode, result.stderr)
                place = "%s:%d: " % (target, offset + marked)
                lines_saying = [l for l in result.stderr.splitlines() if says in l]
                self.assertTrue(lines_saying, result.stderr)
                self.assertTrue(lines_saying[0].startswith(place),
                                "%s\nexpected at %s" % (result.stderr, place))
                for internal in ("check failed", ".cpp:", "Inventor error in"):
                    self.assertNotIn(internal, result.stderr)

    # One mistake, one report: what follows from it is not reported again.
    # Each scene's lines after the header, and the one line reported.
    ONE_CAUSE = [
        ("a random number into a name read as a vector before it",
         ['RecursionCalculator { expression "t3=vec3f(1,0,0)+jit3" }',
          'RecursionTranslation { expression "t3" }', 'RecursionRandom { expression "jit3" }',
          'RecursionTranslation { expression "jit3" }', "Cube {}"],
         ':4: RecursionRandom: variable "jit3" already exists as a vector'),
        ("a random number under a vector's name, used as a vector after it",
         ['RecursionRandom { expression "jit3" }', 'RecursionTranslation { expression "jit3" }',
          'RecursionCalculator { expression "p3=jit3*2" }', 'RecursionScale { expression "jit3" }',
          "Cube {}"],
         ':3: RecursionTranslation bound to variable "jit3", which is a scalar, not a vector; the '
         "node is left unbound: the RecursionRandom at line 2 made it a scalar"),
        ("a calculator left unwired, read after it",
         ['RecursionCalculator { expression "x=pow(2)" }',
          'RecursionSwitch { expression "x>1" Cube {} }'],
         ':2: RecursionCalculator: expression "x=pow(2)" calls pow with 1 argument; it takes 2'),
    ]

    def test_one_cause_one_report(self):
        for name, lines, says in self.ONE_CAUSE:
            with self.subTest(mistake=name):
                scene = self.file("scene.iv", HEADER + "\n".join(lines) + "\n")
                result = subprocess.run([PROGRAM, "--check", "-f", scene], capture_output=True,
                                        text=True, timeout=30)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertEqual([scene + says], [l[:len(scene + says)]
                                                  for l in result.stderr.splitlines()])

    def test_a_correct_scene_reports_nothing(self):
        scene = self.file("scene.iv", HEADER + "Separator {\n"
                          '  RecursionCalculator { expression "depth=3" }\n'
                          '  RecursionCalculator { expression "p3=vec3f(depth,0,0)*2" }\n'
                          '  RecursionTranslation { expression "p3" }\n'
                          '  RecursionSwitch { expression "fmod(depth,3)" Cube {} Cone {} }\n'
                          "  Switch { whichChild -3 Cube {} } Switch { whichChild -1 Cube {} }\n"
                          "  Switch { Cube {} } Switch { whichChild 0 Cube {} }\n"
                          "}\n")
        result = subprocess.run([PROGRAM, "-c", "-f", scene], capture_output=True, text=True,
                                timeout=30)
        self.assertEqual(("", 0), (result.stderr, result.returncode))


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
