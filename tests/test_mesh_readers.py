"""tessvane-expand's exports opened by the readers people use: Blender
(headless import), f3d (rendering to an image), three.js's loaders in node
and the Khronos glTF validator. Each must find the triangles, the box (each
reader's way up) and the colours of the scene, not only open the file.

Usage: test_mesh_readers.py EXPANDER NODE_MODULES MESH_DATA [unittest arguments]
  EXPANDER      tessvane-expand
  NODE_MODULES  the folder holding gltf-validator and three (scripts/setup.sh
                installs them, and Blender and f3d)
  MESH_DATA     tests/data/mesh
"""

import colorsys
import json
import math
import os
import re
import shutil
import subprocess
import sys
import unittest

from scene_folder import SceneFolderTest

EXPANDER = NODE_MODULES = DATA = None  # from the command line
HERE = os.path.dirname(os.path.abspath(__file__))

# What tests/data/mesh/readers.iv draws
TRIANGLES = 36
SCENE_BOX = [[-1, -1, -1.5], [5, 3.5, 1]]  # Y-up, the scene's axes
Z_UP_BOX = [[-1, -1, -1], [5, 1.5, 3.5]]  # the scene's +Y as +Z
COLOURS = ["#3373cc", "#d93326"]  # the display colours 0.2 0.45 0.8 and 0.85 0.2 0.15

# The exports: file name and options
EXPORTS = {"glb": [], "gltf": [], "obj": [], "stl": [], "ply": [],
           "instances.glb": ["--instances"], "y_up.stl": ["--up", "y"]}


def run(program, args, timeout=120, **kwargs):
    return subprocess.run([program] + args, capture_output=True, text=True, timeout=timeout,
                          **kwargs)


def hue(hex_colour):
    rgb = [int(hex_colour[i:i + 2], 16) / 255 for i in (1, 3, 5)]
    return colorsys.rgb_to_hsv(*rgb)


class MeshReadersTest(SceneFolderTest):
    def setUp(self):
        super().setUp()
        self.files = {}
        for name, options in EXPORTS.items():
            out = self.path("model." + name)
            result = run(EXPANDER, options + [os.path.join(DATA, "readers.iv"), out])
            self.assertEqual(0, result.returncode, result.stderr)
            self.files[name] = out

    def assertBox(self, expected, low, high, what):
        for i in range(3):
            self.assertAlmostEqual(expected[0][i], low[i], delta=1e-5, msg="%s: min %d" % (what, i))
            self.assertAlmostEqual(expected[1][i], high[i], delta=1e-5, msg="%s: max %d" % (what, i))

    def test_khronos_validator_finds_no_issue(self):
        for name in ("glb", "gltf", "instances.glb"):
            with self.subTest(file=name):
                result = run("node", [os.path.join(HERE, "validate_gltf.js"), NODE_MODULES,
                                      self.files[name]])
                self.assertEqual(0, result.returncode, result.stderr)
                report = json.loads(result.stdout)
                issues = report["issues"]
                self.assertEqual(0, issues["numErrors"] + issues["numWarnings"],
                                 json.dumps(issues, indent=1))
                # Only the instancing extension, which the validator cannot check
                self.assertEqual(["UNSUPPORTED_EXTENSION"] if name == "instances.glb" else [],
                                 sorted({m["code"] for m in issues["messages"]
                                         if m["code"] != "UNUSED_OBJECT"}))
                self.assertEqual(TRIANGLES if name != "instances.glb" else 24,
                                 report["info"]["totalTriangleCount"])  # each mesh once

    def test_three_js_loaders(self):
        cases = [("glb", 1, 2), ("gltf", 1, 2), ("obj", 1, 1), ("instances.glb", 3, 2)]
        for name, instances_per_mesh, meshes in cases:
            with self.subTest(file=name):
                result = run("node", [os.path.join(HERE, "read_three.mjs"), NODE_MODULES,
                                      self.files[name]])
                self.assertEqual(0, result.returncode, result.stderr)
                read = json.loads(result.stdout)
                self.assertEqual(TRIANGLES, read["triangles"])
                self.assertBox(SCENE_BOX, read["min"], read["max"], name)
                # The same colours from glTF (linear values) and OBJ (display values)
                self.assertEqual(COLOURS, read["colours"])
                self.assertEqual(meshes, read["meshes"])
        # The instanced file places the two red cubes as two instances of one mesh
        self.assertEqual(3, read["instances"])

    def test_camera_and_lights(self):
        # The picture's camera and lights come with the glTF, in world
        # coordinates: the scene's own (placed by the transformations before
        # them; a light that is off left out), or for a scene without a
        # camera the view-all camera and its headlight. three.js and the
        # validator read them; a light is as bright at the model as in the
        # picture (intensity pi, with glTF's fall-off for a spot).
        turn = 0.5
        placed = """#Inventor V2.1 ascii
Separator {
  Translation { translation 1 2 3 }
  RotationXYZ { axis Y angle %g }
  %s
  DirectionalLight { direction 0 -1 0 color 1 0.5 0.5 intensity 0.5 }
  SpotLight { location 0 3 0 direction 0 -1 0 cutOffAngle 0.4 }
  PointLight { on FALSE }
  Cube {}
}
""" % (turn, "%s")
        eye = [1 + 5 * math.sin(turn), 2, 3 + 5 * math.cos(turn)]
        looking = [-math.sin(turn), 0, -math.cos(turn)]
        cases = [
            ("perspective", placed % "PerspectiveCamera { position 0 0 5 heightAngle 0.6 }",
             "PerspectiveCamera", eye, looking, 2),
            ("orthographic", placed % "OrthographicCamera { position 0 0 5 height 4 }",
             "OrthographicCamera", eye, looking, 2),
            ("no camera", "#Inventor V2.1 ascii\nSeparator { Translation { translation 3 0 0 } "
             "Cube {} }\n", "PerspectiveCamera", None, [0, 0, -1], 1),
        ]
        for what, text, kind, position, direction, numLights in cases:
            with self.subTest(camera=what):
                out = self.path("lit.glb")
                result = run(EXPANDER, [self.file("lit.iv", text), out])
                self.assertEqual(0, result.returncode, result.stderr)
                report = json.loads(run("node", [os.path.join(HERE, "validate_gltf.js"),
                                                 NODE_MODULES, out]).stdout)
                self.assertEqual([], report["issues"]["messages"])
                read = json.loads(run("node", [os.path.join(HERE, "read_three.mjs"), NODE_MODULES,
                                               out]).stdout)
                self.assertEqual(1, len(read["cameras"]))
                camera = read["cameras"][0]
                self.assertEqual(kind, camera["type"])
                for i in range(3):
                    if position is not None:
                        self.assertAlmostEqual(position[i], camera["position"][i], delta=1e-4)
                    self.assertAlmostEqual(direction[i], camera["direction"][i], delta=1e-5)
                if what == "perspective":
                    self.assertAlmostEqual(math.degrees(0.6), camera["fov"], delta=1e-3)
                if what == "orthographic":
                    self.assertAlmostEqual(2, camera["top"], delta=1e-5)
                    self.assertAlmostEqual(2 * 4 / 3, camera["right"], delta=1e-5)
                lights = read["lights"]
                self.assertEqual(numLights, len(lights))
                sun = lights[0]
                self.assertEqual("DirectionalLight", sun["type"])
                if what == "no camera":  # the headlight shines along the view
                    self.assertEqual([1, 1, 1], sun["colour"])
                    self.assertAlmostEqual(math.pi, sun["intensity"], delta=1e-5)
                    for i in range(3):
                        self.assertAlmostEqual(direction[i], sun["direction"][i], delta=1e-5)
                    continue
                self.assertAlmostEqual(math.pi / 2, sun["intensity"], delta=1e-5)
                for i, value in enumerate([1, 0.214041, 0.214041]):  # linear values
                    self.assertAlmostEqual(value, sun["colour"][i], delta=1e-5)
                for i, value in enumerate([0, -1, 0]):
                    self.assertAlmostEqual(value, sun["direction"][i], delta=1e-5)
                spot = lights[1]
                self.assertEqual("SpotLight", spot["type"])
                self.assertAlmostEqual(0.4, spot["angle"], delta=1e-5)
                for i, value in enumerate([1, 5, 3]):
                    self.assertAlmostEqual(value, spot["position"][i], delta=1e-5)
                distance = math.dist(spot["position"], [1, 2, 3])  # to the cube's centre
                self.assertAlmostEqual(math.pi, spot["intensity"] / distance ** 2, delta=1e-4)

    def blender(self, path):
        # Debian's Blender runs the system's Python, and takes the libraries of
        # the first python3 on the PATH (which may be another installation's)
        env = dict(os.environ, PATH="/usr/bin:" + os.environ.get("PATH", ""))
        result = run("blender", ["-b", "--factory-startup", "-noaudio", "--python",
                                 os.path.join(HERE, "read_blender.py"), "--", path], env=env)
        lines = [line for line in result.stdout.splitlines() if line.startswith("RESULT ")]
        self.assertEqual(1, len(lines), result.stdout + result.stderr)
        return json.loads(lines[0][len("RESULT "):])

    def test_blender_import(self):
        # Blender is Z-up: glTF and OBJ are turned by its importers, STL and
        # PLY come Z-up, so every format stands the same way
        for name in ("glb", "gltf", "obj", "stl", "ply", "y_up.stl"):
            with self.subTest(file=name):
                read = self.blender(self.files[name])
                self.assertEqual(1, read["objects"])
                self.assertEqual(TRIANGLES, read["triangles"])
                if name == "y_up.stl":  # the scene's axes: on its side in Blender
                    self.assertBox(SCENE_BOX, read["min"], read["max"], name)
                else:
                    self.assertBox(Z_UP_BOX, read["min"], read["max"], name)
                if name in ("glb", "gltf"):
                    self.assertEqual(COLOURS, read["materials"])
                elif name == "ply":
                    self.assertEqual(COLOURS, read["vertex_colours"])
                elif name == "obj":  # Blender takes the MTL's colours for linear ones
                    self.assertEqual(2, len(read["materials"]))

    def f3d(self, path):
        image = path + ".png"
        result = run("f3d", ["--output=" + image, "--resolution=300,300", "--verbose", path])
        self.assertEqual(0, result.returncode, result.stderr)
        output = result.stdout + result.stderr
        focal = re.search(r"Camera focal point: ([-\d.e]+),([-\d.e]+),([-\d.e]+)", output)
        self.assertIsNotNone(focal, output)
        polygons = [int(n) for n in re.findall(r"Number of polygons: (\d+)", output)]
        colours = run("/usr/bin/convert", [image, "-format", "%c", "histogram:info:-"]).stdout
        pixels = {}
        for count, colour in re.findall(r"^\s*(\d+): \([^)]*\) (#[0-9A-Fa-f]{6})", colours, re.M):
            pixels[colour.lower()] = int(count)
        return output, [float(v) for v in focal.groups()], polygons, pixels

    def test_f3d_render(self):
        for name in ("glb", "gltf", "obj", "stl", "ply"):
            with self.subTest(file=name):
                output, focal, polygons, pixels = self.f3d(self.files[name])
                self.assertNotIn("Warning", output)
                # f3d frames the box's centre, in the file's own axes
                box = Z_UP_BOX if name in ("stl", "ply") else SCENE_BOX
                for i in range(3):
                    self.assertAlmostEqual((box[0][i] + box[1][i]) / 2, focal[i], delta=1e-4)
                if name != "obj":  # f3d 1.3 gives no counts for OBJ
                    self.assertEqual(TRIANGLES, sum(polygons))
                if name == "obj":  # drawn unlit: the display colours themselves
                    for colour in COLOURS:
                        self.assertGreater(pixels.get(colour, 0), 1000, colour)
                elif name in ("glb", "gltf"):  # lit: each material's hue
                    for colour in COLOURS:
                        h = hue(colour)[0]
                        near = sum(n for c, n in pixels.items() if hue(c)[1] > 0.3 and
                                   min(abs(hue(c)[0] - h), 1 - abs(hue(c)[0] - h)) < 0.02)
                        self.assertGreater(near, 1000, colour)


if __name__ == "__main__":
    EXPANDER, NODE_MODULES, DATA = map(os.path.abspath, sys.argv[1:4])
    for program in ("node", "blender", "f3d"):
        assert shutil.which(program), "%s is missing: scripts/setup.sh installs it" % program
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
