"""The tessvane program run as a process: usage text, off-screen rendering
into SGI RGB images, and the ways start-up can fail. Needs an X display
(ctest runs under Xvfb).

Usage: test_program.py /path/to/tessvane [unittest arguments]
"""

import ctypes
import os
import pty
import re
import select
import subprocess
import sys
import time
import unittest

from scene_folder import SceneFolderTest

PROGRAM = None  # set from the command line

USAGE = ("Usage: Tessvane -f[ile] <input> -p[rint] -nv[noviewall]\n"
         "                -os[offscreen] <file.rgb> -cam <cam.iv>\n "
         "                -w[idth] <value> -h[eight] <value>")

# A red cube above a green one, in front of the scene's own camera, drawn in
# their base colours (no lighting), on the black background.
TWO_CUBES = """#Inventor V2.1 ascii
Separator {
  PerspectiveCamera { position 0 0 10 }
  LightModel { model BASE_COLOR }
  Separator { Translation { translation 0 2 0 } BaseColor { rgb 1 0 0 } Cube {} }
  Separator { Translation { translation 0 -2 0 } BaseColor { rgb 0 1 0 } Cube {} }
}
"""

RED, GREEN, BLACK = (255, 0, 0), (0, 255, 0), (0, 0, 0)


# Four ways down at each of twelve levels: 22,369,621 cubes, several seconds
# to check
WIDE = """#Inventor V2.1 ascii
Separator {
  RecursionCalculator { expression "d=0" }
  DEF Node Separator {
    RecursionCalculator { expression "d=d+1" }
    Cube {}
    Scale { scaleFactor 0.5 0.5 0.5 }
    RecursionSwitch { expression "d<13" Group {} Group {
      Separator { Translation { translation 2 0 0 } RecursionSeparator { USE Node } }
      Separator { Translation { translation -2 0 0 } RecursionSeparator { USE Node } }
      Separator { Translation { translation 0 2 0 } RecursionSeparator { USE Node } }
      Separator { Translation { translation 0 -2 0 } RecursionSeparator { USE Node } } } }
  }
}
"""


def lines_while_running(args, stderr_on_terminal, wanted, seconds=60):
    """Runs the program with standard error on a pseudo-terminal or a pipe and
    gives the lines it writes there, each with the seconds since the start,
    until `wanted` lines came or `seconds` passed; then ends it."""
    if stderr_on_terminal:
        reading, writing = pty.openpty()
    else:
        reading, writing = os.pipe()
    start = time.monotonic()
    process = subprocess.Popen([PROGRAM] + args, stdout=subprocess.DEVNULL, stderr=writing)
    os.close(writing)
    lines, text = [], b""
    try:
        while len(lines) < wanted and time.monotonic() - start < seconds:
            ready, _, _ = select.select([reading], [], [], 0.1)
            if not ready:
                continue
            try:
                data = os.read(reading, 4096)
            except OSError:  # the terminal's other end closed
                break
            if not data:
                break
            text += data
            while b"\n" in text:
                line, text = text.split(b"\n", 1)
                lines.append((time.monotonic() - start, line.decode().rstrip("\r")))
    finally:
        process.kill()
        process.wait()
        os.close(reading)
    return lines


def run(args, timeout=30):
    return subprocess.run([PROGRAM] + args, capture_output=True, text=True, timeout=timeout)


def identify(path):
    return subprocess.run(["/usr/bin/identify", "-format", "%m %wx%h", path],
                          capture_output=True, text=True, check=True).stdout


def read_pixels(path, image_format="sgi"):
    """The image as rows (top first) of (r, g, b) tuples, via a binary PPM."""
    ppm = subprocess.run(["/usr/bin/convert", image_format + ":" + path, "-depth", "8", "ppm:-"],
                         capture_output=True, check=True).stdout
    magic, size, maxval, data = ppm.split(b"\n", 3)
    assert magic == b"P6" and maxval == b"255"
    width, height = map(int, size.split())
    return [[tuple(data[3 * (y * width + x):3 * (y * width + x) + 3]) for x in range(width)]
            for y in range(height)]


class ProgramTest(SceneFolderTest):
    def setUp(self):
        super().setUp()
        self.scene = self.file("two_cubes.iv", TWO_CUBES)
        self.image = self.path("out.rgb")

    def assertShowsTwoCubes(self, pixels):
        """Red only in the upper half, green only in the lower, black corners:
        the scene is drawn, and the rows are stored bottom to top."""
        half = len(pixels) // 2
        top = {p for row in pixels[:half] for p in row}
        bottom = {p for row in pixels[half:] for p in row}
        self.assertIn(RED, top)
        self.assertNotIn(GREEN, top)
        self.assertIn(GREEN, bottom)
        self.assertNotIn(RED, bottom)
        for corner in (pixels[0][0], pixels[0][-1], pixels[-1][0], pixels[-1][-1]):
            self.assertEqual(BLACK, corner)

    def test_usage_without_scene_file(self):
        cases = [
            ([], ""),
            (["-p"], ""),
            (["-p", "-nv", "-w", "10"], ""),
            (["-f"], "missing option parameter\n"),
            # The parser stops at the unknown option, before it reaches -f
            (["-display", ":0", "-f", "x.iv"], "unknown option '-display'\n"),
            # A mistaken option anywhere stops the program before anything is
            # rendered, also after a complete -f and -os
            (["-f", "{scene}", "-os", "{image}", "--antialais", "4"],
             "unknown option '--antialais'\n"),
            (["-f", "{scene}", "-os", "{image}", "-w", "10", "-w", "20"],
             "option '-w' specified twice\n"),
            (["-f", "{scene}", "-os", "{image}", "-w"], "missing option parameter\n"),
            (["-f", "{scene}", "-os"], "missing option parameter\n"),
            (["-f", "{scene}", "--check", "--bogus"], "unknown option '--bogus'\n"),
        ]
        for args, errors in cases:
            with self.subTest(args=args):
                args = [a.format(scene=self.scene, image=self.image) for a in args]
                result = run(args)
                self.assertEqual(USAGE, result.stdout)
                self.assertEqual(errors, result.stderr)
                self.assertEqual(255, result.returncode)
                self.assertFalse(os.path.exists(self.image))

    def test_offscreen_default_size(self):
        result = run(["-f", self.scene, "-os", self.image])
        self.assertEqual("rendering 640 x 480...\n"
                         "saving to <%s>...\n"
                         "exiting...\n" % self.image, result.stdout)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual("SGI 640x480", identify(self.image))
        pixels = read_pixels(self.image)
        self.assertShowsTwoCubes(pixels)
        self.assertEqual(BLACK, pixels[240][320])  # between the cubes

    def test_offscreen_requested_size(self):
        cases = [
            (["-w", "200", "-h", "100"], 200, 100),
            (["--width", "200"], 200, 480),
            (["--height", "90"], 640, 90),
            (["-p", "-nv", "-cam", "none.iv", "-w", "64", "-h", "48"], 64, 48),
        ]
        for args, width, height in cases:
            with self.subTest(args=args):
                result = run(["-f", self.scene, "-os", self.image] + args)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertEqual("rendering %d x %d...\n" % (width, height),
                                 result.stdout.splitlines(True)[0])
                self.assertEqual("SGI %dx%d" % (width, height), identify(self.image))
                self.assertShowsTwoCubes(read_pixels(self.image))

    def test_scene_as_the_argument(self):
        # The scene may stand alone on the command line, before or after the options
        for args in ([self.scene, "-os", self.image], ["-os", self.image, self.scene]):
            with self.subTest(args=args):
                result = run(args)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertShowsTwoCubes(read_pixels(self.image))
                os.remove(self.image)
        # Two scenes are a mistake, whichever way they are given
        other = self.file("other.iv", TWO_CUBES)
        for args, which in (([self.scene, other, "-os", self.image], "several"),
                            ([self.scene, "-f", other, "-os", self.image], "both")):
            with self.subTest(args=args):
                result = run(args)
                self.assertEqual(255, result.returncode)
                self.assertEqual(USAGE, result.stdout)
                self.assertEqual("tessvane: give one scene file, as the argument or with --file, "
                                 "not %s\n" % which, result.stderr)
                self.assertFalse(os.path.exists(self.image))

    def test_unknown_image_name_is_sgi_rgb_with_a_warning(self):
        image = self.path("out.webp")
        result = run(["-f", self.scene, "-os", image, "-w", "32", "-h", "24"])
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual("tessvane: warning: '%s': .webp names no image format, so the image is "
                         "written as SGI RGB; the image formats are .png (PNG), .jpg or .jpeg "
                         "(JPEG), .tif or .tiff (TIFF) or .rgb or .sgi (SGI RGB)\n" % image,
                         result.stderr)
        self.assertEqual("SGI 32x24", identify(image))
        # The format's own names, and names without an extension, say nothing
        for name in ("out.rgb", "out.SGI", "out"):
            result = run(["-f", self.scene, "-os", self.path(name), "-w", "8", "-h", "8"])
            self.assertEqual(("", 0), (result.stderr, result.returncode), name)

    def test_offscreen_bad_size(self):
        # Sizes out of range are refused by the renderer; text that is no whole
        # number ("7x" is not 7) by the option table, before anything is loaded
        size = "tessvane: cannot render an image of "
        cases = [(["-w", "0"], size), (["-w", "70000"], size), (["-h", "-5"], size),
                 (["-h", "40000"], size),
                 (["-w", "x"], "tessvane: --width needs a whole number, not 'x'\n"),
                 (["-w", "7x"], "tessvane: --width needs a whole number, not '7x'\n"),
                 (["-h", ""], "tessvane: --height needs a whole number, not ''\n")]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(["-f", self.scene, "-os", self.image] + args)
                self.assertEqual(1, result.returncode)
                self.assertEqual("", result.stdout)
                self.assertTrue(result.stderr.startswith(message), result.stderr)
                self.assertFalse(os.path.exists(self.image))

    def test_offscreen_unwritable_image(self):
        image = "/nonexistent/dir/x.rgb"
        result = run(["-f", self.scene, "-os", image])
        self.assertEqual(1, result.returncode)
        # The folder is found missing before the image is rendered
        self.assertEqual("rendering 640 x 480...\n", result.stdout)
        self.assertEqual("tessvane: cannot open image file '%s': No such file or directory\n"
                         % image, result.stderr)

    def test_scene_that_cannot_be_loaded(self):
        os.mkdir(os.path.join(self.dir, "directory.iv"))
        cases = {
            "missing": os.path.join(self.dir, "missing.iv"),
            "directory": os.path.join(self.dir, "directory.iv"),
            "empty": self.file("empty.iv", ""),
            "malformed": self.file("malformed.iv", "#Inventor V2.1 ascii\nSeparator { Cube { width"),
            "cycle": self.file("cycle.iv", "#Inventor V2.1 ascii\n"
                                           "DEF A Separator { Cube {} Separator { USE A } }\n"),
        }
        for what, scene in cases.items():
            for mode in (["-os", self.image], []):
                with self.subTest(scene=what, mode=mode):
                    result = run(["-f", scene] + mode)
                    self.assertEqual(1, result.returncode)
                    self.assertEqual("", result.stdout)
                    lines = result.stderr.splitlines(True)
                    # The loader's own report comes first
                    self.assertGreater(len(lines), 1)
                    self.assertEqual("tessvane: cannot load scene file '%s'\n" % scene, lines[-1])
                    self.assertFalse(os.path.exists(self.image))

    def test_unknown_type_names_load_no_shared_object(self):
        # A shared object named after an unknown type, on the library path and
        # in the current folder, marks its loading from its constructor.
        marker = os.path.join(self.dir, "loaded")
        source = self.file("Intruder.c", '#include <stdio.h>\n'
                           '__attribute__((constructor)) static void mark(void) {\n'
                           '    fclose(fopen("%s", "w"));\n}\n' % marker)
        library = os.path.join(self.dir, "Intruder.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", library, source], check=True)
        scene = self.file("intruder.iv", "#Inventor V2.1 ascii\nIntruder {}\n")
        result = subprocess.run([PROGRAM, "-f", scene, "-os", self.image], capture_output=True,
                                text=True, timeout=30, cwd=self.dir,
                                env=dict(os.environ, LD_LIBRARY_PATH=self.dir))
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertIn('Unknown class "Intruder"', result.stderr)
        self.assertFalse(os.path.exists(marker))
        ctypes.CDLL(library)  # the marker works
        self.assertTrue(os.path.exists(marker))


    def test_help_lists_every_option_and_version_names_the_program(self):
        result = run(["--help"])
        self.assertEqual(0, result.returncode)
        self.assertTrue(result.stdout.startswith(USAGE + "\n"), result.stdout)
        for names in ["--file, -f", "--offscreen, -os", "--width, -w", "--height, -h",
                      "--camera, -cam", "--noview, -nv", "--check, -c", "--print, -p",
                      "--help, -H", "--version, -V", "--antialias, -aa N",
                      "--background, -bg COLOUR", "--transparent, -tr", "--headlight, -hl",
                      "--turntable, -tt N", "--frames, -fr A:B"]:
            self.assertIn("\n  " + names, result.stdout)
        result = run(["-V"])
        self.assertEqual(0, result.returncode)
        self.assertRegex(result.stdout, r"^tessvane \d+\.\d+\.\d+\n$")

    def test_check_summarises_examples_and_fails_on_reports(self):
        examples = os.path.join(os.path.dirname(__file__), "..", "examples")
        for name in sorted(os.listdir(examples)):
            if not name.endswith(".iv"):
                continue
            scene = os.path.join(examples, name)
            with open(scene) as f:
                shapes = int(next(line for line in f if "Shapes drawn:" in line)
                             .split("Shapes drawn:")[1].split()[0])
            with self.subTest(scene=name):
                result = run(["--check", "-f", scene], timeout=60)
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertEqual("", result.stderr)
                self.assertRegex(result.stdout, r"^%s: %d shapes? drawn, recursion \d+ levels? "
                                 r"deep, \d+ recursion variables?, 0 reports\n$"
                                 % (re.escape(scene), shapes))
        bad = os.path.join(os.path.dirname(__file__), "bad_input")
        for scene, fragment in [("bound_missing.iv", "which no expression"),
                                ("missing.iv", "cannot load scene file"),
                                ("runaway.iv", "runaway recursion: the stack budget of")]:
            with self.subTest(scene=scene):
                result = run(["-c", "-f", os.path.join(bad, scene)], timeout=60)
                self.assertEqual(1, result.returncode)
                self.assertIn(fragment, result.stderr)
                self.assertRegex(result.stdout, r"[1-9]\d* reports?\n$")

    def test_long_work_shows_progress_once_a_second_on_a_terminal_only(self):
        scene = self.file("wide.iv", WIDE)
        check = ["--check", scene, "--max-shapes", "0"]
        lines = lines_while_running(check, True, 2)
        self.assertEqual(2, len(lines), lines)
        for _, line in lines:
            self.assertRegex(line, r"^tessvane: \d+ shapes so far, recursion \d+ levels? deep, "
                                   r"\d+ s$")
        self.assertGreater(lines[0][0], 1.8, lines)  # after about two seconds
        self.assertGreater(lines[1][0] - lines[0][0], 0.9, lines)  # at most once a second
        # Three seconds on a pipe say nothing
        self.assertEqual([], lines_while_running(check, False, 1, seconds=3))


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
