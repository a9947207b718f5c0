"""Run inside Blender: imports a mesh file with Blender's own importer for its
format and prints as JSON (one line starting with RESULT) what the scene
holds: mesh objects, triangles, the world box (Blender is Z-up: its glTF and
OBJ importers turn Y-up files, its STL and PLY importers take files as
they are), the materials' base colours and the vertex colours, as sRGB hex,
the way Blender shows them, and the seconds the import took.

Usage: blender -b --factory-startup -noaudio --python read_blender.py -- FILE
"""

import json
import sys
import time
import warnings

import numpy

# Debian's Blender 3.4 glTF importer still uses numpy.bool, which numpy 1.24
# removed; it was the plain bool.
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    if not hasattr(numpy, "bool"):
        numpy.bool = numpy.bool_

import bpy  # noqa: E402


def hex_of_linear(rgb):
    """A linear colour as Blender displays it: sRGB-encoded, as hex."""
    def encode(c):
        c = min(max(c, 0.0), 1.0)
        return c * 12.92 if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055
    return "#" + "".join("%02x" % round(encode(c) * 255) for c in rgb[:3])


path = sys.argv[sys.argv.index("--") + 1]
bpy.ops.wm.read_factory_settings(use_empty=True)
extension = path.rsplit(".", 1)[1].lower()
start = time.monotonic()
if extension in ("glb", "gltf"):
    bpy.ops.import_scene.gltf(filepath=path)
elif extension == "obj":
    bpy.ops.wm.obj_import(filepath=path)
elif extension == "stl":
    bpy.ops.import_mesh.stl(filepath=path)
elif extension == "ply":
    bpy.ops.import_mesh.ply(filepath=path)
seconds = time.monotonic() - start

objects = [o for o in bpy.context.scene.objects if o.type == "MESH"]
triangles = 0
low, high = [float("inf")] * 3, [float("-inf")] * 3
materials, vertex_colours = set(), set()
for o in objects:
    mesh = o.data
    mesh.calc_loop_triangles()
    triangles += len(mesh.loop_triangles)
    for v in mesh.vertices:
        p = o.matrix_world @ v.co
        for i in range(3):
            low[i] = min(low[i], p[i])
            high[i] = max(high[i], p[i])
    for material in mesh.materials:
        if material is None or not material.use_nodes:
            continue
        for node in material.node_tree.nodes:
            if node.type == "BSDF_PRINCIPLED":
                materials.add(hex_of_linear(node.inputs["Base Color"].default_value))
    for attribute in mesh.color_attributes:
        for value in attribute.data:
            vertex_colours.add(hex_of_linear(value.color))

print("RESULT " + json.dumps({"objects": len(objects), "triangles": triangles,
                              "min": low, "max": high, "materials": sorted(materials),
                              "vertex_colours": sorted(vertex_colours),
                              "seconds": round(seconds, 2)}))
