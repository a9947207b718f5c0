"""The off-screen image's opt-in looks: antialiasing, background colour,
transparency, headlight, turntables and their frame ranges, tiled posters,
JPEG and TIFF by name; each the same with and without an X display. Needs an
X display (ctest runs under Xvfb).

Usage: test_picture_options.py /path/to/tessvane [unittest arguments]
"""

import math
import os
import re
import subprocess
import sys
import unittest

import test_program
from scene_folder import SceneFolderTest
from test_offscreen import CAMERA_ON_CUBE, RED_CUBE, run

# Flat colours (no lighting) with straight and slanted edges: the plain image
# has four colours, so antialiasing shows in the count. The scene fills the
# middle of the image and leaves the corners empty.
SHAPES = test_program.TWO_CUBES[:-2] + """\
  Separator { Translation { translation 2.3 0 0 } RotationXYZ { axis Z angle 0.4 }
              BaseColor { rgb 0 0.5 1 } Cone {} }
}
"""

# A scene that looks different from every side: turning it changes the image.
TURNING = """#Inventor V2.1 ascii
Separator {
  PerspectiveCamera { position 0 1 8 orientation 1 0 0 -0.12 }
  DirectionalLight { direction 0 -0.5 -1 }
  Material { diffuseColor 0.9 0.5 0.1 }
  Cube { width 3 height 1 depth 0.5 }
  Translation { translation 1.5 0.8 0 }
  Material { diffuseColor 0.2 0.5 0.9 }
  Sphere { radius 0.5 }
}
"""


# A static recursion: a binary tree of 64 cubes in two materials, turned at
# every level.
TREE = """#Inventor V2.1 ascii
Separator {
  PerspectiveCamera { position 0 0.5 7 }
  DirectionalLight { direction -0.3 -0.6 -0.7 }
  RecursionCalculator { expression "d=6" }
  DEF Node Separator {
    RecursionSwitch {
      expression "d>0"
      Cube { width 1.6 height 0.8 }
      Group {
        RecursionCalculator { expression "d=d-1" }
        Scale { scaleFactor 0.62 0.62 0.62 }
        RotationXYZ { axis Z angle 1.1 }
        Separator { Translation { translation -1.4 0.3 0 } RecursionSeparator { USE Node } }
        Separator { Translation { translation 1.4 0 0.5 } Material { diffuseColor 0.9 0.4 0.1 }
                    RecursionSeparator { USE Node } }
      }
    }
  }
}
"""


# A bar along x, its +x end red and its -x end blue, drawn unlit: which end
# is nearer shows which way the camera turned. The same bar along y for the
# elevation.
def bar(axis):
    size = {"x": "width 6 height 1 depth 1", "y": "width 1 height 6 depth 1"}[axis]
    end = {"x": "%g 0 0", "y": "0 %g 0"}[axis]
    return ("#Inventor V2.1 ascii\nSeparator {\n  LightModel { model BASE_COLOR }\n"
            "  BaseColor { rgb 1 1 1 } Cube { %s }\n"
            "  Separator { Translation { translation %s } BaseColor { rgb 1 0 0 } Cube {} }\n"
            "  Separator { Translation { translation %s } BaseColor { rgb 0 0 1 } Cube {} }\n}\n"
            % (size, end % 3.5, end % -3.5))


def extent(image, colour=None):
    """The box (left, top, width, height) of the pixels that are not black, or
    of those of `colour`."""
    found = [(x, y) for y, row in enumerate(image) for x, p in enumerate(row)
             if (p != (0, 0, 0) if colour is None else p == colour)]
    xs, ys = [x for x, _ in found], [y for _, y in found]
    return (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1) if found else None


def area(image, colour):
    return sum(1 for row in image for p in row if p == colour)


def pixels(path, channels="rgb"):
    """The image as rows (top first) of tuples of `channels` bytes."""
    data = subprocess.run(["/usr/bin/convert", path, "-depth", "8", channels + ":-"],
                          capture_output=True, check=True).stdout
    width, height = map(int, test_program.identify(path).split()[1].split("x"))
    n = len(channels)
    return [[tuple(data[n * (y * width + x):n * (y * width + x) + n]) for x in range(width)]
            for y in range(height)]


def corners(image):
    return [image[0][0], image[0][-1], image[-1][0], image[-1][-1]]


def differing(first, second):
    result = subprocess.run(["/usr/bin/compare", "-metric", "AE", first, second, "null:"],
                            capture_output=True, text=True)
    return result.stderr.strip()


def psnr(image, reference):
    result = subprocess.run(["/usr/bin/compare", "-metric", "PSNR", image, reference, "null:"],
                            capture_output=True, text=True)
    return float(result.stderr.split()[0])


class PictureTest(SceneFolderTest):
    def setUp(self):
        super().setUp()
        self.display = os.environ.get("DISPLAY")
        self.assertTrue(self.display, "the tests need an X display")
        self.shapes = self.file("shapes.iv", SHAPES)

    def render(self, scene, image, args=(), display=""):
        """Renders (display "": the test's own, None: no X display)."""
        result = run(["-f", scene, "-os", image] + list(args),
                     self.display if display == "" else display)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual("", result.stderr)
        return result

    # ---- Antialiasing ----------------------------------------------------

    def test_antialiasing_approaches_a_box_filtered_large_render(self):
        self.render(self.shapes, self.path("plain.png"), ["-w", "160", "-h", "120"])
        self.render(self.shapes, self.path("aa.png"), ["-w", "160", "-h", "120", "-aa", "4"])
        self.render(self.shapes, self.path("large.png"), ["-w", "640", "-h", "480"])
        reference = self.path("reference.png")
        subprocess.run(["/usr/bin/convert", self.path("large.png"), "-scale", "25%", reference],
                       check=True)
        plain, antialiased = psnr(self.path("plain.png"), reference), psnr(self.path("aa.png"),
                                                                           reference)
        self.assertGreater(antialiased, plain + 10, (plain, antialiased))

        def colours(name):
            return len({p for row in pixels(self.path(name)) for p in row})
        self.assertLessEqual(colours("plain.png"), 8)
        self.assertGreater(colours("aa.png"), 4 * colours("plain.png"))

    def test_antialiasing_in_tiles_has_no_seams(self):
        # 4 x 4 samples of 160 x 120 pixels: one 640 x 480 render, or tiles of
        # 100 and of 36 rendered pixels (25 and 9 image pixels). The crop of a
        # tile moves a vertex by a rounding error at most, which may turn a
        # sample on an edge: a few pixels may differ, never a tile border.
        self.render(self.shapes, self.path("whole.png"), ["-w", "160", "-h", "120", "-aa", "4"])
        for tile in ("100", "36"):
            with self.subTest(tile=tile):
                image = self.path("tiled%s.png" % tile)
                self.render(self.shapes, image,
                            ["-w", "160", "-h", "120", "-aa", "4", "--tile-size", tile])
                self.assertLessEqual(int(differing(self.path("whole.png"), image)), 4)

    # ---- Background and transparency -------------------------------------

    def test_background_colour(self):
        cases = [("0.2,0.4,0.6", (51, 102, 153)), ("1, 0.5, 0", (255, 128, 0)),
                 ("#336699", (51, 102, 153)), ("#FFfF00", (255, 255, 0)), ("0,0,0", (0, 0, 0))]
        for colour, expected in cases:
            for antialias in ("1", "3"):
                with self.subTest(colour=colour, antialias=antialias):
                    image = self.path("bg.png")
                    self.render(self.shapes, image,
                                ["-w", "80", "-h", "60", "--background", colour, "-aa", antialias])
                    shown = pixels(image)
                    self.assertEqual([expected] * 4, corners(shown))
                    self.assertEqual((255, 0, 0), shown[18][40])  # the upper cube

    def test_transparent_background(self):
        for name in ("t.png", "t.tif", "t.TIFF"):
            for antialias in ("1", "4"):
                with self.subTest(image=name, antialias=antialias):
                    image = self.path(name)
                    self.render(self.shapes, image, ["-w", "80", "-h", "60", "--transparent",
                                                     "-bg", "0,0,1", "-aa", antialias])
                    shown = pixels(image, "rgba")
                    self.assertEqual([(0, 0, 255, 0)] * 4, corners(shown))
                    self.assertEqual((255, 0, 0, 255), shown[18][40])
                    self.assertEqual((0, 255, 0, 255), shown[42][40])
                    alphas = {p[3] for row in shown for p in row}
                    if antialias == "1":
                        self.assertEqual({0, 255}, alphas)
                    else:  # edge pixels partly covered, their colour not darkened
                        self.assertGreater(len(alphas), 8)
                        edge = [p for row in shown for p in row if 0 < p[3] < 255]
                        self.assertTrue(all(max(p[:3]) >= 254 for p in edge if p[2] != 255))

    # ---- Headlight -------------------------------------------------------

    def test_headlight_for_scene_with_camera(self):
        cases = {"camera first": CAMERA_ON_CUBE,
                 "camera in the switch child chosen": "Switch { whichChild 0 %s }" % CAMERA_ON_CUBE}
        for what, camera in cases.items():
            with self.subTest(scene=what):
                scene = self.file("unlit.iv", RED_CUBE % camera)
                # Unlit, the picture says so (and what mends it); with the headlight not
                dark_run = run(["-f", scene, "-os", self.path("dark.png"), "-w", "80", "-h", "60"],
                               self.display)
                self.assertEqual(0, dark_run.returncode, dark_run.stderr)
                self.assertRegex(dark_run.stderr, r"^\S+unlit.iv:\d+: warning: the scene has a "
                                 r"PerspectiveCamera and no light of its own, .* or render with "
                                 r"--headlight\n$")
                self.render(scene, self.path("lit.png"), ["-w", "80", "-h", "60", "--headlight"])
                dark, lit = pixels(self.path("dark.png")), pixels(self.path("lit.png"))
                self.assertLess(max(dark[30][40]), 40, dark[30][40])
                self.assertGreater(lit[30][40][0], 200, lit[30][40])
                self.assertLess(max(lit[30][40][1:]), 40, lit[30][40])

    # ---- The camera from the command line -----------------------------------

    def test_azimuth_and_elevation_turn_the_camera_about_the_model(self):
        red, blue = (255, 0, 0), (0, 0, 255)
        along_x, along_y = self.file("x.iv", bar("x")), self.file("y.iv", bar("y"))
        # degrees, which end comes nearer (and so looks larger)
        cases = [(along_x, ["--azimuth", "60"], red), (along_x, ["--azimuth", "-60"], blue),
                 (along_y, ["--elevation", "60"], red), (along_y, ["--elevation", "-60"], blue)]
        for scene, args, nearer in cases:
            with self.subTest(args=args):
                self.render(scene, self.path("turned.png"), ["-w", "160", "-h", "120"] + args)
                image = pixels(self.path("turned.png"))
                farther = blue if nearer == red else red
                self.assertGreater(area(image, nearer), 1.5 * area(image, farther))
        # A quarter turn shows the bar end on: its projection is as wide as high
        self.render(along_x, self.path("head_on.png"), ["-w", "160", "-h", "120"])
        self.render(along_x, self.path("end_on.png"), ["-w", "160", "-h", "120", "-az", "90"])
        _, _, width, height = extent(pixels(self.path("head_on.png")))
        self.assertGreater(width, 3 * height)
        _, _, width, height = extent(pixels(self.path("end_on.png")))
        self.assertLessEqual(abs(width - height), 2, (width, height))
        self.assertEqual(None, extent(pixels(self.path("end_on.png")), (255, 255, 255)))

    def test_a_tall_model_is_whole_with_a_margin_in_a_wide_picture(self):
        tall = self.file("tall.iv", bar("y"))
        # The standard view's own fit, which stays the default, fills the
        # picture's height with the sphere about the box: the ends are cut.
        self.render(tall, self.path("cut.png"))
        _, top, _, height = extent(pixels(self.path("cut.png")))
        self.assertEqual((0, 480), (top, height))
        for args in ([], ["-az", "30", "-el", "20"]):
            with self.subTest(args=args):
                self.render(tall, self.path("whole.png"), ["--margin", "0.05"] + args)
                left, top, width, height = extent(pixels(self.path("whole.png")))
                free = [left, top, 640 - left - width, 480 - top - height]
                self.assertGreaterEqual(min(free), 23, free)  # 5% of 480, less rounding
                self.assertLessEqual(min(free[1], free[3]), 25, free)  # and not smaller

    def test_zoom_magnifies_about_the_line_of_sight(self):
        sizes = {}
        for zoom in ("1", "0.5", "0.25"):
            self.render(self.shapes, self.path("z.png"), ["-w", "160", "-h", "120", "-zm", zoom])
            left, top, width, height = extent(pixels(self.path("z.png")))
            sizes[zoom] = (height, top + height / 2, left + width / 2)
        # Everything moves towards the middle of the picture, where the line
        # of sight meets it, by the zoom
        for zoom in ("0.5", "0.25"):
            f = float(zoom)
            self.assertAlmostEqual(sizes["1"][0] * f, sizes[zoom][0], delta=2)
            self.assertAlmostEqual(60 + (sizes["1"][1] - 60) * f, sizes[zoom][1], delta=2)
            self.assertAlmostEqual(80 + (sizes["1"][2] - 80) * f, sizes[zoom][2], delta=2)

    def test_a_scene_camera_turned_keeps_the_model_between_its_planes(self):
        # Its planes hold the bar head on only: turned, they are widened
        scene = self.file("planes.iv", bar("x").replace(
            "Separator {\n", "Separator {\n  PerspectiveCamera { position 0 0 8 nearDistance 6 "
            "farDistance 10 }\n", 1))
        self.render(scene, self.path("turned.png"), ["-w", "160", "-h", "120", "-az", "80"])
        image = pixels(self.path("turned.png"))
        self.assertGreater(area(image, (255, 0, 0)), 50)
        self.assertGreater(area(image, (0, 0, 255)), 20)

    # ---- Turntables -------------------------------------------------------

    def test_turntable_frames(self):
        scene = self.file("turning.iv", TURNING)
        pattern = self.path("spin_{frame}.png")
        result = self.render(scene, pattern, ["-w", "96", "-h", "72", "--turntable", "8"])
        names = ["spin_%04d.png" % i for i in range(8)]
        self.assertEqual(sorted(names + ["shapes.iv", "turning.iv"]), sorted(os.listdir(self.dir)))
        lines = result.stdout.splitlines()
        self.assertEqual("rendering 96 x 72...", lines[0])
        self.assertEqual(["frame %d of 8: saving to <%s>..." % (i, self.path(n))
                          for i, n in enumerate(names)], lines[1:9])
        self.assertRegex(lines[9], r"^done in \d+\.\d s$")
        self.assertEqual("exiting...", lines[10])
        for first, second in zip(names, names[1:]):
            self.assertNotEqual("0", differing(self.path(first), self.path(second)))
        self.render(scene, self.path("plain.png"), ["-w", "96", "-h", "72"])
        self.assertEqual("0", differing(self.path("plain.png"), self.path(names[0])))
        # Half a turn shows the scene from behind: the sphere on the other side.
        self.assertNotEqual("0", differing(self.path(names[0]), self.path(names[4])))

        # A range of frames, as a job of an array would render it.
        os.mkdir(self.path("part"))
        self.render(scene, self.path("part/spin_{frame}.png"),
                    ["-w", "96", "-h", "72", "--turntable", "8", "--frames", "2:3"])
        self.assertEqual(["spin_0002.png", "spin_0003.png"],
                         sorted(os.listdir(self.path("part"))))
        for name in ("spin_0002.png", "spin_0003.png"):
            self.assertEqual("0", differing(self.path(name), self.path("part/" + name)))

    # ---- Tiles and posters -----------------------------------------------

    def test_tiles_meet_without_seams(self):
        self.render(self.shapes, self.path("whole.png"), ["-w", "320", "-h", "240"])
        for tile in ("100", "64", "37"):
            with self.subTest(tile=tile):
                image = self.path("tiled.png")
                result = self.render(self.shapes, image,
                                     ["-w", "320", "-h", "240", "--tile-size", tile])
                self.assertRegex(result.stdout.splitlines()[-2], r"^done in \d+\.\d s$")
                self.assertEqual("0", differing(self.path("whole.png"), image))

    def test_static_recursion_drawn_again_from_its_expansion(self):
        # A static recursive scene rendered many times (frames, tiles) is
        # drawn from its expansion after the first render, its cubes in
        # batches: every frame and tile must be the one a single render gives.
        scene = self.file("tree.iv", TREE)
        for display in ("", None):
            with self.subTest(display=display):
                self.render(scene, self.path("spin_{frame}.png"),
                            ["-w", "96", "-h", "72", "--turntable", "30"], display)
                for frame in (0, 1, 17, 29):
                    alone = self.path("alone_{frame}.png")
                    self.render(scene, alone, ["-w", "96", "-h", "72", "--turntable", "30",
                                               "--frames", "%d:%d" % (frame, frame)], display)
                    name = "%04d.png" % frame
                    self.assertEqual("0", differing(self.path("spin_" + name),
                                                    self.path("alone_" + name)))
                self.render(scene, self.path("whole.png"), ["-w", "200", "-h", "150"], display)
                self.render(scene, self.path("tiled.png"),
                            ["-w", "200", "-h", "150", "--tile-size", "25"], display)
                self.assertEqual("0", differing(self.path("whole.png"), self.path("tiled.png")))

    def test_poster_wider_than_the_renderer(self):
        # ImageMagick's policy refuses images this wide, so the SGI RGB file
        # is read directly: a 512-byte header, then the red, green and blue
        # planes, rows bottom to top.
        image = self.path("poster.rgb")
        result = self.render(self.shapes, image, ["-w", "20000", "-h", "600"], display=None)
        self.assertRegex(result.stdout.splitlines()[-2], r"^done in \d+\.\d s$")
        with open(image, "rb") as f:
            data = f.read()
        width, height, channels = (int.from_bytes(data[i:i + 2], "big") for i in (6, 8, 10))
        self.assertEqual((20000, 600, 3), (width, height, channels))
        plane = width * height

        def column(x):
            return {tuple(data[512 + c * plane + y * width + x] for c in range(3))
                    for y in range(height)}
        # The middle column crosses both cubes; the ends stay empty.
        self.assertTrue({(255, 0, 0), (0, 255, 0), (0, 0, 0)} <= column(10000), column(10000))
        self.assertEqual({(0, 0, 0)}, column(0) | column(19999))

    # ---- Formats ---------------------------------------------------------

    def test_image_formats_by_name(self):
        reference = self.path("reference.png")
        self.render(self.shapes, reference, ["-w", "120", "-h", "90"])
        cases = [("x.jpg", "JPEG"), ("x.JPEG", "JPEG"), ("x.tif", "TIFF"), ("x.tiff", "TIFF"),
                 ("x.jpg.rgb", "SGI"), ("xjpg", "SGI")]
        for name, written in cases:
            with self.subTest(name=name):
                image = self.path(name)
                self.render(self.shapes, image, ["-w", "120", "-h", "90"])
                self.assertEqual("%s 120x90" % written, test_program.identify(image))
                if written == "JPEG":  # lossy: close, not equal
                    self.assertGreater(psnr(("" if name.endswith("jpg") else "jpeg:") + image,
                                            reference), 30)
                else:
                    fmt = "sgi:" if written == "SGI" else ""
                    self.assertEqual("0", differing(fmt + image, reference))

    # ---- Wrong values ----------------------------------------------------

    def test_wrong_option_values(self):
        cases = [
            (["-aa", "0"], "--antialias needs a whole number from 1 to 8, not '0'"),
            (["--antialias", "9"], "--antialias needs a whole number from 1 to 8, not '9'"),
            (["-aa", "2x"], "--antialias needs a whole number from 1 to 8, not '2x'"),
            (["-bg", "1,2,3"], "--background needs R,G,B with each from 0 to 1, or #rrggbb, "
                               "not '1,2,3'"),
            (["-bg", "#12345"], "--background needs R,G,B with each from 0 to 1, or #rrggbb, "
                                "not '#12345'"),
            (["-bg", "red"], "--background needs R,G,B with each from 0 to 1, or #rrggbb, "
                             "not 'red'"),
            (["-tt", "0"], "--turntable needs a whole number from 1 to 9999, not '0'"),
            (["-tt", "8"], "--turntable needs {frame} in the image name, not '%s'"),
            (["-fr", "1:2"], "--frames needs --turntable"),
            (["--margin", "0.5"], "--margin needs a number from 0 to 0.45, not '0.5'"),
            (["-el", "91"], "--elevation needs a number from -90 to 90, not '91'"),
            (["-az", "east"], "--azimuth needs a number from -360 to 360, not 'east'"),
            (["--zoom", "0"], "--zoom needs a number above 0, not '0'"),
            (["--seed", "-1"], "--seed needs a whole number from 0 to 2147483647, not '-1'"),
            (["--max-depth", "2.5"], "--max-depth needs a whole number from 0 to 1000000, not "
                                     "'2.5'"),
        ]
        image = self.path("x.png")
        for args, message in cases:
            with self.subTest(args=args):
                result = run(["-f", self.shapes, "-os", image] + args, self.display)
                self.assertEqual(1, result.returncode)
                self.assertEqual("", result.stdout)
                self.assertEqual("tessvane: %s\n" % (message.replace("%s", image)),
                                 result.stderr)
                self.assertFalse(os.path.exists(image))
        frames = "--frames needs A:B with 0 <= A <= B < 8 (the turntable's frames), not '%s'"
        transparent = ("--transparent needs an image format with alpha (a name ending in .png, "
                       ".tif or .tiff), not '%s'")
        cases = [("f_{frame}.png", ["-tt", "8", "-fr", wrong], frames % wrong)
                 for wrong in ("3:2", "0:8", "-1:2", "2", "2:3x")]
        cases += [(name, ["--transparent"], transparent % self.path(name))
                  for name in ("x.rgb", "x.jpg", "x")]
        for name, args, message in cases:
            with self.subTest(args=args, name=name):
                result = run(["-f", self.shapes, "-os", self.path(name)] + args, self.display)
                self.assertEqual(1, result.returncode)
                self.assertEqual("tessvane: %s\n" % message, result.stderr)
                self.assertEqual([os.path.basename(self.shapes)], os.listdir(self.dir))

    # ---- With and without a display ----------------------------------------

    def test_same_pixels_without_display(self):
        turning = self.file("turning.iv", TURNING)
        cases = [
            (self.shapes, "x.png", ["-aa", "3"]),
            (self.shapes, "x.png", ["-bg", "#336699", "-aa", "2"]),
            (self.shapes, "x.png", ["--transparent", "-aa", "2"]),
            (self.shapes, "x.tif", ["--transparent"]),
            (self.shapes, "x.tif", []),
            (turning, "x.png", ["--headlight"]),
            (turning, "x_{frame}.png", ["-tt", "5", "-fr", "3:3"]),
            (turning, "x.png", ["-aa", "2", "--tile-size", "50"]),
        ]
        for scene, name, args in cases:
            with self.subTest(args=args, name=name):
                written = name.replace("{frame}", "0003")
                self.render(scene, self.path("shown_" + name), ["-w", "96", "-h", "72"] + args)
                self.render(scene, self.path("headless_" + name),
                            ["-w", "96", "-h", "72"] + args, display=None)
                self.assertEqual("0", differing(self.path("shown_" + written),
                                                self.path("headless_" + written)))
                if "--transparent" in args:
                    self.assertEqual(pixels(self.path("shown_" + written), "rgba"),
                                     pixels(self.path("headless_" + written), "rgba"))


if __name__ == "__main__":
    test_program.PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
