"""The tessvane-expand program run as a process: usage, failures, progress,
and what the expanded files are: standard nodes only, shared where nothing
changes, and drawn exactly as the recursive scenes are drawn; with tessvane,
what both make of a colour that follows a variable, of a run's seed and of
a preview's depth. The image comparisons need an X display (ctest runs under
Xvfb).

Usage: test_expand.py EXPANDER VIEWER READER EXAMPLES DATA [unittest arguments]
  EXPANDER  tessvane-expand
  VIEWER    tessvane, which renders the images
  READER    read_standard_scene: reads a file with the toolkit alone
  EXAMPLES  the examples directory, DATA the tests/data directory
"""

import colorsys
import glob
import os
import re
import struct
import subprocess
import sys
import unittest

from scene_folder import SceneFolderTest
from test_mesh_export import load_gltf, read_obj
from test_web_page import model_of

EXPANDER = VIEWER = READER = EXAMPLES = DATA = None  # from the command line

USAGE = ("Usage: tessvane-expand [--max-shapes N] [--instances] [--up y|z] SCENE OUT\n"
         "Writes the recursive scene SCENE unrolled, as rendering traverses it, into OUT:\n"
         "an Inventor file of standard nodes only, without cycles.\n"
         "OUT ending in .glb, .gltf, .obj, .stl or .ply gets the drawn triangles as a mesh, and\n"
         ".html or .htm a web page that shows them in any browser.\n")



def run(program, args, timeout=120):
    return subprocess.run([program] + args, capture_output=True, text=True, timeout=timeout)


def stated_shapes(scene):
    with open(scene) as f:
        return int(re.search(r"# Shapes drawn: ([0-9]+)", f.read()).group(1))


# Three levels, each a cube in a colour its level's variable gives as hue (a
# third of a turn a level), saturation and value, drawn unlit in base colours
COLOUR_LEVELS = """#Inventor V2.1 ascii
Separator {
  PerspectiveCamera { position 2.5 0 12 farDistance 30 }
  LightModel { model BASE_COLOR }
  RecursionCalculator { expression "d=0" }
  DEF Level Separator {
    RecursionCalculator { expression "hue3=vec3f(d/3,0.5,0.8)" }
    RecursionBaseColor { expression "hue3" hsv TRUE }
    Cube {}
    RecursionCalculator { expression "d=d+1" }
    Translation { translation 2.5 0 0 }
    RecursionSwitch { expression "d<3" Group {} RecursionSeparator { USE Level } }
  }
}
"""


def colours_of(image):
    """The set of (r, g, b) bytes of an image's pixels."""
    data = subprocess.run(["/usr/bin/convert", image, "-depth", "8", "rgb:-"],
                          capture_output=True, check=True).stdout
    return {tuple(data[i:i + 3]) for i in range(0, len(data), 3)}


def display_byte(linear):
    """A linear colour component as the display (sRGB) byte it encodes."""
    encoded = 12.92 * linear if linear <= 0.0031308 else 1.055 * linear ** (1 / 2.4) - 0.055
    return round(255 * encoded)


def ply_colours(path):
    """The vertex colours (r, g, b) of a binary PLY as tessvane-expand writes it."""
    with open(path, "rb") as f:
        data = f.read()
    header, body = data.split(b"end_header\n", 1)
    count = int(re.search(rb"element vertex (\d+)", header).group(1))
    size = 6 * 4 + 4  # position and normal floats, RGBA bytes
    return {tuple(body[i * size + 24:i * size + 27]) for i in range(count)}


def node_places(text):
    """Every place a node stands in a written file: its body or a USE."""
    return len(re.findall(r"^\s*(?:DEF \S+ )?[A-Za-z]\w* \{$|^\s*USE \S+$", text, re.M))


class ExpandTest(SceneFolderTest):
    def setUp(self):
        super().setUp()
        self.out = self.path("out.iv")

    def expand(self, scene, out=None):
        result = run(EXPANDER, [scene, out or self.out])
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual("", result.stdout)
        return result

    def render(self, scene, image):
        result = run(VIEWER, ["-f", scene, "-os", image, "-w", "320", "-h", "240"])
        self.assertEqual(0, result.returncode, "%s: %s" % (scene, result.stderr))
        return image

    def test_usage_when_the_arguments_are_wrong(self):
        for args in ([], ["a.iv"], ["a.iv", "b.iv", "c.iv"]):
            with self.subTest(args=args):
                result = run(EXPANDER, args)
                self.assertEqual(2, result.returncode)
                self.assertEqual("", result.stdout)
                self.assertEqual(USAGE, result.stderr)

    def test_scene_that_cannot_be_loaded(self):
        os.mkdir(self.path("directory.iv"))
        cases = {
            "missing": self.path("missing.iv"),
            "directory": self.path("directory.iv"),
            "empty": self.file("empty.iv", ""),
            "malformed": self.file("malformed.iv", "#Inventor V2.1 ascii\nSeparator { Cube { width"),
            "cycle": self.file("cycle.iv", "#Inventor V2.1 ascii\n"
                                           "DEF A Separator { Cube {} Separator { USE A } }\n"),
        }
        for what, scene in cases.items():
            with self.subTest(scene=what):
                result = run(EXPANDER, [scene, self.out])
                self.assertEqual(1, result.returncode)
                lines = result.stderr.splitlines(True)
                self.assertGreater(len(lines), 1)  # the loader's own report comes first
                self.assertEqual("tessvane-expand: cannot load scene file '%s'\n" % scene,
                                 lines[-1])
                self.assertFalse(os.path.exists(self.out))

    def test_output_that_cannot_be_written(self):
        scene = os.path.join(EXAMPLES, "five_levels.iv")
        cases = [("/nonexistent/dir/out.iv", "open", "No such file or directory"),
                 (self.dir, "open", "Is a directory"),
                 ("/dev/full", "write", "No space left on device")]  # fails when written, stays
        for out, step, reason in cases:
            with self.subTest(out=out):
                result = run(EXPANDER, [scene, out])
                self.assertEqual(1, result.returncode)
                self.assertEqual("tessvane-expand: cannot %s output file '%s': %s\n"
                                 % (step, out, reason), result.stderr)
        self.assertTrue(os.path.exists("/dev/full"))

    def test_scene_that_cannot_be_expanded_completely_writes_nothing(self):
        scene = self.file("array.iv", "#Inventor V2.1 ascii\n"
                                      "Separator { Array { RecursionCalculator "
                                      "{ expression \"n=1\" } Cube {} } }\n")
        result = run(EXPANDER, [scene, self.out])
        self.assertEqual(1, result.returncode)
        self.assertEqual("tessvane-expand: cannot expand the Array node: it traverses its children "
                         "several times or as the view decides, and recursion nodes lie below "
                         "it\ntessvane-expand: cannot expand scene file '%s' completely; nothing "
                         "written\n" % scene, result.stderr)
        self.assertFalse(os.path.exists(self.out))

    def test_expansion_renders_like_the_recursive_scene(self):
        # The toolkit writes a rotation as axis and angle with at most eight
        # significant digits, so a camera read and written again may differ in
        # its last bit, which alone moves a few edge pixels: the examples give
        # their cameras as the toolkit writes them.
        scenes = sorted(glob.glob(os.path.join(EXAMPLES, "*.iv")))
        self.assertEqual(10, len(scenes))
        for scene in scenes:
            name = os.path.basename(scene)
            with self.subTest(scene=name):
                self.expand(scene)
                recursive = self.render(scene, self.path("recursive.rgb"))
                expanded = self.render(self.out, self.path("expanded.rgb"))
                compare = subprocess.run(["/usr/bin/compare", "-metric", "AE", recursive,
                                          expanded, "null:"], capture_output=True, text=True)
                self.assertEqual("0", compare.stderr.strip())

    def test_shared_nodes_with_definitions_of_their_own(self):
        # A part no recursion changes, placed at every level, holds a named
        # node and an unnamed one ("+7" names none) each used twice inside
        # it: the toolkit defines them inside the part's text, and those
        # names must not be taken for the names the file gives the nodes
        # placed again.
        scene = self.file("parts.iv", "#Inventor V2.1 ascii\nSeparator {\n"
                                      "RecursionCalculator { expression \"l=0\" }\n"
                                      "DEF Level Separator {\n"
                                      "  RecursionCalculator { expression \"l=l+1\" }\n"
                                      "  DEF Part Separator {\n"
                                      "    DEF Red Material { diffuseColor 1 0 0 }\n"
                                      "    DEF +7 Scale { scaleFactor 0.5 0.5 0.5 }\n"
                                      "    Cube {} USE +7 Translation { translation 2 0 0 }\n"
                                      "    USE Red Sphere {} USE +7 Cone {} }\n"
                                      "  Translation { translation 0 2 0 }\n"
                                      "  Material { diffuseColor 0 0 1 }\n"
                                      "  RecursionSwitch { expression \"l<4\" Cube {}\n"
                                      "    RecursionSeparator { USE Level } } } }\n")
        self.expand(scene)
        with open(self.out) as f:
            text = f.read()
        # The part is written once and used at the three other levels
        part = re.findall(r"DEF (Part\+\d+) Separator", text)
        self.assertEqual(1, len(part), text)
        self.assertEqual(3, len(re.findall(r"USE %s$" % re.escape(part[0]), text, re.M)))
        names = re.findall(r"DEF (\S+)", text)
        self.assertEqual(len(names), len(set(names)), names)  # no name defined twice
        read = run(READER, [self.out])
        self.assertEqual(0, read.returncode, read.stderr)
        recursive = self.render(scene, self.path("recursive.rgb"))
        expanded = self.render(self.out, self.path("expanded.rgb"))
        compare = subprocess.run(["/usr/bin/compare", "-metric", "AE", recursive, expanded,
                                  "null:"], capture_output=True, text=True)
        self.assertEqual("0", compare.stderr.strip())

    def test_largest_example_expands_to_shared_standard_nodes(self):
        scene = os.path.join(EXAMPLES, "menger.iv")
        self.expand(scene)
        with open(self.out) as f:
            text = f.read()
        read = run(READER, [self.out])
        self.assertEqual(0, read.returncode, read.stderr)
        types = read.stdout.split()
        self.assertIn("Cube", types)
        self.assertEqual([], [t for t in types if t.startswith("Recursion")])
        self.assertNotIn("Recursion", text)
        # One cube, defined in the "Cache" separator and used at every other place.
        self.assertEqual(1, text.count("Cube"))
        self.assertEqual(1, len(re.findall(r"DEF (Cache\+\d+) Separator", text)))
        self.assertEqual(stated_shapes(scene) - 1, len(re.findall(r"USE Cache\+\d+$", text, re.M)))

    def test_progress_every_100000_nodes_and_the_count(self):
        # 2^16 cubes: about 400000 nodes. The only node shared is a leaf, so
        # the places in the file are the places the expansion filled.
        scene = self.file("binary.iv", "#Inventor V2.1 ascii\nSeparator {\n"
                                       "RecursionCalculator { expression \"l=0\" }\n"
                                       "DEF Twice Separator {\n"
                                       "  RecursionCalculator { expression \"l=l+1\" }\n"
                                       "  RecursionSwitch { expression \"l<17\" Cube {}\n"
                                       "    Group { RecursionSeparator { USE Twice }\n"
                                       "            RecursionSeparator { USE Twice } } } } }\n")
        result = self.expand(scene)
        with open(self.out) as f:
            places = node_places(f.read())
        self.assertGreater(places, 300000)
        expected = ["tessvane-expand: %d nodes...\n" % n
                    for n in range(100000, places + 1, 100000)]
        expected.append("tessvane-expand: %d nodes written to '%s'\n" % (places, self.out))
        self.assertEqual(expected, result.stderr.splitlines(True))

    def test_runaway_recursion_is_reported_and_nothing_written(self):
        scene = os.path.join(DATA, "runaway.iv")
        result = run(EXPANDER, [scene, self.out])
        self.assertEqual(1, result.returncode)
        lines = result.stderr.splitlines()
        report = (re.escape(scene) + r":10: runaway recursion: the stack budget of \d+ levels "
                  r"was used up at the RecursionSeparator below \"Forever\"; a RecursionSwitch "
                  r"lies on the cycle but never ended it; ")
        reports = [line for line in lines if re.match(report, line)]
        self.assertEqual(1, len(reports), result.stderr)
        # Besides the one report, only progress and why nothing was written
        for line in lines[:-1]:
            if line not in reports:
                self.assertRegex(line, r"^tessvane-expand: \d+ nodes\.\.\.$")
        self.assertEqual("tessvane-expand: cannot expand scene file '%s' completely; nothing "
                         "written" % scene, lines[-1])
        self.assertFalse(os.path.lexists(self.out))
        self.assertEqual([], [n for n in os.listdir(os.path.dirname(self.out))
                              if n.startswith(".")])  # no temporary file left

    def test_too_many_shapes_stop_the_expansion(self):
        # Ten ways down, nine levels deep: more shapes than any use needs
        scene = self.file("fanout.iv", "#Inventor V2.1 ascii\n"
                          'RecursionCalculator { expression "d=9" }\n'
                          "DEF Level Separator {\n"
                          '  RecursionCalculator { expression "d=d-1" } Cube {}\n'
                          '  RecursionSwitch { expression "d>0" Group {} Group {\n' +
                          "    RecursionSeparator { USE Level }\n" * 10 + "} } }\n")
        result = run(EXPANDER, ["--max-shapes", "1000", scene, self.out])
        self.assertEqual(1, result.returncode)
        # at one of the ten recursion separators (lines 6 to 15)
        place = re.match(re.escape(scene) + r":(\d+): the traversal reached the limit of 1000 "
                         r"shapes; the rest of the scene is left out", result.stderr)
        self.assertIsNotNone(place, result.stderr)
        self.assertIn(int(place.group(1)), range(6, 16))
        self.assertFalse(os.path.lexists(self.out))


class AuthoringTest(SceneFolderTest):
    """A colour bound to a variable, a run's seed and a preview's depth in
    pictures, exports and checks alike."""

    def run_ok(self, program, args):
        result = run(program, args)
        self.assertEqual(0, result.returncode, result.stderr)
        return result

    def test_colour_by_depth_in_the_picture_and_every_export(self):
        scene = self.file("levels.iv", COLOUR_LEVELS)
        image = self.path("levels.png")
        self.run_ok(VIEWER, [scene, "-os", image, "-w", "320", "-h", "120"])
        drawn = colours_of(image) - {(0, 0, 0)}
        # Three levels, three hues a third of a turn apart
        self.assertEqual(3, len(drawn), drawn)
        hues = sorted(round(3 * colorsys.rgb_to_hsv(*[c / 255 for c in rgb])[0]) % 3
                      for rgb in drawn)
        self.assertEqual([0, 1, 2], hues)
        self.assertIn((204, 102, 102), drawn)  # level 0: hue 0, saturation 0.5, value 0.8
        # glTF holds linear colours, decoded from the display ones
        self.run_ok(EXPANDER, [scene, self.path("levels.glb")])
        doc, _ = load_gltf(self.path("levels.glb"))
        materials = {tuple(display_byte(c) for c in m["pbrMetallicRoughness"]["baseColorFactor"][:3])
                     for m in doc["materials"]}
        self.assertEqual(drawn, materials)
        # A web page carries the same model
        self.run_ok(EXPANDER, [scene, self.path("levels.html")])
        with open(self.path("page.glb"), "wb") as f:
            f.write(model_of(self.path("levels.html")))
        doc, _ = load_gltf(self.path("page.glb"))
        self.assertEqual(materials, {tuple(display_byte(c) for c in
                                           m["pbrMetallicRoughness"]["baseColorFactor"][:3])
                                     for m in doc["materials"]})
        # OBJ and PLY the display values
        self.run_ok(EXPANDER, [scene, self.path("levels.obj")])
        _, _, used, _ = read_obj(self.path("levels.obj"))
        self.assertEqual(drawn, {tuple(round(255 * c) for c in m["Kd"]) for m in used.values()})
        self.run_ok(EXPANDER, [scene, self.path("levels.ply")])
        self.assertEqual(drawn, ply_colours(self.path("levels.ply")))
        # The unrolled file draws the same picture from plain BaseColor nodes
        self.run_ok(EXPANDER, [scene, self.path("flat.iv")])
        with open(self.path("flat.iv")) as f:
            flat = f.read()
        self.assertEqual(3, flat.count("BaseColor {"))
        self.assertNotIn("Recursion", flat)
        self.run_ok(VIEWER, [self.path("flat.iv"), "-os", self.path("flat.png"), "-w", "320", "-h",
                             "120"])
        compare = subprocess.run(["/usr/bin/compare", "-metric", "AE", image,
                                  self.path("flat.png"), "null:"], capture_output=True, text=True)
        self.assertEqual("0", compare.stderr.strip())

    # what, program, arguments (OUT: the output's name, which holds {seed})
    SEED_SHEETS = [
        ("a picture", "tessvane", ["-os", "OUT.png", "-w", "80", "-h", "60"]),
        ("a ray traced picture", "tessvane", ["-os", "OUT.png", "-w", "40", "-h", "30", "-ao"]),
        ("an antialiased picture in tiles", "tessvane",
         ["-os", "OUT.png", "-w", "80", "-h", "60", "-aa", "2", "--tile-size", "48"]),
        ("turntable frames", "tessvane",
         ["-os", "OUT_{frame}.png", "-w", "48", "-h", "36", "--turntable", "2"]),
        ("a glTF export", "tessvane-expand", ["OUT.glb"]),
        ("an OBJ export", "tessvane-expand", ["OUT.obj"]),
        ("an unrolled scene", "tessvane-expand", ["OUT.iv"]),
    ]

    def test_seed_sheets_repeat_for_the_same_seed_and_differ_between_seeds(self):
        forest = os.path.join(EXAMPLES, "random_forest_live.iv")  # seed 0: the running sequence
        programs = {"tessvane": VIEWER, "tessvane-expand": EXPANDER}
        for what, program, args in self.SEED_SHEETS:
            with self.subTest(output=what):
                made = {}
                for folder, seed in (("first", "1"), ("again", "1"), ("other", "2")):
                    os.makedirs(self.path(folder), exist_ok=True)
                    out = os.path.join(self.path(folder), "v{seed}")
                    given = [a.replace("OUT", out) for a in args]
                    options = ["--seed", seed] + given
                    self.run_ok(programs[program], [forest] + options if program == "tessvane"
                                else options[:-1] + [forest, options[-1]])
                    files = sorted(os.listdir(self.path(folder)))
                    self.assertTrue(files and all(name.startswith("v" + seed) for name in files),
                                    files)
                    made[folder] = []
                    for name in files:
                        with open(os.path.join(self.path(folder), name), "rb") as f:
                            made[folder].append(f.read())
                        os.remove(os.path.join(self.path(folder), name))
                self.assertEqual(made["first"], made["again"])
                self.assertNotEqual(made["first"], made["other"])

    def test_a_seed_gives_the_same_variation_in_pictures_and_exports(self):
        forest = os.path.join(EXAMPLES, "random_forest_live.iv")
        self.run_ok(EXPANDER, ["--seed", "42", forest, self.path("v{seed}.iv")])
        pictures = []
        for scene, seed in ((forest, ["--seed", "42"]), (self.path("v42.iv"), [])):
            image = self.path("p%d.png" % len(pictures))
            self.run_ok(VIEWER, [scene, "-os", image, "-w", "160", "-h", "120"] + seed)
            pictures.append(image)
        compare = subprocess.run(["/usr/bin/compare", "-metric", "AE"] + pictures + ["null:"],
                                 capture_output=True, text=True)
        self.assertEqual("0", compare.stderr.strip())
        # A name that holds {seed} needs one
        result = run(VIEWER, [forest, "-os", self.path("v{seed}.png")])
        self.assertEqual((1, "tessvane: '%s' holds {seed}, which needs --seed N\n"
                          % self.path("v{seed}.png")), (result.returncode, result.stderr))
        result = run(EXPANDER, [forest, self.path("v{seed}.glb")])
        self.assertEqual(2, result.returncode, result.stderr)

    def test_max_depth_draws_the_capped_tree_with_one_note(self):
        plant = os.path.join(EXAMPLES, "plant.iv")  # a binary tree, 8 levels of branches
        note = ("%s:38: note: --max-depth 3 stops the recursion here, at the RecursionSeparator "
                'below "Branch": what lies deeper is left out of this preview\n' % plant)
        check = self.run_ok(VIEWER, ["--check", plant, "--max-depth", "3"])
        self.assertEqual(note, check.stderr)
        self.assertEqual("%s: 15 shapes drawn down to --max-depth 3, not the whole scene, "
                         "recursion 3 levels deep, 3 recursion variables, 0 reports\n" % plant,
                         check.stdout)
        export = self.run_ok(EXPANDER, ["--max-depth", "3", plant, self.path("p.glb")])
        self.assertEqual(note + "tessvane-expand: 15 shapes written to '%s': 960 triangles, 0 "
                         "line segments, 0 points\n" % self.path("p.glb"), export.stderr)
        picture = self.run_ok(VIEWER, [plant, "-os", self.path("p.png"), "--max-depth", "3"])
        self.assertEqual(note, picture.stderr)
        # A cap the recursion does not reach: the whole scene, no note
        check = self.run_ok(VIEWER, ["--check", plant, "--max-depth", "7"])
        self.assertEqual("", check.stderr)
        self.assertEqual("%s: 255 shapes drawn, recursion 7 levels deep, 3 recursion variables, 0 "
                         "reports\n" % plant, check.stdout)


if __name__ == "__main__":
    EXPANDER, VIEWER, READER, EXAMPLES, DATA = map(os.path.abspath, sys.argv[1:6])
    unittest.main(argv=sys.argv[:1] + sys.argv[6:], verbosity=2)
