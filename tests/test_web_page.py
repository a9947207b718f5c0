"""tessvane-expand's web page (OUT ending in .html): what the file holds, the
model in it read back by the glTF validator, its missing parts, and the page
opened in a real browser (Debian's chromium, headless, driven by
puppeteer-core through page_browser.mjs, one browser for every page): it
loads without an error or a request, its start view looks as the program's
off-screen picture of the scene, the mouse turns it, R brings back the start
view, the turntable turns it until touched.

Usage: test_web_page.py EXPANDER VIEWER NODE_MODULES PAGE_DATA EXAMPLES [unittest arguments]
  EXPANDER      tessvane-expand, VIEWER tessvane
  NODE_MODULES  the build tree's node_modules (scripts/setup.sh fills it)
  PAGE_DATA     tests/data/page, EXAMPLES the examples folder
"""

import base64
import gzip
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import test_mesh_export
from scene_folder import SceneFolderTest

EXPANDER = VIEWER = NODE_MODULES = DATA = EXAMPLES = None  # from the command line
HERE = os.path.dirname(os.path.abspath(__file__))

WIDTH, HEIGHT = 640, 480


def run(program, args, timeout=300, **kwargs):
    return subprocess.run([program] + args, capture_output=True, text=True, timeout=timeout,
                          **kwargs)


def model_of(page):
    """The page's model: its .glb, unpacked from the base64 text."""
    with open(page) as f:
        text = f.read()
    packed = re.search(r'<script id="model" type="application/octet-stream">(.*?)</script>',
                       text, re.S).group(1)
    return gzip.decompress(base64.b64decode("".join(packed.split())))


def pixels(path):
    """The image's pixels, row by row, as one list of (r, g, b)."""
    data = subprocess.run(["/usr/bin/convert", path, "-depth", "8", "rgb:-"],
                          capture_output=True, check=True).stdout
    return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]


def drawn(image, background):
    """Which pixels are not the background: farther from it than a fifth of
    the range in some channel (an edge pixel the model barely covers is not)."""
    return [max(abs(p[c] - background[c]) for c in range(3)) > 48 for p in image]


def compare(page, program, background=(0, 0, 0)):
    """How far two pictures of a scene agree: the share of the pixels drawn
    in either that both draw, and the mean colours of those in each."""
    a, b = pixels(page), pixels(program)
    in_a, in_b = drawn(a, background), drawn(b, background)
    union = sum(1 for x, y in zip(in_a, in_b) if x or y)
    both = [i for i in range(len(a)) if in_a[i] and in_b[i]]
    mean = lambda image: [sum(image[i][c] for i in both) / max(len(both), 1) for c in range(3)]
    return len(both) / max(union, 1), mean(a), mean(b)


def differing(first, second):
    """The share of pixels that differ between two pictures of one size."""
    a, b = pixels(first), pixels(second)
    return sum(1 for x, y in zip(a, b) if x != y) / len(a)


class PageFile(SceneFolderTest):
    """The page as a file: its parts, its model, its title, its missing parts."""

    CUBES_AND_SPHERE = ("#Inventor V2.1 ascii\n"
                        "Separator { Cube {} Translation { translation 3 0 0 } Cube {}\n"
                        "  Translation { translation 3 0 0 } Cube {}\n"
                        "  Translation { translation 3 0 0 } Sphere {} }\n")

    def test_page_holds_everything_it_shows(self):
        page = self.path("plant.html")
        result = run(EXPANDER, [os.path.join(EXAMPLES, "plant.iv"), page])
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual("tessvane-expand: 255 shapes written to '%s': 16320 triangles, "
                         "0 line segments, 0 points\n" % page, result.stderr)
        with open(page) as f:
            text = f.read()
        version = run(EXPANDER, ["--version"]).stdout.strip()
        self.assertIn("<title>plant.iv</title>", text)
        self.assertIn("Made with %s" % version, text)
        # three.js inlined with its MIT notice; nothing fetched from elsewhere
        self.assertIn("Permission is hereby granted, free of charge", text)
        self.assertIn("three.js", text)
        self.assertIsNone(re.search(r"<script[^>]+src=|<link|<img|@import|<iframe", text))
        self.assertEqual(0, len(re.findall(r"</script", text, re.I)) -
                         len(re.findall(r"<script", text, re.I)))
        # The scene's camera and its one light
        facts = json.loads(re.search(r'<script id="facts" type="application/json">(.*?)</script>',
                                     text, re.S).group(1))
        self.assertFalse(facts["camera"]["standard"])
        self.assertFalse(facts["headlight"])
        self.assertAlmostEqual(5.979, facts["camera"]["focalDistance"], places=4)
        self.assertEqual(["directional"], [light["kind"] for light in facts["lights"]])

    def test_model_is_instanced_where_shapes_repeat_and_merged_where_not(self):
        page = self.path("shapes.html")
        scene = self.file("shapes.iv", self.CUBES_AND_SPHERE)
        result = run(EXPANDER, [scene, page])
        self.assertEqual(0, result.returncode, result.stderr)
        glb = self.path("model.glb")
        with open(glb, "wb") as f:
            f.write(model_of(page))
        test_mesh_export.NODE_MODULES = NODE_MODULES
        report = test_mesh_export.validate(glb)
        self.assertEqual(0, report["issues"]["numErrors"] + report["issues"]["numWarnings"],
                         json.dumps(report["issues"], indent=1))
        doc, counts, box, _ = test_mesh_export.gltf_contents(glb)
        # The three cubes: one mesh placed three times; the sphere merged
        placed = sorted(test_mesh_export.instance_count(doc, node) for node in doc["nodes"])
        self.assertEqual([1, 3], placed)
        self.assertEqual(["EXT_mesh_gpu_instancing"], doc["extensionsRequired"])
        # The same triangles in the same places as the plain export's
        plain = self.path("plain.glb")
        self.assertEqual(0, run(EXPANDER, [scene, plain]).returncode)
        _, plain_counts, plain_box, _ = test_mesh_export.gltf_contents(plain)
        self.assertEqual(plain_counts, counts)
        for corner in range(2):
            for axis in range(3):
                self.assertAlmostEqual(plain_box[corner][axis], box[corner][axis], places=5)

    def test_title_background_and_turntable_reach_the_page(self):
        page = self.path("t.html")
        scene = os.path.join(DATA, "cube.iv")
        result = run(EXPANDER, ["--title", "Cubes <&> \"all\"", "--background", "#336699",
                                "--turntable", scene, page])
        self.assertEqual(0, result.returncode, result.stderr)
        with open(page) as f:
            text = f.read()
        self.assertIn("<title>Cubes &lt;&amp;&gt; &quot;all&quot;</title>", text)
        self.assertIn("background: rgb(51,102,153)", text)
        facts = json.loads(re.search(r'id="facts" type="application/json">(.*?)</script>',
                                     text, re.S).group(1))
        self.assertTrue(facts["turntable"])
        self.assertTrue(facts["camera"]["standard"])
        self.assertTrue(facts["headlight"])
        self.assertEqual([0.2, 0.4, 0.6], [round(c, 4) for c in facts["background"]])

    def test_missing_parts_are_named_and_nothing_is_written(self):
        # The program alone in a folder: neither beside it (a build tree's
        # web/) nor where the install puts them (../share/tessvane/web)
        scene = os.path.join(DATA, "cube.iv")
        prefix = self.path("prefix")
        os.makedirs(os.path.join(prefix, "bin"))
        program = os.path.join(prefix, "bin", "tessvane-expand")
        shutil.copy(EXPANDER, program)
        web = os.path.join(prefix, "bin", "web")
        out = self.path("out")
        os.mkdir(out)
        cases = [(None, os.path.join(prefix, "share", "tessvane", "web", "page.html")),
                 (["page.html"], os.path.join(web, "three.min.js"))]
        for parts, missing in cases:
            with self.subTest(parts=parts):
                if parts is not None:
                    os.makedirs(web, exist_ok=True)
                    for part in parts:
                        shutil.copy(os.path.join(os.path.dirname(EXPANDER), "web", part), web)
                result = run(program, [scene, os.path.join(out, "p.html")])
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertEqual("tessvane-expand: cannot write '%s': the page's part '%s' "
                                 "cannot be read (No such file or directory); run "
                                 "scripts/setup.sh and build again, or install the program "
                                 "again\n" % (os.path.join(out, "p.html"), missing),
                                 result.stderr)
                self.assertEqual([], os.listdir(out))


class PagesInABrowser(unittest.TestCase):
    """Pages opened in headless Chromium, their pictures beside the program's."""

    # name, scene, options, what the browser does
    PAGES = [
        ("cube", "cube.iv", [], {"orbit": True}),
        ("plant", "plant.iv", [], {"orbit": True}),
        ("tree", "tree.iv", [], {"orbit": True}),
        ("turntable", "cube.iv", ["--turntable", "--background", "#336699"], {"turntable": True}),
    ]

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tessvane-page-")
        cases = []
        cls.scenes = {}
        for name, scene, options, actions in cls.PAGES:
            scene = os.path.join(EXAMPLES if scene == "plant.iv" else DATA, scene)
            cls.scenes[name] = scene
            page = os.path.join(cls.dir, name + ".html")
            result = run(EXPANDER, options + [scene, page])
            assert result.returncode == 0, result.stderr
            cases.append(dict({"page": page, "pictures": os.path.join(cls.dir, name),
                               "width": WIDTH, "height": HEIGHT}, **actions))
        with open(os.path.join(cls.dir, "cases.json"), "w") as f:
            json.dump(cases, f)
        result = run("node", [os.path.join(HERE, "page_browser.mjs"), NODE_MODULES,
                              os.path.join(cls.dir, "cases.json")])
        assert result.returncode == 0, result.stderr
        cls.results = dict(zip([p[0] for p in cls.PAGES], json.loads(result.stdout)))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def program_picture(self, name, options=()):
        picture = os.path.join(self.dir, name + "-program.png")
        result = run(VIEWER, ["-f", self.scenes[name], "-os", picture, "-w", str(WIDTH),
                              "-h", str(HEIGHT)] + list(options))
        self.assertEqual(0, result.returncode, result.stderr)
        return picture

    def test_pages_load_without_errors_or_requests(self):
        for name, result in self.results.items():
            with self.subTest(page=name):
                self.assertEqual([], result["errors"])
                self.assertEqual([], result["requests"])
                self.assertIsNone(result["error"])
                self.assertGreater(result["firstFrame"], 0)
        self.assertEqual("tree.iv", self.results["tree"]["title"])

    def test_start_view_looks_as_the_programs_picture(self):
        for name in ("cube", "plant", "tree"):
            with self.subTest(page=name):
                shared, page, program = compare(self.results[name]["pictures"]["start"],
                                                self.program_picture(name))
                self.assertGreaterEqual(shared, 0.95, (page, program))
                distance = math.dist(page, program)
                self.assertLessEqual(distance, 0.1 * math.hypot(*program), (page, program))

    def test_drag_turns_the_model_and_r_brings_back_the_start_view(self):
        for name in ("cube", "plant", "tree"):
            with self.subTest(page=name):
                pictures = self.results[name]["pictures"]
                self.assertGreater(differing(pictures["start"], pictures["dragged"]), 0.01)
                self.assertEqual(0, differing(pictures["start"], pictures["reset"]))

    def test_turntable_turns_until_touched(self):
        pictures = self.results["turntable"]["pictures"]
        self.assertGreater(differing(pictures["start"], pictures["turned"]), 0.001)
        self.assertEqual(0, differing(pictures["stopped1"], pictures["stopped2"]))
        # The background asked for, as the program's picture has it
        program = self.program_picture("turntable", ["-bg", "#336699"])
        self.assertEqual((51, 102, 153), pixels(program)[0])
        self.assertEqual((51, 102, 153), pixels(pictures["start"])[0])


if __name__ == "__main__":
    EXPANDER, VIEWER, NODE_MODULES, DATA, EXAMPLES = map(os.path.abspath, sys.argv[1:6])
    unittest.main(argv=sys.argv[:1] + sys.argv[6:], verbosity=2)
