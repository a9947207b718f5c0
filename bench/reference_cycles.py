"""Run inside Blender (bench/reference.sh does): renders a glTF export of a
scene with Cycles, as the reference the ray traced pictures are compared
with. The export carries the picture's camera and lights; this script gives
Cycles the rest of the picture's light, as docs/cli.md describes it: the
scene's lights times LIGHT_SCALE, with an angular size (a sun's disc, a
sphere's radius) of LIGHT_SIZE degrees; an even sky of SKY; matte
(Lambertian) surfaces of the base colours; BOUNCES diffuse bounces. It
writes the linear RGBA image (alpha: the share of the pixel the model
covers) as a NumPy array, top row first.

With `--passes`, it writes instead, one sample a pixel at the pixel's
centre: the world normal and position of what each pixel shows (the
scene's axes, y up), and what the lights alone light without the sky or
bounces (shadows are where that is 0), for bench/compare_pictures.py.

Usage: blender -b --factory-startup -noaudio --python reference_cycles.py -- \\
       GLB OUT.npy WIDTH HEIGHT SAMPLES BOUNCES SKY LIGHT_SCALE LIGHT_SIZE [--passes] \\
       [--rows FIRST:LAST]
  --rows renders only that band of rows (0 the top; the others stay 0), so
  that a long render can be split into pieces.
"""

import math
import os
import sys
import warnings

import numpy

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    if not hasattr(numpy, "bool"):  # Debian's Blender 3.4 importer needs it
        numpy.bool = numpy.bool_

import bpy  # noqa: E402
import mathutils  # noqa: E402

args = sys.argv[sys.argv.index("--") + 1:]
glb, out = args[0], args[1]
width, height, samples, bounces = (int(a) for a in args[2:6])
sky, light_scale, light_size = (float(a) for a in args[6:9])
passes = "--passes" in args
rows = None
if "--rows" in args:
    rows = [int(r) for r in args[args.index("--rows") + 1].split(":")]

bpy.ops.wm.read_factory_settings(use_empty=True)
# COMPAT: a directional light's intensity (lux) becomes the sun's strength
# (W/m^2) as it is; point lights' candela times 4 pi watts
bpy.ops.import_scene.gltf(filepath=glb, convert_lighting_mode="COMPAT")
scene = bpy.context.scene
cameras = [o for o in scene.objects if o.type == "CAMERA"]
scene.camera = cameras[0]

# The model's centre, for the radius of point lights
low = [math.inf] * 3
high = [-math.inf] * 3
for o in scene.objects:
    if o.type == "MESH":
        for corner in o.bound_box:
            world = o.matrix_world @ mathutils.Vector(corner)
            for i in range(3):
                low[i] = min(low[i], world[i])
                high[i] = max(high[i], world[i])
centre = mathutils.Vector([(a + b) / 2 for a, b in zip(low, high)])

for o in scene.objects:
    if o.type != "LIGHT":
        continue
    light = o.data
    light.energy *= light_scale
    light.use_shadow = True
    if light.type == "SUN":
        light.angle = math.radians(light_size)
    else:
        distance = (o.matrix_world.translation - centre).length
        light.shadow_soft_size = distance * math.tan(math.radians(light_size) / 2)

# Matte surfaces: a diffuse BSDF (Lambertian at roughness 0) of whatever
# gave the base colour, instead of the importer's principled BSDF, whose
# specular and rough diffuse differ from a plain matte surface
for material in bpy.data.materials:
    if not material.use_nodes:
        continue
    tree = material.node_tree
    principled = [n for n in tree.nodes if n.type == "BSDF_PRINCIPLED"]
    output = [n for n in tree.nodes if n.type == "OUTPUT_MATERIAL"]
    if not principled or not output:
        continue
    base = principled[0].inputs["Base Color"]
    diffuse = tree.nodes.new("ShaderNodeBsdfDiffuse")
    diffuse.inputs["Roughness"].default_value = 0
    if base.is_linked:
        tree.links.new(base.links[0].from_socket, diffuse.inputs["Color"])
    else:
        diffuse.inputs["Color"].default_value = base.default_value
    tree.links.new(diffuse.outputs["BSDF"], output[0].inputs["Surface"])

world = bpy.data.worlds.new("sky")
scene.world = world
world.use_nodes = True
background = world.node_tree.nodes["Background"]
background.inputs["Color"].default_value = (sky, sky, sky, 1)
background.inputs["Strength"].default_value = 1

render = scene.render
render.engine = "CYCLES"
render.resolution_x, render.resolution_y = width, height
render.resolution_percentage = 100
render.film_transparent = True
render.threads_mode = "FIXED"
render.threads = 2
cycles = scene.cycles
cycles.device = "CPU"
cycles.samples = samples
cycles.use_adaptive_sampling = False
cycles.use_denoising = False
cycles.seed = 0
cycles.max_bounces = bounces
cycles.diffuse_bounces = bounces
cycles.glossy_bounces = 0
cycles.transmission_bounces = 0
cycles.volume_bounces = 0
cycles.transparent_max_bounces = 8
cycles.caustics_reflective = cycles.caustics_refractive = False
cycles.sample_clamp_direct = cycles.sample_clamp_indirect = 0
# Each pixel the average over its square (a box), as the ray tracer's
# antialiasing has it
cycles.pixel_filter_type = "BOX"
cycles.filter_width = 1.0
scene.view_settings.view_transform = "Standard"
scene.view_settings.look = "None"
scene.view_settings.exposure = 0
scene.view_settings.gamma = 1
if rows is not None:
    render.use_border = True
    render.use_crop_to_border = False
    render.border_min_x, render.border_max_x = 0, 1
    render.border_min_y = 1 - (rows[1] + 1) / height
    render.border_max_y = 1 - rows[0] / height


def render_to_array():
    render.image_settings.file_format = "OPEN_EXR"
    render.image_settings.color_depth = "32"
    render.image_settings.color_mode = "RGBA"
    render.filepath = out + ".exr"
    bpy.ops.render.render(write_still=True)
    image = bpy.data.images.load(out + ".exr")
    pixels = numpy.array(image.pixels[:], dtype=numpy.float32).reshape(height, width, 4)
    bpy.data.images.remove(image)
    os.remove(out + ".exr")
    return pixels[::-1]  # top row first


def emitting(what):
    """A material that shows `what` of the surface (the geometry node's
    output), unlit, as its colour."""
    material = bpy.data.materials.new(what)
    material.use_nodes = True
    tree = material.node_tree
    tree.nodes.clear()
    geometry = tree.nodes.new("ShaderNodeNewGeometry")
    emission = tree.nodes.new("ShaderNodeEmission")
    output = tree.nodes.new("ShaderNodeOutputMaterial")
    tree.links.new(geometry.outputs[what], emission.inputs["Color"])
    tree.links.new(emission.outputs["Emission"], output.inputs["Surface"])
    return material


if not passes:
    numpy.save(out, render_to_array())
else:
    cycles.samples = 1
    cycles.filter_width = 0.01  # the pixel's centre
    cycles.max_bounces = 0
    layer = scene.view_layers[0]
    found = {}
    for what in ("Normal", "Position"):
        layer.material_override = emitting(what)
        found[what] = render_to_array()
    layer.material_override = None
    background.inputs["Color"].default_value = (0, 0, 0, 1)
    cycles.samples = 16
    lit = render_to_array()

    def scene_axes(v):  # Blender's z up back to the scene's y up
        return numpy.stack([v[..., 0], v[..., 2], -v[..., 1]], axis=-1)
    numpy.save(out, numpy.concatenate([scene_axes(found["Normal"][..., :3]),
                                       scene_axes(found["Position"][..., :3]),
                                       lit[..., :3].mean(axis=-1, keepdims=True),
                                       found["Normal"][..., 3:]], axis=-1))
