"""tessvane-expand's mesh export run as a process: every format written for
recursive scenes of every shape kind and read back by an independent reader
(the Khronos glTF validator, readers of OBJ and STL here, Assimp's importer
for PLY), with the triangle counts and bounding box the toolkit gives for
the scene; colours, lines and points, progress, runaway recursion, and the
ways an export can fail.

Usage: test_mesh_export.py EXPANDER FACTS READER NODE_MODULES MESH_DATA EXAMPLES
                           [unittest arguments]
  EXPANDER      tessvane-expand
  FACTS         scene_facts: the toolkit's bounding box and primitive counts
  READER        read_mesh: reads a mesh file with Assimp's importer
  NODE_MODULES  the folder holding gltf-validator (scripts/setup.sh installs it)
  MESH_DATA     tests/data/mesh, EXAMPLES the examples folder
"""

import glob
import json
import math
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import unittest

from scene_folder import SceneFolderTest

EXPANDER = FACTS = READER = NODE_MODULES = DATA = EXAMPLES = None  # from the command line
VALIDATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "validate_gltf.js")

KINDS = ["solids", "vertex_shapes", "text3", "nurbs", "two_materials", "per_vertex",
         "lines_points"]
FORMATS = ["glb", "gltf", "obj", "stl", "ply"]


def run(program, args, timeout=120, **kwargs):
    return subprocess.run([program] + args, capture_output=True, text=True, timeout=timeout,
                          **kwargs)


def facts(scene):
    result = run(FACTS, [scene])
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


# ---- glTF -------------------------------------------------------------------------

def load_gltf(path):
    """The JSON and the binary buffers of a .glb, or a .gltf and its files."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] == b"glTF":
        length = struct.unpack_from("<I", data, 12)[0]
        doc = json.loads(data[20:20 + length])
        rest = 20 + length
        buffers = [data[rest + 8:rest + 8 + struct.unpack_from("<I", data, rest)[0]]]
    else:
        doc = json.loads(data)
        buffers = []
        for buffer in doc["buffers"]:
            with open(os.path.join(os.path.dirname(path), buffer["uri"]), "rb") as f:
                buffers.append(f.read())
    return doc, buffers


def accessor_values(doc, buffers, index):
    accessor = doc["accessors"][index]
    view = doc["bufferViews"][accessor["bufferView"]]
    size = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4}[accessor["type"]]
    code = {5126: "f", 5125: "I", 5123: "H", 5121: "B"}[accessor["componentType"]]
    stride = view.get("byteStride", struct.calcsize("<" + code) * size)
    start = view.get("byteOffset", 0) + accessor.get("byteOffset", 0)
    data = buffers[view["buffer"]]
    return [struct.unpack_from("<%d%s" % (size, code), data, start + i * stride)
            for i in range(accessor["count"])]


def multiply(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def node_matrix(node):
    """A node's matrix, acting on column vectors (glTF's matrix is column-major)."""
    if "matrix" in node:
        m = node["matrix"]
        return [[m[column * 4 + row] for column in range(4)] for row in range(4)]
    tx, ty, tz = node.get("translation", [0, 0, 0])
    x, y, z, w = node.get("rotation", [0, 0, 0, 1])
    sx, sy, sz = node.get("scale", [1, 1, 1])
    r = [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
         [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
         [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]
    return [[r[0][0] * sx, r[0][1] * sy, r[0][2] * sz, tx],
            [r[1][0] * sx, r[1][1] * sy, r[1][2] * sz, ty],
            [r[2][0] * sx, r[2][1] * sy, r[2][2] * sz, tz],
            [0, 0, 0, 1]]


def gltf_triangles(path):
    """The triangles the default scene places, counted without placing them."""
    doc, _ = load_gltf(path)
    per_mesh = [sum(doc["accessors"][p["indices"]]["count"] // 3 for p in mesh["primitives"]
                    if p.get("mode", 4) == 4)
                for mesh in doc["meshes"]]
    return sum(per_mesh[node["mesh"]] * instance_count(doc, node)
               for node in doc["nodes"] if "mesh" in node)


def instancing(node):
    return node.get("extensions", {}).get("EXT_mesh_gpu_instancing")


def instance_count(doc, node):
    """How many times a node places its mesh: once, or once per instance."""
    extension = instancing(node)
    if extension is None:
        return 1
    return doc["accessors"][extension["attributes"]["TRANSLATION"]]["count"]


def instance_matrices(doc, buffers, node):
    """The matrices of a node's instances (EXT_mesh_gpu_instancing), or the identity."""
    extension = instancing(node)
    if extension is None:
        return [[[float(i == j) for j in range(4)] for i in range(4)]]
    attributes = extension["attributes"]
    values = {name: accessor_values(doc, buffers, attributes[name])
              for name in ("TRANSLATION", "ROTATION", "SCALE")}
    return [node_matrix({"translation": list(t), "rotation": list(r), "scale": list(s)})
            for t, r, s in zip(values["TRANSLATION"], values["ROTATION"], values["SCALE"])]


def gltf_contents(path):
    """What the default scene places: primitives by mode, materials used, box."""
    doc, buffers = load_gltf(path)
    counts = {"triangles": 0, "lines": 0, "points": 0}
    box = [[math.inf] * 3, [-math.inf] * 3]
    used = set()

    def visit(index, parent):
        node = doc["nodes"][index]
        matrix = multiply(parent, node_matrix(node))
        if "mesh" in node:
            for placed in instance_matrices(doc, buffers, node):
                place(node, multiply(matrix, placed))
        for child in node.get("children", []):
            visit(child, matrix)

    def place(node, matrix):
        for primitive in doc["meshes"][node["mesh"]]["primitives"]:
            mode = primitive.get("mode", 4)
            if "indices" in primitive:
                n = doc["accessors"][primitive["indices"]]["count"]
            else:
                n = doc["accessors"][primitive["attributes"]["POSITION"]]["count"]
            kind, per = {4: ("triangles", 3), 1: ("lines", 2), 0: ("points", 1)}[mode]
            counts[kind] += n // per
            used.add(primitive.get("material"))
            for p in accessor_values(doc, buffers, primitive["attributes"]["POSITION"]):
                world = [sum(matrix[i][k] * (list(p) + [1])[k] for k in range(4))
                         for i in range(3)]
                for i in range(3):
                    box[0][i] = min(box[0][i], world[i])
                    box[1][i] = max(box[1][i], world[i])

    identity = [[float(i == j) for j in range(4)] for i in range(4)]
    for index in doc["scenes"][doc.get("scene", 0)]["nodes"]:
        visit(index, identity)
    return doc, counts, box, used


def validate(path):
    node = shutil.which("node")
    assert node is not None, "node is missing: scripts/setup.sh installs it"
    assert os.path.isdir(os.path.join(NODE_MODULES, "gltf-validator")), \
        "gltf-validator is missing from %s: scripts/setup.sh installs it" % NODE_MODULES
    result = run(node, [VALIDATE, NODE_MODULES, path])
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


# ---- OBJ and STL --------------------------------------------------------------------

def read_obj(path):
    """Faces, lines, points, the box of the vertices, and the materials used
    (name: diffuse colour and dissolve) from the .obj and its .mtl."""
    counts = {"triangles": 0, "lines": 0, "points": 0, "polygons": 0}
    vertices = []
    used = set()
    library = None
    with open(path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "v":
                vertices.append([float(w) for w in words[1:4]])
            elif words[0] == "f":
                counts["triangles" if len(words) == 4 else "polygons"] += 1
            elif words[0] == "l":
                counts["lines"] += len(words) - 2
            elif words[0] == "p":
                counts["points"] += len(words) - 1
            elif words[0] == "usemtl":
                used.add(words[1])
            elif words[0] == "mtllib":
                library = line.split(None, 1)[1].strip()
    materials = {}
    if library is not None:
        name = None
        with open(os.path.join(os.path.dirname(path), library)) as f:
            for line in f:
                words = line.split()
                if words and words[0] == "newmtl":
                    name = words[1]
                    materials[name] = {"Kd": None, "d": 1.0}
                elif words and words[0] == "Kd":
                    materials[name]["Kd"] = [float(w) for w in words[1:4]]
                elif words and words[0] == "d":
                    materials[name]["d"] = float(words[1])
    box = [[min(v[i] for v in vertices) for i in range(3)],
           [max(v[i] for v in vertices) for i in range(3)]]
    return counts, box, {name: materials[name] for name in used}, library


def read_stl(path, with_box=True):
    """The triangle count of a binary STL, checked against its size, and the box
    (None unless with_box)."""
    with open(path, "rb") as f:
        data = f.read()
    assert not data.startswith(b"solid"), "a binary STL must not begin with 'solid'"
    count = struct.unpack_from("<I", data, 80)[0]
    assert len(data) == 84 + 50 * count, "%d bytes for %d triangles" % (len(data), count)
    if not with_box:
        return count, None
    box = [[math.inf] * 3, [-math.inf] * 3]
    for t in range(count):
        values = struct.unpack_from("<12f", data, 84 + 50 * t)
        for corner in range(3):
            for i in range(3):
                v = values[3 + corner * 3 + i]
                box[0][i] = min(box[0][i], v)
                box[1][i] = max(box[1][i], v)
    return count, box


def scene_box_of_z_up(box):
    """The box in the scene's axes of a box written Z-up: the file's (x, y, z)
    is the scene's (x, -z, y)."""
    return [[box[0][0], box[0][2], -box[1][1]], [box[1][0], box[1][2], -box[0][1]]]


def read_ply(path):
    result = run(READER, [path])
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


# ---- Tests --------------------------------------------------------------------------

class MeshExportTest(SceneFolderTest):
    def expand(self, scene, out):
        result = run(EXPANDER, [scene, out])
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual("", result.stdout)
        return result

    def assertBox(self, expected, box, what, text=False):
        """The box is the toolkit's. The toolkit's box of 3D text reaches as far
        in front of the text as its sides reach behind it, so for `text` the
        front is only checked to lie within."""
        scale = max(1.0, max(abs(v) for v in expected["min"] + expected["max"]))
        for i in range(3):
            self.assertAlmostEqual(expected["min"][i], box[0][i], delta=1e-5 * scale,
                                   msg="%s: minimum %d" % (what, i))
            if text and i == 2:
                self.assertLessEqual(box[1][i], expected["max"][i] + 1e-5 * scale)
            else:
                self.assertAlmostEqual(expected["max"][i], box[1][i], delta=1e-5 * scale,
                                       msg="%s: maximum %d" % (what, i))

    def assertBoxWithin(self, expected, box, what):
        """The box lies within the toolkit's, which takes the box of every
        shape's turned box, and so may be larger. The toolkit's sums of boxes
        lose precision in deep scenes: menger.iv's box, symmetric around the
        origin, ends at -0.99944 on the left and 1 on the right."""
        scale = max(1.0, max(abs(v) for v in expected["min"] + expected["max"]))
        for i in range(3):
            self.assertGreaterEqual(box[0][i], expected["min"][i] - 1e-3 * scale, what)
            self.assertLessEqual(box[1][i], expected["max"][i] + 1e-3 * scale, what)

    def assertFinalLine(self, stderr, expected, out, with_lines):
        last = stderr.splitlines()[-1]
        if with_lines:
            self.assertEqual("tessvane-expand: %d shapes written to '%s': %d triangles, %d line "
                             "segments, %d points" % (expected["shapes"], out,
                                                      expected["triangles"], expected["lines"],
                                                      expected["points"]), last)
        else:
            self.assertEqual("tessvane-expand: %d shapes written to '%s': %d triangles"
                             % (expected["shapes"], out, expected["triangles"]), last)

    def test_every_shape_kind_in_every_format(self):
        for kind in KINDS:
            scene = os.path.join(DATA, kind + ".iv")
            expected = facts(scene)
            self.assertGreater(expected["triangles"], 0)
            for fmt in FORMATS:
                with self.subTest(scene=kind, format=fmt):
                    out = self.path("%s.%s" % (kind, fmt))
                    result = self.expand(scene, out)
                    self.assertFinalLine(result.stderr, expected, out, fmt in ("glb", "gltf", "obj"))
                    if fmt in ("glb", "gltf"):
                        report = validate(out)
                        self.assertEqual(0, report["issues"]["numErrors"],
                                         json.dumps(report["issues"], indent=1))
                        self.assertEqual(0, report["issues"]["numWarnings"],
                                         json.dumps(report["issues"], indent=1))
                        doc, counts, box, _ = gltf_contents(out)
                        self.assertEqual(expected["triangles"], counts["triangles"])
                        self.assertEqual(expected["lines"], counts["lines"])
                        self.assertEqual(expected["points"], counts["points"])
                        # The validator counts each mesh once, however many nodes place it
                        distinct = sum(
                            doc["accessors"][p["indices"]]["count"] // 3
                            for m in doc["meshes"] for p in m["primitives"] if p.get("mode", 4) == 4)
                        self.assertEqual(distinct, report["info"]["totalTriangleCount"])
                    elif fmt == "obj":
                        counts, box, _, _ = read_obj(out)
                        self.assertEqual(expected["triangles"], counts["triangles"])
                        self.assertEqual(0, counts["polygons"])
                        self.assertEqual(expected["lines"], counts["lines"])
                        self.assertEqual(expected["points"], counts["points"])
                    elif fmt == "stl":
                        count, box = read_stl(out)
                        self.assertEqual(expected["triangles"], count)
                    else:
                        read = read_ply(out)
                        self.assertEqual(expected["triangles"], read["triangles"])
                        self.assertEqual(0, read["lines"] + read["points"] + read["polygons"])
                        self.assertTrue(read["vertex_colours"])
                        box = [read["min"], read["max"]]
                    if fmt in ("stl", "ply"):
                        box = scene_box_of_z_up(box)
                    if kind != "lines_points" or fmt in ("glb", "gltf", "obj"):
                        self.assertBox(expected, box, "%s.%s" % (kind, fmt), kind == "text3")
                    self.assertEqual(sorted(os.listdir(self.dir)),
                                     sorted(n for n in os.listdir(self.dir)
                                            if not n.startswith(".")))  # no temporary files

    def test_side_files_are_written_beside_the_output(self):
        scene = os.path.join(DATA, "solids.iv")
        os.mkdir(self.path("sub"))
        self.expand(scene, self.path("sub/model.gltf"))
        self.expand(scene, self.path("sub/model.obj"))
        self.assertEqual(["model.bin", "model.gltf", "model.mtl", "model.obj"],
                         sorted(os.listdir(self.path("sub"))))
        doc, _ = load_gltf(self.path("sub/model.gltf"))
        self.assertEqual("model.bin", doc["buffers"][0]["uri"])
        self.assertEqual("model.mtl", read_obj(self.path("sub/model.obj"))[3])

    def test_two_materials_keep_their_diffuse_colours(self):
        scene = os.path.join(DATA, "two_materials.iv")
        red, green = [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]
        for fmt in ("glb", "gltf"):
            with self.subTest(format=fmt):
                out = self.path("two." + fmt)
                self.expand(scene, out)
                doc, _, _, used = gltf_contents(out)
                colours = sorted(doc["materials"][m]["pbrMetallicRoughness"]["baseColorFactor"]
                                 for m in used)
                self.assertEqual([green + [1.0], red + [1.0]], colours)
        out = self.path("two.obj")
        self.expand(scene, out)
        _, _, materials, _ = read_obj(out)
        self.assertEqual([green, red], sorted(m["Kd"] for m in materials.values()))
        # PLY: the colours are the vertices' own
        out = self.path("two.ply")
        self.expand(scene, out)
        with open(out, "rb") as f:
            data = f.read()
        header_end = data.index(b"end_header\n") + len(b"end_header\n")
        header = data[:header_end].decode()
        vertices = int(re.search(r"element vertex (\d+)", header).group(1))
        colours = {data[header_end + 28 * i + 24:header_end + 28 * i + 28] for i in range(vertices)}
        self.assertEqual({b"\xff\x00\x00\xff", b"\x00\xff\x00\xff"}, colours)

    def test_colours_bound_per_vertex_and_transparency(self):
        scene = os.path.join(DATA, "per_vertex.iv")
        out = self.path("per_vertex.glb")
        self.expand(scene, out)
        doc, buffers = load_gltf(out)
        coloured = [p for m in doc["meshes"] for p in m["primitives"] if "COLOR_0" in p["attributes"]]
        self.assertEqual(1, len(coloured))
        colours = {tuple(round(c, 6) for c in v)
                   for v in accessor_values(doc, buffers, coloured[0]["attributes"]["COLOR_0"])}
        self.assertEqual({(1, 0, 0, 1), (0, 1, 0, 1), (0, 0, 1, 1), (1, 1, 0, 0.5)}, colours)
        self.assertEqual("BLEND", doc["materials"][coloured[0]["material"]].get("alphaMode"))
        cube = [m for m in doc["materials"]
                if m["pbrMetallicRoughness"].get("baseColorFactor") == [0.0, 0.0, 1.0, 0.5]]
        self.assertEqual(1, len(cube))
        self.assertEqual("BLEND", cube[0].get("alphaMode"))
        out = self.path("per_vertex.obj")
        self.expand(scene, out)
        _, _, materials, _ = read_obj(out)
        self.assertIn({"Kd": [0.0, 0.0, 1.0], "d": 0.5}, list(materials.values()))

    def test_lines_and_points_are_left_out_of_stl_and_ply_with_a_note(self):
        scene = os.path.join(DATA, "lines_points.iv")
        for fmt, name in (("stl", "STL"), ("ply", "PLY")):
            with self.subTest(format=fmt):
                out = self.path("lp." + fmt)
                result = self.expand(scene, out)
                self.assertEqual(["tessvane-expand: %s holds triangles only: 6 line segments and "
                                  "8 points left out" % name,
                                  "tessvane-expand: 6 shapes written to '%s': 24 triangles" % out],
                                 result.stderr.splitlines())
        for fmt in ("glb", "obj"):
            with self.subTest(format=fmt):
                result = self.expand(scene, self.path("lp." + fmt))
                self.assertEqual(1, len(result.stderr.splitlines()), result.stderr)

    def assertValid(self, path, infos=()):
        """No error, warning or hint from the validator; only the infos named
        (besides objects it takes for unused: the instances' placements)."""
        report = validate(path)
        issues = report["issues"]
        self.assertEqual(0, issues["numErrors"] + issues["numWarnings"] + issues["numHints"],
                         json.dumps(issues, indent=1))
        self.assertEqual(sorted(infos), sorted({m["code"] for m in issues["messages"]
                                                if m["code"] != "UNUSED_OBJECT"}))
        return report

    def test_identical_shapes_share_one_mesh_with_instances(self):
        scene = os.path.join(EXAMPLES, "menger.iv")  # 8000 equal cubes
        out = self.path("menger.glb")
        # Merged: one mesh, one node, one primitive for the one material (the
        # other nodes are the camera's and the light's)
        self.expand(scene, out)
        doc, counts, _, _ = gltf_contents(out)
        self.assertEqual(1, len(doc["meshes"]))
        self.assertEqual(1, len([node for node in doc["nodes"] if "mesh" in node]))
        self.assertEqual(1, len(doc["meshes"][0]["primitives"]))
        self.assertEqual(8000 * 12, counts["triangles"])
        self.assertEqual(["KHR_lights_punctual"], doc["extensionsUsed"])
        # Instances: the cube once, placed 8000 times by one node
        result = run(EXPANDER, ["--instances", scene, out])
        self.assertEqual(0, result.returncode, result.stderr)
        report = self.assertValid(out, ["UNSUPPORTED_EXTENSION"])
        self.assertEqual(12, report["info"]["totalTriangleCount"])
        doc, counts, _, _ = gltf_contents(out)
        self.assertEqual(1, len(doc["meshes"]))
        self.assertEqual(1, len([node for node in doc["nodes"] if "mesh" in node]))
        self.assertEqual(8000, instance_count(doc, doc["nodes"][0]))
        self.assertEqual(8000 * 12, counts["triangles"])
        self.assertEqual(["EXT_mesh_gpu_instancing"], doc["extensionsRequired"])

    def test_every_shape_kind_with_instances(self):
        for kind in KINDS:
            scene = os.path.join(DATA, kind + ".iv")
            expected = facts(scene)
            for fmt in ("glb", "gltf"):
                with self.subTest(scene=kind, format=fmt):
                    out = self.path("%s.%s" % (kind, fmt))
                    result = run(EXPANDER, ["--instances", scene, out])
                    self.assertEqual(0, result.returncode, result.stderr)
                    # The toolkit's tessellation of text and NURBS has degenerate triangles
                    self.assertValid(out, ["UNSUPPORTED_EXTENSION"] + (
                        ["ACCESSOR_INDEX_TRIANGLE_DEGENERATE"] if kind in ("text3", "nurbs") else []))
                    _, counts, box, _ = gltf_contents(out)
                    self.assertEqual(expected["triangles"], counts["triangles"])
                    self.assertEqual(expected["lines"], counts["lines"])
                    self.assertEqual(expected["points"], counts["points"])
                    self.assertBox(expected, box, "%s.%s" % (kind, fmt), kind == "text3")

    def test_merged_geometry_is_split_into_batches(self):
        # 2^16 cubes of 24 vertices: more than a batch of 2^20 vertices
        scene = self.file("binary.iv", "#Inventor V2.1 ascii\nSeparator {\n"
                                       "RecursionCalculator { expression \"l=0\" }\n"
                                       "DEF Twice Separator {\n"
                                       "  RecursionCalculator { expression \"l=l+1\" }\n"
                                       "  RecursionSwitch { expression \"l<17\" Cube {}\n"
                                       "    Group { Translation { translation 1 0 0 }\n"
                                       "            RecursionSeparator { USE Twice }\n"
                                       "            Translation { translation 0 1 0 }\n"
                                       "            RecursionSeparator { USE Twice } } } } }\n")
        out = self.path("binary.glb")
        self.expand(scene, out)
        report = self.assertValid(out)
        self.assertEqual(65536 * 12, report["info"]["totalTriangleCount"])
        doc, _ = load_gltf(out)
        primitives = doc["meshes"][0]["primitives"]
        self.assertEqual(2, len(primitives))
        sizes = [doc["accessors"][p["attributes"]["POSITION"]]["count"] for p in primitives]
        self.assertEqual(65536 * 24, sum(sizes))
        self.assertLessEqual(max(sizes), 1 << 20)

    def test_colours_linear_in_gltf_and_display_values_in_obj_and_ply(self):
        scene = os.path.join(DATA, "readers.iv")
        display = [[0.85, 0.2, 0.15], [0.2, 0.45, 0.8]]

        def linear(c):
            return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
        for fmt in ("glb", "gltf"):
            with self.subTest(format=fmt):
                out = self.path("colours." + fmt)
                self.expand(scene, out)
                doc, _, _, used = gltf_contents(out)
                factors = sorted(doc["materials"][m]["pbrMetallicRoughness"]["baseColorFactor"]
                                 for m in used)
                expected = sorted([linear(c) for c in colour] + [1.0] for colour in display)
                for got, want in zip(factors, expected):
                    for g, w in zip(got, want):
                        self.assertAlmostEqual(w, g, places=6)
        out = self.path("colours.obj")
        self.expand(scene, out)
        _, _, materials, _ = read_obj(out)
        self.assertEqual(sorted(display), sorted(m["Kd"] for m in materials.values()))
        out = self.path("colours.ply")
        self.expand(scene, out)
        with open(out, "rb") as f:
            data = f.read()
        header_end = data.index(b"end_header\n") + len(b"end_header\n")
        vertices = int(re.search(rb"element vertex (\d+)", data[:header_end]).group(1))
        colours = {data[header_end + 28 * i + 24:header_end + 28 * i + 27] for i in range(vertices)}
        self.assertEqual({bytes([217, 51, 38]), bytes([51, 115, 204])}, colours)

    def test_stl_and_ply_are_z_up_unless_asked(self):
        scene = os.path.join(DATA, "readers.iv")
        y_up = [[-1, -1, -1.5], [5, 3.5, 1]]
        z_up = [[-1, -1, -1], [5, 1.5, 3.5]]  # +Y is +Z, +Z is -Y: a turn, not a mirror
        cases = [("stl", [], z_up), ("stl", ["--up", "z"], z_up), ("stl", ["--up", "y"], y_up),
                 ("ply", [], z_up), ("ply", ["--up", "y"], y_up),
                 ("obj", [], y_up), ("obj", ["--up", "z"], y_up)]  # OBJ is always Y-up
        for fmt, options, expected in cases:
            with self.subTest(format=fmt, options=options):
                out = self.path("up." + fmt)
                result = run(EXPANDER, options + [scene, out])
                self.assertEqual(0, result.returncode, result.stderr)
                if fmt == "stl":
                    _, box = read_stl(out)
                elif fmt == "ply":
                    read = read_ply(out)
                    box = [read["min"], read["max"]]
                else:
                    _, box, _, _ = read_obj(out)
                self.assertBox({"min": expected[0], "max": expected[1]}, box, fmt)
                if fmt == "stl":  # the faces still face out after the turn
                    with open(out, "rb") as f:
                        data = f.read()
                    centre = [(expected[0][i] + expected[1][i]) / 2 for i in range(3)]
                    for t in range(struct.unpack_from("<I", data, 80)[0]):
                        v = struct.unpack_from("<12f", data, 84 + 50 * t)
                        a, b, c = v[3:6], v[6:9], v[9:12]
                        u = [b[i] - a[i] for i in range(3)]
                        w = [c[i] - a[i] for i in range(3)]
                        n = [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                             u[0] * w[1] - u[1] * w[0]]
                        self.assertAlmostEqual(0, sum((n[i] / max(1e-9, math.sqrt(
                            sum(x * x for x in n)))) - v[i] for i in range(3)) ** 2, places=6)
        # A glTF file holds its up axis in its definition: Y
        out = self.path("up.glb")
        self.expand(scene, out)
        self.assertBox({"min": y_up[0], "max": y_up[1]}, gltf_contents(out)[2], "glb")

    def test_option_mistakes(self):
        scene = os.path.join(DATA, "readers.iv")
        out = self.path("out.glb")
        usage = "Usage: tessvane-expand [--max-shapes N] [--instances] [--up y|z] SCENE OUT\n"
        # A mistaken command line: the parser's words, then the usage
        cases = [(["--up", "x", scene, out], "tessvane-expand: --up needs y or z, not 'x'\n"),
                 ([scene, out, "--up"], "missing option parameter\n" + usage),
                 (["--up", scene, out], "tessvane-expand: --up needs y or z, not '%s'\n" % scene),
                 (["--instance", scene, out], "unknown option '--instance'\n" + usage)]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(EXPANDER, args)
                self.assertEqual(2, result.returncode)
                self.assertTrue(result.stderr.startswith(message), result.stderr)
        self.assertEqual([], os.listdir(self.dir))

    def test_examples_export_valid_gltf_with_the_toolkits_counts(self):
        scenes = sorted(glob.glob(os.path.join(EXAMPLES, "*.iv")))
        self.assertEqual(10, len(scenes))
        for scene in scenes:
            name = os.path.basename(scene)
            if name == "random_forest_live.iv":
                continue  # seed 0: every traversal draws another forest
            with self.subTest(scene=name):
                out = self.path("example.glb")
                self.expand(scene, out)
                report = validate(out)
                self.assertEqual(0, report["issues"]["numErrors"],
                                 json.dumps(report["issues"], indent=1))
                expected = facts(scene)
                _, counts, box, _ = gltf_contents(out)
                self.assertEqual(expected["triangles"], counts["triangles"])
                self.assertBoxWithin(expected, box, name)

    def test_extension_in_any_case_and_unknown_extensions(self):
        scene = os.path.join(DATA, "two_materials.iv")
        out = self.path("UPPER.GLB")
        self.expand(scene, out)
        self.assertEqual(0, validate(out)["issues"]["numErrors"])
        for name in ("model.fbx", "model.", "model.gltf.txt"):
            with self.subTest(name=name):
                out = self.path(name)
                result = run(EXPANDER, [scene, out])
                self.assertEqual(2, result.returncode)
                self.assertEqual(
                    "tessvane-expand: cannot write '%s': its extension names no format; the "
                    "formats are .iv (Inventor), .glb or .gltf (glTF 2.0), .obj (Wavefront OBJ), "
                    ".stl (binary STL), .ply (PLY) or .html or .htm (web page), in any case\n" % out, result.stderr)
                self.assertFalse(os.path.exists(out))
        self.assertEqual(["UPPER.GLB"], os.listdir(self.dir))

    def test_scene_that_cannot_be_loaded_writes_nothing(self):
        scene = self.file("malformed.iv", "#Inventor V2.1 ascii\nSeparator { Cube { width")
        for fmt in FORMATS:
            with self.subTest(format=fmt):
                result = run(EXPANDER, [scene, self.path("out." + fmt)])
                self.assertEqual(1, result.returncode)
                self.assertEqual("tessvane-expand: cannot load scene file '%s'" % scene,
                                 result.stderr.splitlines()[-1])
        self.assertEqual(["malformed.iv"], os.listdir(self.dir))

    def test_output_that_cannot_be_written(self):
        scene = os.path.join(DATA, "solids.iv")
        os.mkdir(self.path("folder.stl"))
        cases = [("/nonexistent/dir/out.glb", "No such file or directory"),
                 (self.path("folder.stl"), "Is a directory")]
        for out, reason in cases:
            with self.subTest(out=out):
                result = run(EXPANDER, [scene, out])
                self.assertEqual(1, result.returncode)
                self.assertEqual("tessvane-expand: cannot write '%s': %s\n" % (out, reason),
                                 result.stderr)
        self.assertEqual(["folder.stl"], os.listdir(self.dir))
        self.assertEqual([], os.listdir(self.path("folder.stl")))

    # A cube placed at 0/0, a cube scaled by 1/0, a face set with a corner at
    # NaN (one of its three triangles, one of its two line segments), and one
    # finite cube: only the finite part is written
    NON_FINITE = ("#Inventor V2.1 ascii\n"
                  'RecursionCalculator { expression "z=0" }\n'
                  'RecursionCalculator { expression "nan3=vec3f(z/z,0,0)" }\n'
                  'RecursionCalculator { expression "inf3=vec3f(1/z,1,1)" }\n'
                  'Separator { RecursionTranslation { expression "nan3" } Cube {} }\n'
                  'Separator { RecursionScale { expression "inf3" } Cube {} }\n'
                  "Separator {\n"
                  "  Translation { translation 3 0 0 }\n"
                  "  Coordinate3 { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0, nan 0 0 ] }\n"
                  "  IndexedFaceSet { coordIndex [ 0, 1, 2, -1, 0, 2, 3, -1, 0, 1, 4, -1 ] }\n"
                  "  IndexedLineSet { coordIndex [ 0, 1, 4, -1 ] }\n"
                  "}\n"
                  "Separator { Translation { translation -3 0 0 } Cube {} }\n")

    def test_non_finite_coordinates_are_left_out_with_one_counted_warning(self):
        scene = self.file("non_finite.iv", self.NON_FINITE)
        box = [[-4, -1, -1], [4, 1, 1]]  # the finite cube and the face set
        for fmt in FORMATS + ["instances.glb"]:
            with self.subTest(format=fmt):
                out = self.path("out." + fmt)
                args = ["--instances"] if fmt.startswith("instances") else []
                result = run(EXPANDER, args + [scene, out])
                self.assertEqual(0, result.returncode, result.stderr)  # a warning
                warnings = [l for l in result.stderr.splitlines() if "warning" in l]
                lines = fmt not in ("stl", "ply")
                self.assertEqual(
                    ["%s:5: warning: 25 triangles%s whose coordinates are not finite numbers "
                     "(NaN or infinite: a division by zero or an overflow in an expression, or "
                     "such a value in the scene) were left out of '%s' (%s); the first is the "
                     "shape at this line"
                     % (scene, " and 1 line segment" if lines else "", out,
                        {"obj": "OBJ", "stl": "STL", "ply": "PLY"}.get(fmt, "glTF"))],
                    warnings)
                self.assertEqual("tessvane-expand: 3 shapes written to '%s': 14 triangles%s"
                                 % (out, ", 1 line segment, 0 points" if lines else ""),
                                 result.stderr.splitlines()[-1])
                if fmt.endswith("glb") or fmt == "gltf":
                    report = self.assertValid(
                        out, ["UNSUPPORTED_EXTENSION"] if fmt.startswith("instances") else [])
                    self.assertEqual(14, report["info"]["totalTriangleCount"])
                    doc, counts, found, _ = gltf_contents(out)
                    self.assertEqual((14, 1), (counts["triangles"], counts["lines"]))
                    for accessor in doc["accessors"]:
                        for v in accessor.get("min", []) + accessor.get("max", []):
                            self.assertTrue(math.isfinite(v), accessor)
                elif fmt == "obj":
                    counts, found, _, _ = read_obj(out)
                    self.assertEqual((14, 1), (counts["triangles"], counts["lines"]))
                elif fmt == "stl":
                    count, found = read_stl(out)
                    self.assertEqual(14, count)
                    found = scene_box_of_z_up(found)
                else:
                    facts_read = read_ply(out)
                    self.assertEqual(14, facts_read["triangles"])
                    found = scene_box_of_z_up([facts_read["min"], facts_read["max"]])
                self.assertBox({"min": box[0], "max": box[1]}, found, fmt)

    def test_scene_that_draws_nothing_a_format_holds_writes_nothing(self):
        empty = self.file("empty.iv", "#Inventor V2.1 ascii\n"
                                      "Separator { DrawStyle { style INVISIBLE } Cube {} }\n")
        lines = self.file("lines.iv", "#Inventor V2.1 ascii\nSeparator { Coordinate3 "
                                      "{ point [ 0 0 0, 1 0 0 ] } LineSet {} }\n")
        cases = [(empty, fmt, name) for fmt, name in
                 (("glb", "glTF"), ("gltf", "glTF"), ("obj", "OBJ"), ("stl", "STL"), ("ply", "PLY"))]
        cases += [(lines, "stl", "STL"), (lines, "ply", "PLY")]
        for scene, fmt, name in cases:
            with self.subTest(scene=os.path.basename(scene), format=fmt):
                out = self.path("out." + fmt)
                result = run(EXPANDER, [scene, out])
                self.assertEqual(1, result.returncode)
                self.assertEqual("tessvane-expand: cannot write '%s': the scene draws nothing %s "
                                 "holds; nothing written\n" % (out, name), result.stderr)
        self.assertEqual(["empty.iv", "lines.iv"], sorted(os.listdir(self.dir)))
        # Lines alone make a glTF file
        result = run(EXPANDER, [lines, self.path("lines.glb")])
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(0, validate(self.path("lines.glb"))["issues"]["numErrors"])

    def test_a_failed_write_leaves_no_file_behind(self):
        # Files may grow to 3000 bytes only; each format needs more for this scene.
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (3000, 3000))
        scene = os.path.join(DATA, "text3.iv")
        previous = self.file("old.stl", "an older file")
        for fmt in FORMATS:
            with self.subTest(format=fmt):
                out = self.path("big." + fmt)
                result = run(EXPANDER, [scene, out], preexec_fn=limit)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertRegex(result.stderr.splitlines()[-1],
                                 r"^tessvane-expand: cannot write '%s\.\w+': File too large$"
                                 % re.escape(self.path("big")))
                self.assertEqual(["old.stl"], os.listdir(self.dir))
        result = run(EXPANDER, [scene, previous], preexec_fn=limit)
        self.assertEqual(1, result.returncode)
        with open(previous) as f:
            self.assertEqual("an older file", f.read())  # kept as it was

    def test_progress_every_100000_shapes(self):
        # A binary tree of 2^17 cubes
        scene = self.file("binary.iv", "#Inventor V2.1 ascii\nSeparator {\n"
                                       "RecursionCalculator { expression \"l=0\" }\n"
                                       "DEF Twice Separator {\n"
                                       "  RecursionCalculator { expression \"l=l+1\" }\n"
                                       "  RecursionSwitch { expression \"l<18\" Cube {}\n"
                                       "    Group { Translation { translation 1 0 0 }\n"
                                       "            RecursionSeparator { USE Twice }\n"
                                       "            Translation { translation 0 1 0 }\n"
                                       "            RecursionSeparator { USE Twice } } } } }\n")
        out = self.path("binary.stl")
        result = self.expand(scene, out)
        self.assertEqual(["tessvane-expand: 100000 shapes...",
                          "tessvane-expand: 131072 shapes written to '%s': 1572864 triangles"
                          % out], result.stderr.splitlines())

    def test_runaway_recursion_is_reported_and_nothing_written(self):
        scene = os.path.join(os.path.dirname(DATA), "runaway.iv")
        for fmt in ("glb", "stl"):
            with self.subTest(format=fmt):
                out = self.path("runaway." + fmt)
                result = run(EXPANDER, [scene, out])
                self.assertEqual(1, result.returncode)
                lines = result.stderr.splitlines()
                report = re.compile(re.escape(scene) + r":10: runaway recursion: the stack "
                                    r"budget of \d+ levels was used up at the RecursionSeparator "
                                    r"below \"Forever\"; a RecursionSwitch lies on the cycle but "
                                    r"never ended it")
                self.assertEqual(1, len([line for line in lines if report.match(line)]), lines)
                self.assertEqual("tessvane-expand: cannot write '%s': the scene was not "
                                 "traversed completely; nothing written" % out, lines[-1])
                self.assertFalse(os.path.lexists(out))

if __name__ == "__main__":
    EXPANDER, FACTS, READER, NODE_MODULES, DATA, EXAMPLES = map(os.path.abspath, sys.argv[1:7])
    unittest.main(argv=sys.argv[:1] + sys.argv[7:], verbosity=2)
