"""Ray traced pictures: ambient occlusion and shadows on a cube standing on a
floor, the same bytes on every run (with or without a display, on one
processor or more), the camera's view as OpenGL draws it, a transparent
background; light added in linear values and shown through the documented
tone curve, soft shadows, noise that falls with more samples, a ground under
the model; turntables written as videos, lit alike in every frame, whose
still parts do not flicker; and the option mistakes. Needs an X display
(ctest runs under Xvfb).

Usage: test_ray_traced.py /path/to/tessvane /path/to/tests/data [unittest arguments]
"""

import math
import os
import subprocess
import sys
import unittest

import test_program
from scene_folder import SceneFolderTest
from test_offscreen import run
from test_picture_options import TURNING, corners, differing, pixels, psnr

DATA = None

# In the 200 x 200 image of tests/data/cube_on_floor.iv (10 units wide, the
# cube from x -1 to 1, the light from the left): columns of the middle row.
ROW = 100
BESIDE = 122   # x 1.1: the floor 0.1 beside the cube, in its shadow
SHADOWED = 134  # x 1.7: in the cube's shadow, 0.7 from it
FAR = 10       # x -4.5: open floor, lit
TOP = 100      # the cube's top


def grey(image, column, row=ROW):
    return sum(image[row][column]) / 3.0


def linear(display):
    """The linear value of a display (sRGB) value in 0..1."""
    return display / 12.92 if display <= 0.04045 else ((display + 0.055) / 1.055) ** 2.4


def shown(light):
    """The byte the ray tracer shows for linear light `light`: docs/cli.md's
    tone curve (kept up to 0.8, a shoulder above it, sRGB)."""
    if light > 0.8:
        light = 0.8 + 0.2 * (1 - math.exp(-(light - 0.8) / 0.2))
    value = 12.92 * light if light <= 0.0031308 else 1.055 * light ** (1 / 2.4) - 0.055
    return round(max(0.0, min(1.0, value)) * 255)


def high_pass_energy(image, columns, rows):
    """The mean square of each pixel's grey less the mean of its 3 x 3
    neighbourhood, over the pixels of the given columns and rows: the
    picture's noise where it should be smooth."""
    total, count = 0.0, 0
    for y in rows:
        for x in columns:
            around = sum(grey(image, x + dx, y + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1))
            total += (grey(image, x, y) - around / 9) ** 2
            count += 1
    return total / count


def penumbra(row, first, last):
    """How many pixels of row[first:last] lie between the shadow and the
    light: more than a tenth of the way from the darkest to the brightest."""
    values = [sum(p) / 3.0 for p in row[first:last]]
    low, high = min(values), max(values)
    return sum(1 for v in values if low + 0.1 * (high - low) < v < high - 0.1 * (high - low))


class RayTracedTest(SceneFolderTest):
    def setUp(self):
        super().setUp()
        self.display = os.environ.get("DISPLAY")
        self.assertTrue(self.display, "the tests need an X display")
        self.floor = os.path.join(DATA, "cube_on_floor.iv")

    def render(self, scene, image, args=(), display=""):
        result = run(["-f", scene, "-os", image] + list(args),
                     self.display if display == "" else display, timeout=120)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual("", result.stderr)
        return result

    def floor_image(self, name, args):
        image = self.path(name)
        self.render(self.floor, image, ["-w", "200", "-h", "200"] + args)
        return pixels(image)

    # ---- The floor beside a cube -----------------------------------------

    def test_floor_beside_the_cube(self):
        # (options, beside / far at most, at least; shadowed / far at most, at least)
        cases = [
            ([], (1.0, 1.0), (1.0, 1.0)),  # OpenGL: every upward face alike
            # The light falls on the floor beside the cube as far from it
            # (no shadows): the hidden sky, about a third of the light, and
            # the light the cube sends back leave it a few percent darker
            (["-ao"], (0.97, 0.5), (0.99, 0.8)),
            (["-sh"], (0.6, 0.0), (0.6, 0.0)),
            (["-ao", "-sh"], (0.6, 0.0), (0.6, 0.0)),
            (["-ao", "--occlusion-distance", "0.05"], (1.0, 0.9), (1.0, 0.97)),
        ]
        for args, beside, shadowed in cases:
            with self.subTest(args=args):
                shown = self.floor_image("floor.png", args)
                far = grey(shown, FAR)
                self.assertGreater(far, 100)
                for column, (high, low) in ((BESIDE, beside), (SHADOWED, shadowed)):
                    ratio = grey(shown, column) / far
                    self.assertLessEqual(ratio, high + 1e-9, (column, ratio))
                    self.assertGreaterEqual(ratio, low - 1e-9, (column, ratio))
                # the cube's top is open to the sky and the light
                self.assertAlmostEqual(grey(shown, TOP, ROW) / far, 1.0, delta=0.03)

    def test_lights(self):
        # A floor seen from above under each kind of light: its middle and a
        # corner, 0..255 (the floor's diffuse colour is 0.8 grey).
        floor = """#Inventor V2.1 ascii
Separator {
  OrthographicCamera { position 0 10 0 orientation 1 0 0 -1.5707963 height 10 }
  %s
  Cube { width 10 height 0.1 depth 10 }
}
"""
        middle_high, middle_low = (lambda v: v > 150), (lambda v: v < 20)
        cases = [
            ("", [], middle_low, lambda v: v < 20),  # ambient light only
            ("", ["--headlight"], middle_high, lambda v: v > 150),
            ("DirectionalLight { on FALSE }", ["--headlight"], middle_high, lambda v: v > 150),
            ("PointLight { location 0 3 0 }", [], middle_high, lambda v: 40 < v < 120),
            ("SpotLight { location 0 3 0 direction 0 -1 0 cutOffAngle 0.5 }", [], middle_high,
             lambda v: v < 20),
            ("DirectionalLight { direction 0 1 0 }", [], middle_low, lambda v: v < 20),  # from below
        ]
        for light, args, middle, corner in cases:
            with self.subTest(light=light, args=args):
                scene = self.file("lit.iv", floor % light)
                image = self.path("lit.png")
                if light or args:
                    self.render(scene, image, ["-w", "100", "-h", "100", "-sh"] + args)
                else:  # unlit: the picture says so at the camera's line
                    result = run(["-f", scene, "-os", image, "-w", "100", "-h", "100", "-sh"],
                                 self.display, timeout=120)
                    self.assertEqual(0, result.returncode, result.stderr)
                    self.assertRegex(result.stderr, r"lit.iv:3: warning: the scene has an "
                                     r"OrthographicCamera and no light of its own, ")
                shown = pixels(image)
                self.assertTrue(middle(grey(shown, 50, 50)), grey(shown, 50, 50))
                self.assertTrue(corner(grey(shown, 5, 5)), grey(shown, 5, 5))

    def test_reproducible(self):
        # The same bytes with a display and without one, and on one processor
        # (one thread) as on all
        cases = [["-ao"], ["-ao", "-sh", "-aa", "2"], ["-sh", "--transparent"],
                 ["-ao", "-sh", "--bounces", "3", "--samples", "8", "--light-size", "10"],
                 ["-ao", "--ground", "0.5,0.6,0.4", "--sky"],
                 ["-sh", "--ground", "shadows", "--transparent", "-aa", "3"]]
        for args in cases:
            with self.subTest(args=args):
                first, second = self.path("first.png"), self.path("second.png")
                self.render(self.floor, first, ["-w", "120", "-h", "90"] + args)
                self.render(self.floor, second, ["-w", "120", "-h", "90"] + args, display=None)
                with open(first, "rb") as a, open(second, "rb") as b:
                    self.assertEqual(a.read(), b.read())
                result = subprocess.run(
                    ["taskset", "-c", "0", test_program.PROGRAM, "-f", self.floor, "-os", second,
                     "-w", "120", "-h", "90"] + args, capture_output=True, text=True, timeout=120)
                self.assertEqual(0, result.returncode, result.stderr)
                with open(first, "rb") as a, open(second, "rb") as b:
                    self.assertEqual(a.read(), b.read())

    # ---- Light -------------------------------------------------------------

    def test_grey_card_lit_at_45_degrees(self):
        # A grey card (0.5, linear 0.214) seen from above, lit at 45 degrees:
        # the light of the lights (0.7 of their strength) times the cosine,
        # the even sky with occlusion (0.32, all of it open above the card)
        # or else the toolkit's ambient light (0.04 display, 0.0031 linear),
        # times 2^exposure, through the tone curve: the bytes docs/cli.md
        # gives for it.
        card = """#Inventor V2.1 ascii
Separator {
  OrthographicCamera { position 0 10 0 orientation 1 0 0 -1.5707963 height 4 }
  DirectionalLight { direction 1 -1 0 }
  Material { diffuseColor 0.5 0.5 0.5 }
  Cube { width 10 height 0.1 depth 10 }
}
"""
        scene = self.file("card.iv", card)
        grey_card, lit, ambient = linear(0.5), 0.7 * math.cos(math.pi / 4), linear(0.04)
        cases = [(["-sh"], grey_card * (lit + ambient), 92),
                 (["-sh", "--exposure", "1"], 2 * grey_card * (lit + ambient), 127),
                 (["-ao"], grey_card * (lit + 0.32), 116),
                 (["-ao", "-sh", "--exposure", "-1"], grey_card * (lit + 0.32) / 2, 83),
                 (["-ao", "--exposure", "3"], 8 * grey_card * (lit + 0.32), 254)]
        for args, light, documented in cases:
            with self.subTest(args=args):
                image = self.path("card.png")
                self.render(scene, image, ["-w", "40", "-h", "40"] + args)
                self.assertEqual(documented, shown(light))
                self.assertAlmostEqual(documented, grey(pixels(image), 20, 20), delta=1)

    def test_soft_shadows(self):
        # The far edge of the cube's shadow on the floor: the band between
        # shadow and light widens with the light's size.
        widths = []
        for size in ("0", "4", "12"):
            image = self.path("soft.png")
            self.render(self.floor, image, ["-w", "200", "-h", "200", "-sh", "--samples", "64",
                                            "--light-size", size])
            widths.append(penumbra(pixels(image)[ROW], 130, 190))
        self.assertLessEqual(widths[0], 1, widths)
        self.assertGreater(widths[1], widths[0] + 1, widths)
        self.assertGreater(widths[2], 2 * widths[1], widths)

    def test_noise_falls_with_samples(self):
        # The floor in the cube's shadow, lit by the sky and the light the
        # cube sends: noise, which 64 samples bring to less than half what 8
        # leave.
        energy = {}
        for samples in ("8", "64"):
            image = self.path("noise.png")
            self.render(self.floor, image, ["-w", "200", "-h", "200", "-ao", "-sh",
                                            "--samples", samples])
            energy[samples] = high_pass_energy(pixels(image), range(124, 144), range(84, 116))
        self.assertGreater(energy["8"], 0.5, energy)
        self.assertLess(energy["64"], energy["8"] / 2, energy)

    def test_ground(self):
        # The cube of cube_on_floor.iv without its floor, on a ground: the
        # ground under its bounding box takes the cube's shadow and, with
        # occlusion, is darker beside it; a ground that only catches shadows
        # darkens the background there and leaves it as it is elsewhere, or
        # is black with the shadow's share as its alpha.
        with open(self.floor) as f:
            text = f.read()
        start = text.index("    Separator {\n        Translation { translation 0 -0.05 0 }")
        scene = self.file("cube.iv", text[:start] + text[text.index("    Translation { translation 0 1 0 }"):])
        grounds = [
            (["-sh", "--ground", "0.8,0.8,0.8"], lambda far, shadowed: far > 100 and shadowed < 0.6 * far),
            (["-ao", "--ground", "#cccccc"], lambda far, shadowed: far > 100 and shadowed < 0.99 * far),
            (["-sh", "--ground", "shadows", "-bg", "1,1,1"],
             lambda far, shadowed: far == 255 and shadowed < 150),
            (["-sh"], lambda far, shadowed: far == 0 and shadowed == 0),  # no ground
        ]
        for args, holds in grounds:
            with self.subTest(args=args):
                image = self.path("ground.png")
                self.render(scene, image, ["-w", "200", "-h", "200"] + args)
                picture = pixels(image)
                far, shadowed = grey(picture, FAR), grey(picture, SHADOWED)
                self.assertTrue(holds(far, shadowed), (far, shadowed))
        image = self.path("catcher.png")
        self.render(scene, image, ["-w", "200", "-h", "200", "-sh", "--ground", "shadows",
                                   "--transparent"])
        picture = pixels(image, "rgba")
        self.assertEqual((0, 0, 0, 0), picture[ROW][FAR])
        self.assertEqual((0, 0, 0), picture[ROW][SHADOWED][:3])
        self.assertGreater(picture[ROW][SHADOWED][3], 100)

    def test_view_matches_opengl(self):
        # The silhouette on a plain background: the same pixels covered as
        # OpenGL covers, for the scene's perspective camera, an orthographic
        # one, a scene without a camera and a narrow image.
        orthographic = TURNING.replace("PerspectiveCamera { position 0 1 8",
                                       "OrthographicCamera { height 5 position 0 1 8")
        no_camera = "\n".join(line for line in TURNING.splitlines() if "Camera" not in line)
        cases = [("perspective", TURNING, "160", "120"), ("orthographic", orthographic, "160", "120"),
                 ("no camera", no_camera, "160", "120"), ("narrow", TURNING, "60", "140")]
        for what, text, width, height in cases:
            with self.subTest(scene=what):
                scene = self.file("scene.iv", text)
                masks = []
                for name, args in (("gl.png", []), ("rt.png", ["-ao"])):
                    self.render(scene, self.path(name), ["-w", width, "-h", height,
                                                         "--transparent"] + args)
                    mask = self.path("mask-" + name)
                    subprocess.run(["/usr/bin/convert", self.path(name), "-alpha", "extract",
                                    "-threshold", "50%", mask], check=True)
                    masks.append(mask)
                covered = sum(p[0] > 0 for row in pixels(masks[0]) for p in row)
                self.assertGreater(covered, 200)
                # edge pixels may fall either way
                self.assertLessEqual(int(differing(*masks)), covered // 20)

    def test_transparent_background_with_occlusion(self):
        for antialias in ("1", "3"):
            with self.subTest(antialias=antialias):
                image = self.path("t.png")
                scene = self.file("turning.iv", TURNING)
                self.render(scene, image, ["-w", "80", "-h", "60", "-ao", "--transparent",
                                           "-bg", "0,0,1", "-aa", antialias])
                shown = pixels(image, "rgba")
                self.assertEqual([(0, 0, 255, 0)] * 4, corners(shown))
                self.assertEqual(255, shown[30][40][3])
                self.assertNotEqual((0, 0, 255), shown[30][40][:3])
                alphas = {p[3] for row in shown for p in row}
                if antialias == "1":
                    self.assertEqual({0, 255}, alphas)
                else:
                    self.assertGreater(len(alphas), 4)

    def test_transparent_surfaces_show_what_lies_behind(self):
        scene = self.file("glass.iv", TURNING.replace(
            "Material { diffuseColor 0.9 0.5 0.1 }",
            "Material { diffuseColor 0.9 0.5 0.1 transparency 0.5 }").replace(
            "Translation { translation 1.5 0.8 0 }", "Translation { translation 0 0 -1.5 }"))
        image = self.path("glass.png")
        self.render(scene, image, ["-w", "160", "-h", "120", "-ao", "-bg", "0,1,0"])
        shown = pixels(image)
        # through the half-transparent box: the green background at the side,
        # the blue sphere in the middle
        side, middle = shown[62][40], shown[62][80]
        self.assertGreater(side[1], 100, side)
        self.assertGreater(middle[2], side[2] + 20, (middle, side))

    # ---- Turntables ----------------------------------------------------------

    def test_turntable_frames_lit_alike(self):
        # A sphere turning about its own vertical axis looks the same in every
        # frame when the light stays beside the camera; a light turning with
        # it would shine from behind at half a turn. The light comes right
        # after the camera, or deeper in the scene.
        lit = """#Inventor V2.1 ascii
Separator {
  PerspectiveCamera { position 0 0 6 }
  %s
}
"""
        light = "DirectionalLight { direction 0.3 -0.2 -1 }"
        sphere = "Material { diffuseColor 0.8 0.8 0.8 } Complexity { value 1 } Sphere { radius 1.5 }"
        cases = {"after the camera": lit % (light + sphere),
                 "in a separator": lit % ("Separator { Separator { %s %s } }" % (light, sphere))}
        for what, text in cases.items():
            for args in ([], ["-sh"]):
                with self.subTest(light=what, args=args):
                    scene = self.file("sphere.iv", text)
                    self.render(scene, self.path("f{frame}.png"),
                                ["-w", "64", "-h", "48", "-tt", "4"] + args)
                    means = [sum(sum(p) for row in pixels(self.path("f%04d.png" % i)) for p in row)
                             for i in range(4)]
                    self.assertGreater(min(means), 64 * 48 * 3 * 20)
                    self.assertLess(max(means) / min(means), 1.03, means)

    def test_turntable_still_parts_do_not_flicker(self):
        # A cube turned a quarter at every frame looks the same in every frame,
        # noise included: every frame takes the same samples, so only a few
        # pixels differ (where the turned cube's corners fall a rounding apart).
        scene = self.file("cube.iv", """#Inventor V2.1 ascii
Separator {
  PerspectiveCamera { position 0 3 6 orientation 1 0 0 -0.5 }
  DirectionalLight { direction 0.6 -1 -0.3 }
  Cube {}
}
""")
        self.render(scene, self.path("q{frame}.png"), ["-w", "80", "-h", "60", "-tt", "4", "-ao",
                                                        "-sh", "--ground", "0.8,0.8,0.8",
                                                        "--samples", "8"])
        frames = [pixels(self.path("q%04d.png" % i)) for i in (0, 1)]
        changed = sum(1 for a, b in zip(frames[0], frames[1]) for p, q in zip(a, b)
                      if max(abs(x - y) for x, y in zip(p, q)) > 2)
        self.assertLess(changed, 80 * 60 // 100, changed)

    # ---- Turntables as videos ------------------------------------------------

    def frames_of(self, video):
        result = subprocess.run(
            ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", video],
            capture_output=True, text=True, check=True)
        codec, width, height, frames = result.stdout.strip().split(",")
        return codec, int(width), int(height), int(frames)

    def test_videos(self):
        scene = self.file("turning.iv", TURNING)
        cases = [("spin.mp4", "h264", []), ("spin.webm", "vp9", []), ("spin.gif", "gif", []),
                 ("SPIN.MP4", "h264", ["--frames", "2:6"]), ("spin.gif", "gif", ["-ao", "-aa", "2"]),
                 ("spin.webm", "vp9", ["-sh", "--frames", "0:0"])]
        for name, codec, args in cases:
            with self.subTest(video=name, args=args):
                video = self.path(name)
                result = self.render(scene, video, ["-w", "96", "-h", "72", "-tt", "8"] + args)
                frames = 8
                if "--frames" in args:
                    first, last = map(int, args[args.index("--frames") + 1].split(":"))
                    frames = last - first + 1
                self.assertEqual((codec, 96, 72, frames), self.frames_of(video))
                self.assertEqual(frames, result.stdout.count("added to"))
                self.assertEqual([name], [f for f in os.listdir(self.dir) if f != "turning.iv"])
                os.remove(video)

    def test_video_frames_turn(self):
        # The video's frames are the turntable's images: decoded, frame 2 is
        # closer to image 2 than to image 0.
        scene = self.file("turning.iv", TURNING)
        self.render(scene, self.path("spin.mp4"), ["-w", "96", "-h", "72", "-tt", "8"])
        self.render(scene, self.path("f{frame}.png"), ["-w", "96", "-h", "72", "-tt", "8"])
        subprocess.run(["ffmpeg", "-v", "error", "-i", self.path("spin.mp4"), "-vf",
                        "select=eq(n\\,2)", "-frames:v", "1", self.path("decoded.png")], check=True)
        to_frame2 = psnr(self.path("decoded.png"), self.path("f0002.png"))
        to_frame0 = psnr(self.path("decoded.png"), self.path("f0000.png"))
        self.assertGreater(to_frame2, 30)
        self.assertGreater(to_frame2, to_frame0 + 8, (to_frame2, to_frame0))

    # ---- Options -----------------------------------------------------------

    def test_option_mistakes(self):
        cases = [
            (["-od", "0.5"], "--occlusion-distance needs --ambient-occlusion"),
            (["-ao", "-od", "0"], "--occlusion-distance needs a number above 0, not '0'"),
            (["-ao", "-od", "far"], "--occlusion-distance needs a number above 0, not 'far'"),
            (["--samples", "8"], "--samples needs --ambient-occlusion or --shadows"),
            (["-ao", "--samples", "0"], "--samples needs a whole number from 1 to 65536, not '0'"),
            (["-sh", "--bounces", "17"], "--bounces needs a whole number from 0 to 16, not '17'"),
            (["--bounces", "2"], "--bounces needs --ambient-occlusion or --shadows"),
            (["-ao", "--light-size", "91"],
             "--light-size needs a number of degrees from 0 to 90, not '91'"),
            (["-ao", "-ls", "soft"], "--light-size needs a number of degrees from 0 to 90, not 'soft'"),
            (["--light-size", "2"], "--light-size needs --ambient-occlusion or --shadows"),
            (["-ao", "--exposure", "30"], "--exposure needs a number from -20 to 20, not '30'"),
            (["-ev", "1"], "--exposure needs --ambient-occlusion or --shadows"),
            (["-ao", "--ground", "grass"],
             "--ground needs a colour (R,G,B in 0..1 or #rrggbb) or 'shadows', not 'grass'"),
            (["--ground", "shadows"], "--ground needs --ambient-occlusion or --shadows"),
            (["--sky"], "--sky needs --ambient-occlusion or --shadows"),
            (["-ao", "--sky", "-bg", "#ffffff"],
             "--sky takes the place of the background: it cannot go with --background"),
            (["-sh", "-sk", "--transparent"],
             "--sky takes the place of the background: it cannot go with --transparent"),
        ]
        videos = [
            ("v.mp4", [], "a video (.mp4, .webm, .gif) needs --turntable, not '%s' alone"),
            ("v.gif", ["-tt", "4", "--transparent"],
             "--transparent needs an image format with alpha (a name ending in .png, .tif or "
             ".tiff), not '%s'"),
            ("v.webm", ["-tt", "4", "-w", "99"],
             "an .mp4 or .webm video needs an even width and height, not 99 x 480"),
        ]
        cases = [("never.png", args, message) for args, message in cases] + videos
        for name, args, message in cases:
            with self.subTest(args=args):
                image = self.path(name)
                if "%s" in message:
                    message = message % image
                result = run(["-f", self.floor, "-os", image] + args, self.display)
                self.assertEqual(1, result.returncode)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(image))


if __name__ == "__main__":
    test_program.PROGRAM = os.path.abspath(sys.argv.pop(1))
    DATA = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
