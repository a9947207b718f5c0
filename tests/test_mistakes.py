"""Mistakes people make writing recursive scenes, each on a known line (some
in a file that a File node brings in): `tessvane --check` names the file and
line first, says what is wrong, and exits 1. Those a picture or a traversal
shows are said alike by an off-screen picture and an export, and by none of
the examples. Needs no display.

Usage: test_mistakes.py /path/to/tessvane /path/to/tessvane-expand [unittest arguments]
"""

import glob
import os
import subprocess
import sys
import unittest

from scene_folder import SceneFolderTest

PROGRAM = EXPANDER = None  # set from the command line
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")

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
    ("colour bound to a scalar", ['RecursionBaseColor { expression "depth" } <<'],
     'RecursionBaseColor bound to variable "depth", which is a scalar, not a vector'),
] + [  # said by a picture and an export as well (PICTURED), with their whole text
    ("colour outside the range",
     ['RecursionCalculator { expression "c3=vec3f(depth,0,0)" }',
      'RecursionBaseColor { expression "c3" } <<', "Cube {}"],
     'warning: RecursionBaseColor bound to variable "c3" gets 3 0 0, outside the colours it can '
     "show (red, green and blue each from 0 to 1); it is clamped there (reported once)"),
    ("a camera and no light", ["PerspectiveCamera { position 0 0 5 } <<", "Cube {}"],
     "warning: the scene has a PerspectiveCamera and no light of its own, so it is drawn unlit, "
     "almost black (only a scene without a camera gets a headlight); add a light, such as "
     "DirectionalLight {} after the camera, or render with --headlight"),
    ("a far plane leaving a shape out",
     ["PerspectiveCamera { position 0 0 12 } <<", "DirectionalLight {}", "Cube {}",
      "Translation { translation 0 0 8 } Cube {}"],
     "warning: the PerspectiveCamera's far plane leaves out 1 of 2 shapes: it lies wholly beyond "
     "farDistance 10, and the model reaches 13 from the camera (3 beyond); set farDistance to "
     "more than 13"),
    ("a near plane leaving the shapes out",
     ["DirectionalLight {}", "OrthographicCamera { <<", "  position 0 0 3 nearDistance 4.5 }",
      "Cube {}"],
     "warning: the OrthographicCamera's near plane leaves out 1 of 1 shape: it lies wholly nearer "
     "than nearDistance 4.5, and the model comes within 2 of the camera (2.5 nearer); set "
     "nearDistance to less than 2"),
    ("swapped switch children: the recursion never descends",
     ["DEF Level Separator {", '  RecursionCalculator { expression "depth=depth-1" }', "  Cube {}",
      '  RecursionSwitch { expression "depth>0" <<', "    RecursionSeparator { USE Level }",
      "    Group {} }", "}"],
     'warning: the recursion never descends: at its first level the RecursionSwitch with '
     'expression "depth>0" chooses child 1, which holds no RecursionSeparator, and never child '
     "0, which leads on; if the stopping child should come first, swap them, else give the "
     "variables start values that let the recursion go on"),
    ("a counter without a start value: the recursion never descends",
     ["DEF Level Separator {", '  RecursionCalculator { expression "n=n-1" }', "  Cube {}",
      '  RecursionSwitch { expression "n>0" Group {} <<', "    RecursionSeparator { USE Level } }",
      "}"],
     'warning: the recursion never descends: at its first level the RecursionSwitch with '
     'expression "n>0" chooses child 0, which holds no RecursionSeparator, and never child 1'),
    ("an angle in degrees", ['RecursionCalculator { expression "turn=35" }',
                             'RecursionRotationXYZ { axis Z expression "turn" } <<', "Cube {}"],
     'warning: RecursionRotationXYZ bound to variable "turn" turns by 35, every angle outside '
     "-2pi..2pi: angles are radians, and these look like degrees; compute the variable as "
     "degrees*M_PI/180"),
    ("angles in degrees at every level",
     ["DEF Level Separator {", '  RecursionCalculator { expression "depth=depth-1" }',
      '  RecursionCalculator { expression "turn=depth*30+30" }',
      '  RecursionRotationXYZ { axis Y expression "turn" } <<', "  Cube {}",
      '  RecursionSwitch { expression "depth>0" Group {} RecursionSeparator { USE Level } }',
      "}"],
     'RecursionRotationXYZ bound to variable "turn" turns by 30 to 90, every angle outside '
     "-2pi..2pi"),
]
PICTURED = MISTAKES[-8:]

HEADER = "#Inventor V2.1 ascii\n"


def scene_of(folder, lines):
    """Writes the row's scene (and part.iv); gives its file, the file of the
    mistake and the mistake's line."""
    scene_lines = ["Separator {", 'RecursionCalculator { expression "depth=3" }']
    if lines[0] == "part:":
        lines = lines[1:]
        target = folder.path("part.iv")
        scene_lines.append('File { name "%s" }' % target)
        text, offset = lines, 2  # the header is line 1
    else:
        target = folder.path("scene.iv")
        text, offset = lines, len(scene_lines) + 2
        scene_lines += lines
    scene_lines.append("}")
    marked = next(i for i, line in enumerate(text) if "<<" in line)
    strip = lambda ls: [line.replace(" <<", "") for line in ls]
    if target.endswith("part.iv"):
        folder.file("part.iv", HEADER + "\n".join(strip(text)) + "\n")
    scene = folder.file("scene.iv", HEADER + "\n".join(strip(scene_lines)) + "\n")
    return scene, target, offset + marked


class MistakeTest(SceneFolderTest):
    def test_each_mistake_is_named_at_its_file_and_line(self):
        for name, lines, says in MISTAKES:
            with self.subTest(mistake=name):
                scene, target, line = scene_of(self, lines)
                result = subprocess.run([PROGRAM, "--check", "-f", scene], capture_output=True,
                                        text=True, timeout=30)
                self.assertEqual(1, result.returncode, result.stderr)
                place = "%s:%d: " % (target, line)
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

    def test_a_picture_and_an_export_say_it_once_too(self):
        for name, lines, says in PICTURED:
            with self.subTest(mistake=name):
                scene, target, line = scene_of(self, lines)
                place = "%s:%d: " % (target, line)
                image, mesh = self.path("out.png"), self.path("out.glb")
                runs = [("picture", [PROGRAM, scene, "-os", image, "-w", "40", "-h", "30"])]
                if "Camera" not in says:  # a mesh holds no camera
                    runs.append(("export", [EXPANDER, scene, mesh]))
                for what, command in runs:
                    result = subprocess.run(command, capture_output=True, text=True, timeout=30,
                                            env={k: v for k, v in os.environ.items()
                                                 if k != "DISPLAY"})
                    self.assertEqual(0, result.returncode, result.stderr)
                    saying = [l for l in result.stderr.splitlines() if says in l]
                    self.assertEqual(1, len(saying), "%s: %s" % (what, result.stderr))
                    self.assertTrue(saying[0].startswith(place), "%s: %s" % (what, result.stderr))

    def test_no_example_shows_a_mistake(self):
        scenes = sorted(glob.glob(os.path.join(EXAMPLES, "*.iv")))
        self.assertGreaterEqual(len(scenes), 10)
        for scene in scenes:
            with self.subTest(example=os.path.basename(scene)):
                check = subprocess.run([PROGRAM, "--check", scene], capture_output=True,
                                       text=True, timeout=60)
                self.assertEqual(("", 0), (check.stderr, check.returncode))
                self.assertRegex(check.stdout, r" 0 reports\n$")
                export = subprocess.run([EXPANDER, scene, self.path("example.stl")],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(0, export.returncode, export.stderr)
                self.assertNotIn("warning", export.stderr)

    def test_a_picture_measures_the_first_shapes_through_the_camera_and_says_so(self):
        # 2^17 cubes beyond the far plane: --check measures them all; before a
        # picture only the first 100,000 are (a second whole traversal would
        # cost as much as the picture)
        scene = self.file("many.iv", HEADER + "Separator {\n"
                          "  PerspectiveCamera { position 0 0 30 farDistance 5 }\n"
                          "  DirectionalLight {}\n"
                          '  RecursionCalculator { expression "d=17" }\n'
                          "  DEF Node Separator {\n"
                          '    RecursionSwitch { expression "d>0" Cube {} Group {\n'
                          '      RecursionCalculator { expression "d=d-1" }\n'
                          "      RecursionSeparator { USE Node } RecursionSeparator { USE Node }"
                          " } } } }\n")
        says = "warning: the PerspectiveCamera's far plane leaves out %s: they lie wholly beyond"
        check = subprocess.run([PROGRAM, "--check", scene], capture_output=True, text=True,
                               timeout=60)
        self.assertIn(says % "131072 of 131072 shapes", check.stderr)
        picture = subprocess.run([PROGRAM, scene, "-os", self.path("many.png"), "-w", "40", "-h",
                                  "30"], capture_output=True, text=True, timeout=60,
                                 env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
        self.assertEqual(0, picture.returncode, picture.stderr)
        self.assertIn(says % "100000 of the first 100000 shapes", picture.stderr)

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
    EXPANDER = os.path.abspath(sys.argv.pop(1))
    unittest.main()
