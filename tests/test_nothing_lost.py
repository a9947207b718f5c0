"""Nothing a user has is lost, nothing hangs, no mistake passes as success:
one row per case, with the command, the exit status, a fragment of what the
program says and the files left afterwards. Runs without a display.

Usage: test_nothing_lost.py /path/to/tessvane /path/to/tessvane-expand [unittest arguments]
"""

import os
import resource
import signal
import subprocess
import sys
import time
import unittest

from scene_folder import SceneFolderTest

VIEWER = EXPANDER = None  # set from the command line
# What the user had: every row must leave these as they were
USERS_FILES = ("old.png", "old.iv", "old.stl", "old.html")

HEADER = "#Inventor V2.1 ascii\n"
CUBE = HEADER + "Cube {}\n"
# Ten ways down at each of nine levels: a billion cubes unless stopped
FANOUT = (HEADER + 'RecursionCalculator { expression "d=9" }\n'
          "DEF Level Separator {\n"
          '  RecursionCalculator { expression "d=d-1" } Cube {}\n'
          '  RecursionSwitch { expression "d>0" Group {} Group {\n' +
          "    RecursionSeparator { Translation { translation 1 0 0 } USE Level }\n" * 10 +
          "} } }\n")
# A plain DEF/USE chain that doubles forty times: no recursion at all
DOUBLING = (HEADER + "DEF L0 Cube {}\n" +
            "".join("DEF L%d Group { USE L%d USE L%d }\n" % (i, i - 1, i - 1)
                    for i in range(1, 41)) + "USE L40\n")
# A cube placed at 0/0 and a finite one; a cube placed at 0/0 alone
NON_FINITE = (HEADER + 'RecursionCalculator { expression "z=0" }\n'
              'RecursionCalculator { expression "nan3=vec3f(z/z,0,0)" }\n'
              'Separator { RecursionTranslation { expression "nan3" } Cube {} }\n'
              "Cube {}\n")
ONLY_NON_FINITE = NON_FINITE[:-len("Cube {}\n")]
# The switch reads a misspelt variable, which stays 0: it never ends the
# recursion
MISSPELT = (HEADER + 'RecursionCalculator { expression "depth=5" }\n'
            "DEF Tree Separator {\n"
            '  RecursionCalculator { expression "depth=depth-1" } Cube {}\n'
            '  RecursionSwitch { expression "dpeth<1" Group {}\n'
            "    RecursionSeparator { Translation { translation 0 1 0 } USE Tree } } }\n")


# A scene with old Mac line ends (CR alone), one whose header line ends in LF
# but whose lines go on with CR alone (a comment there runs to the end of the
# file for the reader), one with a stray CR between words (a blank to the
# reader), one with Windows line ends (CR LF, read as they are),
# and text under a header line that says the binary format
CR_ONLY = HEADER.replace("\n", "\r") + "# a cube\rSeparator {\r  Cube {}\r}\r"
CR_LATER = HEADER + "\n# a cube\rSeparator {\r  Cube {}\r}\r"
CR_STRAY = HEADER + "Separator {\r  Cube {}\n}\n"
CRLF = CUBE.replace("\n", "\r\n")
BINARY_OVER_TEXT = "#Inventor V2.1 binary\n" + CUBE[len(HEADER):]
# A file in the binary format as the toolkit writes it
BINARY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "binary.iv")


def run(program, args, cwd, timeout=120, limit_file_size=None):
    def limit():
        if limit_file_size is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    return subprocess.run([program] + args, cwd=cwd, capture_output=True, text=True,
                          timeout=timeout, env=env, preexec_fn=limit)


class NothingLost(SceneFolderTest):
    def setUp(self):
        super().setUp()
        for name, text in (("cube.iv", CUBE), ("fanout.iv", FANOUT), ("doubling.iv", DOUBLING),
                           ("misspelt.iv", MISSPELT), ("non_finite.iv", NON_FINITE),
                           ("only_non_finite.iv", ONLY_NON_FINITE)):
            self.file(name, text)
        for name in USERS_FILES:
            self.file(name, "the user's " + name)
        for name, text in (("cr.iv", CR_ONLY), ("cr_later.iv", CR_LATER), ("crlf.iv", CRLF),
                           ("cr_stray.iv", CR_STRAY),
                           ("binary_over_text.iv", BINARY_OVER_TEXT)):
            with open(self.path(name), "w", newline="") as f:
                f.write(text)
        with open(BINARY, "rb") as f:
            binary = f.read()
        with open(self.path("cut.iv"), "wb") as f:
            f.write(binary[:len(binary) * 2 // 3])
        os.mkfifo(self.path("pipe.iv"))
        self.file("includes_pipe.iv", HEADER + 'File { name "pipe.iv" }\n')

    # program, arguments, exit status, what stderr says (a pattern), files left beside
    # the inputs (None: only the inputs), a limit on the size of files written
    CASES = [
        ("a write that fails keeps the old image", "tessvane", ["-f", "cube.iv", "-os", "old.png"], 1,
         "cannot write image file 'old.png': File too large", None, 1000),
        ("a write that fails keeps the old expansion", "tessvane-expand", ["cube.iv", "old.iv"], 1,
         "cannot write output file 'old.iv': File too large", None, 100),
        ("a write that fails keeps the old mesh", "tessvane-expand", ["fanout.iv", "old.stl"], 1,
         "File too large", None, 2000),
        ("a write that fails keeps the old page", "tessvane-expand", ["cube.iv", "old.html"], 1,
         "cannot write 'old.html': File too large", None, 100000),
        ("a folder that is not there: no page", "tessvane-expand", ["cube.iv", "gone/p.html"], 1,
         "^tessvane-expand: cannot write 'gone/p.html': No such file or directory\n$", None, None),
        ("coordinates that are no numbers only: no page", "tessvane-expand",
         ["only_non_finite.iv", "n.html"], 1,
         r"tessvane-expand: cannot write 'n.html': the scene draws nothing glTF holds; nothing "
         r"written\n$", None, None),
        ("a page's option for another format", "tessvane-expand",
         ["--turntable", "cube.iv", "x.glb"], 2,
         "--title, --background and --turntable are for a web page", None, None),
        ("a page's background that is no colour", "tessvane-expand",
         ["--background", "blue", "cube.iv", "x.html"], 2,
         "--background needs R,G,B with each from 0 to 1, or #rrggbb, not 'blue'", None, None),
        ("a pipe as the scene", "tessvane", ["-f", "pipe.iv", "-os", "x.png"], 1,
         "pipe.iv: this is no regular file; it cannot be read", None, None),
        ("a pipe as an included file", "tessvane-expand", ["includes_pipe.iv", "x.stl"], 1,
         "pipe.iv: this is no regular file; it cannot be read", None, None),
        ("a missing scene names itself and why", "tessvane", ["--check", "-f", "nothere.iv"], 1,
         "nothere.iv: cannot be read: No such file or directory", None, None),
        ("old Mac line ends (CR alone) are named", "tessvane", ["-f", "cr.iv", "-os", "x.png"], 1,
         r"cr.iv:1: the lines end in CR alone \(old Mac line ends\), which the reader does not "
         r"take for line ends, so it reads the file wrong; change them to LF", None, None),
        ("CR alone after an LF header line: named at its line", "tessvane",
         ["--check", "-f", "cr_later.iv"], 1, "cr_later.iv:3: the lines end in CR alone", None, None),
        ("a stray CR between words: drawn, with a warning", "tessvane",
         ["-f", "cr_stray.iv", "-os", "s.png", "-w", "16", "-h", "12"], 0,
         r"cr_stray.iv:2: warning: a line ends in CR alone, which the reader takes for a blank",
         ["s.png"], None),
        ("Windows line ends (CR LF) are read as they are", "tessvane", ["--check", "-f", "crlf.iv"], 0,
         "^$", None, None),
        ("a binary header over text", "tessvane", ["-f", "binary_over_text.iv", "-os", "x.png"], 1,
         r'binary_over_text.iv:1: the first line says the binary format, but the file goes on in '
         r'text; make the first line "#Inventor V2.1 ascii"', None, None),
        ("a truncated binary file", "tessvane", ["-f", "cut.iv", "-os", "x.png"], 1,
         r"cut.iv: this file in the binary format ends in the middle of a node: it was cut short "
         r"\(truncated\)", None, None),
        ("a truncated binary file: no mesh", "tessvane-expand", ["cut.iv", "x.stl"], 1,
         r"cut.iv: this file in the binary format ends in the middle of a node", None, None),
        ("a misspelt variable: picture written, status 1", "tessvane",
         ["-f", "misspelt.iv", "-os", "m.png", "-w", "16", "-h", "12"], 1,
         "misspelt.iv:6: runaway recursion", ["m.png"], None),
        ("a misspelt variable: no mesh", "tessvane-expand", ["misspelt.iv", "m.stl"], 1,
         "misspelt.iv:6: runaway recursion", None, None),
        ("too many shapes: picture written, status 1", "tessvane",
         ["-f", "fanout.iv", "-os", "f.png", "-w", "16", "-h", "12", "--max-shapes", "20000"], 1,
         r"fanout.iv:\d+: the traversal reached the limit of", ["f.png"], None),
        ("too many shapes: --check fails", "tessvane",
         ["--check", "-f", "fanout.iv", "--max-shapes", "20000"], 1,
         r"fanout.iv:\d+: the traversal reached the limit of", None, None),
        ("too many shapes: no mesh", "tessvane-expand", ["--max-shapes", "20000", "fanout.iv", "f.glb"], 1,
         r"fanout.iv:\d+: the traversal reached the limit of", None, None),
        ("a doubling chain without recursion", "tessvane",
         ["--check", "-f", "doubling.iv", "--max-shapes", "20000"], 1,
         "doubling.iv: the traversal reached the limit of 640000 nodes", None, None),
        ("a doubling chain rendered", "tessvane",
         ["-f", "doubling.iv", "-os", "d.png", "-w", "16", "-h", "12", "--max-shapes", "20000"],
         1, "doubling.iv: the traversal reached the limit of", ["d.png"], None),
        ("no limit, a finite scene", "tessvane", ["--check", "-f", "cube.iv", "--max-shapes", "0"], 0,
         "^$", None, None),
        ("coordinates that are no numbers: left out of the mesh, counted once", "tessvane-expand",
         ["non_finite.iv", "n.glb"], 0,
         r"^non_finite.iv:4: warning: 12 triangles whose coordinates are not finite numbers .* "
         r"were left out of 'n.glb' \(glTF\); the first is the shape at this line\n"
         r"tessvane-expand: 1 shape written to 'n.glb': 12 triangles, 0 line segments, 0 points\n$",
         ["n.glb"], None),
        ("coordinates that are no numbers only: no mesh", "tessvane-expand",
         ["only_non_finite.iv", "n.stl"], 1,
         r"^only_non_finite.iv:4: warning: 12 triangles whose coordinates are not finite numbers "
         r".*\ntessvane-expand: cannot write 'n.stl': the scene draws nothing STL holds; nothing "
         r"written\n$", None, None),
        ("a limit that is no number", "tessvane-expand", ["--max-shapes", "many", "cube.iv", "x.stl"], 2,
         "--max-shapes needs a whole number of 0 or more, not 'many'", None, None),
    ]

    def test_every_row(self):
        inputs = sorted(os.listdir(self.dir))
        programs = {"tessvane": VIEWER, "tessvane-expand": EXPANDER}
        for case, program, args, status, message, left, size in self.CASES:
            with self.subTest(case=case):
                result = run(programs[program], args, self.dir, limit_file_size=size)
                self.assertEqual(status, result.returncode, result.stderr)
                self.assertRegex(result.stderr, message)
                if "runaway" in message or "limit of" in message:  # reported once
                    self.assertEqual(1, result.stderr.count(message.split(": ")[-1]),
                                     result.stderr)
                self.assertEqual(sorted(inputs + (left or [])), sorted(os.listdir(self.dir)))
                for name in USERS_FILES:
                    with open(self.path(name)) as f:
                        self.assertEqual("the user's " + name, f.read())
                for name in left or []:
                    os.remove(self.path(name))

    def test_every_cut_of_a_binary_file_is_named_truncated(self):
        with open(BINARY, "rb") as f:
            binary = f.read()
        header = binary.index(b"\n") + 1
        for length in range(header + 1, len(binary), 3):
            with self.subTest(length=length):
                with open(self.path("cut.iv"), "wb") as f:
                    f.write(binary[:length])
                result = run(VIEWER, ["--check", "-f", "cut.iv"], self.dir)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertIn("cut.iv: this file in the binary format ends in the middle of a node",
                              result.stderr)
        result = run(VIEWER, ["--check", "-f", BINARY], self.dir)
        self.assertEqual(0, result.returncode, result.stderr)

    def test_check_counts_the_shapes_drawn_up_to_the_limit(self):
        result = run(VIEWER, ["--check", "-f", "fanout.iv", "--max-shapes", "20000"], self.dir)
        self.assertEqual(1, result.returncode)
        self.assertTrue(result.stdout.startswith("fanout.iv: 20000 shapes drawn,"), result.stdout)

    def test_a_cut_picture_shows_the_shapes_drawn_up_to_the_limit(self):
        # The search for the scene's camera must not use the budget up
        # before the first shape is framed and drawn
        result = run(VIEWER, ["-f", "fanout.iv", "-os", "f.png", "-w", "32", "-h", "24",
                              "--max-shapes", "20000"], self.dir)
        self.assertEqual(1, result.returncode)
        self.assertIn("the traversal reached the limit of 20000 shapes", result.stderr)
        colours = subprocess.run(["/usr/bin/convert", self.path("f.png"), "-format", "%k", "info:"],
                                 capture_output=True, text=True, check=True).stdout
        os.remove(self.path("f.png"))
        self.assertGreater(int(colours), 1, "the picture is blank")

    def test_a_killed_export_leaves_nothing_behind(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig):
                process = subprocess.Popen([EXPANDER, "--max-shapes", "0", "fanout.iv", "old.stl"],
                                           cwd=self.dir, stderr=subprocess.PIPE, text=True)
                # Killed once it is writing: its first progress line
                process.stderr.readline()
                process.send_signal(sig)
                process.communicate(timeout=30)
                self.assertEqual(-sig, process.returncode)
                self.assertNotIn("old.stl.tessvane", " ".join(os.listdir(self.dir)))
                with open(self.path("old.stl")) as f:
                    self.assertEqual("the user's old.stl", f.read())

    def test_long_expressions_are_read_in_one_pass(self):
        # 500,000 terms; a rewriting quadratic in the length would not finish
        terms = "+".join(["y"] * 500000)
        scene = self.file("long.iv", HEADER + 'RecursionCalculator { expression "y=1" }\n'
                          'RecursionCalculator { expression "x=%s" }\n' % terms)
        result = run(VIEWER, ["--check", "-f", scene], self.dir, timeout=60)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertIn("2 recursion variables, 0 reports", result.stdout)


if __name__ == "__main__":
    VIEWER, EXPANDER = map(os.path.abspath, sys.argv[1:3])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
