"""Nothing a user has is lost, nothing hangs, no mistake passes as success:
one row per case, with the command, the exit status, a fragment of what the
program says and the files left afterwards. Runs without a display.

Usage: test_nothing_lost.py /path/to/tessvane /path/to/tessvane-expand [unittest arguments]
"""

import fcntl
import json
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
# The same with a Coordinate3 of two points, whose count is replaced below
POINTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bad_input", "binary_points.iv")
# A texture read from a pipe: read, it would wait for a writer for ever
TEXTURE_PIPE = HEADER + 'Texture2 { filename "pipe.iv" }\nCube {}\n'
CUT_IN_COMMENT = HEADER + "# A tree of cubes, drawn by a rec"


def binary_count(count):
    """POINTS with the count of its points replaced by `count`."""
    with open(POINTS, "rb") as f:
        scene = bytearray(f.read())
    at = scene.index(b"point\0\0\0") + 8
    scene[at:at + 4] = count.to_bytes(4, "big")
    return bytes(scene)


def run(program, args, cwd, timeout=120, limit_file_size=None, ignore_xfsz=True,
        limit_memory=None, user=None):
    """Runs the program without a display; `limit_file_size` (bytes, with SIGXFSZ
    ignored unless not `ignore_xfsz`), `limit_memory` (bytes of address space)
    and `user` (a user id) apply to it alone."""
    def limit():
        if limit_file_size is not None:
            if ignore_xfsz:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
        if limit_memory is not None:
            resource.setrlimit(resource.RLIMIT_AS, (limit_memory, limit_memory))
        if user is not None:
            os.setgid(user)
            os.setuid(user)
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    return subprocess.run([program] + args, cwd=cwd, capture_output=True, text=True,
                          errors="backslashreplace", timeout=timeout, env=env,
                          preexec_fn=limit)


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
        self.file("texture_pipe.iv", TEXTURE_PIPE)
        self.file("cut_in_comment.iv", CUT_IN_COMMENT)
        for count in (0x40000000, 0xffffffff):
            with open(self.path("count_%x.iv" % count), "wb") as f:
                f.write(binary_count(count))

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
        ("a texture naming a pipe: no wait, reported at its line", "tessvane",
         ["--check", "-f", "texture_pipe.iv"], 1,
         r'texture_pipe.iv:2: the texture file "pipe.iv" is no regular file', None, None),
        ("a texture naming a pipe: the picture without the texture", "tessvane",
         ["-f", "texture_pipe.iv", "-os", "t.png", "-w", "16", "-h", "12"], 0,
         r'texture_pipe.iv:2: the texture file "pipe.iv" is no regular file', ["t.png"], None),
        ("a texture naming a pipe: the mesh without the texture", "tessvane-expand",
         ["texture_pipe.iv", "t.stl"], 0,
         r'texture_pipe.iv:2: the texture file "pipe.iv" is no regular file', ["t.stl"], None),
        ("a binary count of 0x40000000 values: no endless read", "tessvane",
         ["--check", "-f", "count_40000000.iv"], 1,
         r'count_40000000.iv:2: Couldn\'t read binary value for field "point"', None, None),
        ("a binary count of 0xffffffff values: no endless read", "tessvane-expand",
         ["count_ffffffff.iv", "c.stl"], 1, "cannot load scene file", None, None),
        ("a scene cut inside its opening comment: no blank picture", "tessvane",
         ["-f", "cut_in_comment.iv", "-os", "c.png"], 1,
         r"cut_in_comment.iv:2: the file ends inside its opening comment, before any node: it was "
         r"cut short \(truncated\)", None, None),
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

    def test_every_count_of_a_binary_file_made_huge_reads_to_an_end(self):
        # Each word of a binary file in turn made a count no file can hold
        with open(POINTS, "rb") as f:
            binary = f.read()
        header = binary.index(b"\n") + 1
        for at in range(header, len(binary) - 3, 4):
            for count in (0x40000000, 0xffffffff):
                with self.subTest(at=at, count=hex(count)):
                    changed = binary[:at] + count.to_bytes(4, "big") + binary[at + 4:]
                    with open(self.path("huge.iv"), "wb") as f:
                        f.write(changed)
                    result = run(VIEWER, ["--check", "-f", "huge.iv"], self.dir, timeout=30)
                    self.assertIn(result.returncode, (0, 1), result.stderr)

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

    # ---- Files written in pairs: a model and the file beside it ----------------

    def old_pair(self, model):
        """The user's model and the file beside it (.bin, .mtl) before an export."""
        companion = model[:-len(".gltf")] + ".bin" if model.endswith(".gltf") else \
            model[:-len(".obj")] + ".mtl"
        for name in (model, companion):
            self.file(name, "the user's " + name)
        return companion

    def assertUntouched(self, *names):
        for name in names:
            with open(self.path(name)) as f:
                self.assertEqual("the user's " + name, f.read())

    def assertNoTemporaries(self):
        self.assertEqual([], [n for n in os.listdir(self.dir) if ".tessvane-" in n])

    def test_a_pair_is_put_in_place_whole_or_not_at_all(self):
        # The file beside the model cannot be replaced (immutable): the old
        # model stays, and with it the old pair
        for model in ("out.gltf", "out.obj"):
            with self.subTest(model=model):
                companion = self.old_pair(model)
                if subprocess.run(["chattr", "+i", self.path(companion)],
                                  capture_output=True).returncode != 0:
                    self.skipTest("no immutable files here (chattr +i needs root and ext4)")
                try:
                    result = run(EXPANDER, ["cube.iv", model], self.dir)
                finally:
                    subprocess.run(["chattr", "-i", self.path(companion)], check=True)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertIn("cannot write '%s': Operation not permitted" % companion,
                              result.stderr)
                self.assertUntouched(model, companion)
                self.assertNoTemporaries()

    def test_a_pair_is_written_where_a_link_to_the_model_points(self):
        os.mkdir(self.path("models"))
        os.symlink("models/tree.gltf", self.path("link.gltf"))
        os.symlink("models/tree.obj", self.path("link.obj"))
        for link in ("link.gltf", "link.obj"):
            result = run(EXPANDER, ["cube.iv", link], self.dir)
            self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(["tree.bin", "tree.gltf", "tree.mtl", "tree.obj"],
                         sorted(os.listdir(self.path("models"))))
        with open(self.path("models/tree.gltf")) as f:
            self.assertEqual("tree.bin", json.load(f)["buffers"][0]["uri"])
        with open(self.path("models/tree.obj")) as f:
            self.assertIn("mtllib tree.mtl\n", f.read())
        self.assertFalse(os.path.exists(self.path("link.bin")))
        self.assertFalse(os.path.exists(self.path("link.mtl")))
        self.assertTrue(os.path.islink(self.path("link.gltf")))

    def test_two_writers_never_mix_a_pair(self):
        # While another export puts its pair into place (it holds the folder's
        # lock), this one waits with its own, and then puts it in place whole
        self.old_pair("out.gltf")
        folder = os.open(self.dir, os.O_RDONLY)
        try:
            fcntl.flock(folder, fcntl.LOCK_EX)
            writer = subprocess.Popen([EXPANDER, "cube.iv", "out.gltf"], cwd=self.dir,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            time.sleep(1.5)  # the export itself takes a tenth of that
            self.assertIsNone(writer.poll(), writer.stderr.read() if writer.poll() else "")
            self.assertUntouched("out.gltf", "out.bin")
        finally:
            fcntl.flock(folder, fcntl.LOCK_UN)
            os.close(folder)
        self.assertEqual(0, writer.wait(timeout=30), writer.stderr.read())
        with open(self.path("out.gltf")) as f:
            length = json.load(f)["buffers"][0]["byteLength"]
        self.assertEqual(length, os.path.getsize(self.path("out.bin")))
        self.assertNoTemporaries()

    # ---- Limits of the system --------------------------------------------------

    def test_a_write_past_the_file_size_limit_is_reported(self):
        # At SIGXFSZ's default, which would end the program without a word
        for program, args, says in (
                ("tessvane", ["-f", "cube.iv", "-os", "old.png"],
                 "cannot write image file 'old.png': File too large"),
                ("tessvane-expand", ["fanout.iv", "old.stl"], "File too large"),
                ("tessvane-expand", ["fanout.iv", "out.gltf"], "File too large")):
            with self.subTest(args=args):
                self.old_pair("out.gltf")
                programs = {"tessvane": VIEWER, "tessvane-expand": EXPANDER}
                result = run(programs[program], args, self.dir, limit_file_size=1000,
                             ignore_xfsz=False)
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertIn(says, result.stderr)
                self.assertUntouched("old.png", "old.stl", "out.gltf", "out.bin")
                self.assertNoTemporaries()

    def test_temporaries_of_killed_runs_are_removed(self):
        # A run killed at once (SIGKILL, which no program can catch) leaves its
        # temporary file; the next run writing the same file removes it
        process = subprocess.Popen([EXPANDER, "--max-shapes", "0", "fanout.iv", "old.stl"],
                                   cwd=self.dir, stderr=subprocess.PIPE, text=True)
        process.stderr.readline()  # writing: its first progress line
        process.kill()
        process.communicate(timeout=30)
        left = [n for n in os.listdir(self.dir) if n.startswith(".old.stl.tessvane-")]
        self.assertEqual(1, len(left))
        # Not ours to remove: another name (seven letters after the mark, where
        # ours have six), a temporary being written (locked)
        for name in (".old.stl.tessvane-notours", ".old.stl.tessvane-Locked"):
            self.file(name, "another program's")
        hour_ago = time.time() - 3600
        for name in left + [".old.stl.tessvane-notours", ".old.stl.tessvane-Locked"]:
            os.utime(self.path(name), (hour_ago, hour_ago))
        with open(self.path(".old.stl.tessvane-Locked")) as locked:
            fcntl.flock(locked, fcntl.LOCK_EX)
            result = run(EXPANDER, ["cube.iv", "old.stl"], self.dir)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual([".old.stl.tessvane-Locked", ".old.stl.tessvane-notours"],
                         sorted(n for n in os.listdir(self.dir) if ".tessvane-" in n))

    def test_an_unreadable_scene_says_why(self):
        # As root every file reads: the program then runs as nobody
        scene = self.file("secret.iv", CUBE)
        os.chmod(scene, 0)
        os.chmod(self.dir, 0o755)
        user = 65534 if os.geteuid() == 0 else None
        for args in (["--check", "-f", "secret.iv"], ["-f", "secret.iv", "-os", "s.png"]):
            result = run(VIEWER, args, self.dir, user=user)
            self.assertEqual(1, result.returncode, result.stderr)
            self.assertIn("secret.iv: cannot be read: Permission denied", result.stderr)
            self.assertNotIn("<stdin>", result.stderr)

    def test_memory_running_out_is_reported(self):
        # Under limits on the address space that the program meets at different
        # places: a report and status 1, never an abort, no file left behind.
        # A limit below what the libraries alone map (a sanitized build
        # maps much more) stops the loader before the program runs: such a row
        # says nothing of the program, but the larger limits must reach it.
        reached = 0
        for megabytes in (300, 350, 400, 450, 600, 800):
            with self.subTest(megabytes=megabytes):
                result = run(VIEWER, ["--check", "-f", "misspelt.iv"], self.dir,
                             limit_memory=megabytes << 20)
                if result.returncode == 127 and "error while loading shared" in result.stderr:
                    continue
                reached += 1
                self.assertEqual(1, result.returncode, result.stderr)
                self.assertRegex(result.stderr, "memory ran out: this process may use at most "
                                 "%d MB|runaway recursion" % megabytes)
        self.assertGreaterEqual(reached, 2)
        # A picture of 3.2 GB under a limit of 1 GB
        result = run(VIEWER, ["-f", "cube.iv", "-os", "old.png", "-w", "32767", "-h", "32767"],
                     self.dir, limit_memory=1 << 30)
        self.assertEqual(1, result.returncode, result.stderr)
        self.assertIn("memory ran out: this process may use at most 1024 MB (ulimit -v); try a "
                      "smaller image", result.stderr)
        self.assertUntouched("old.png")
        self.assertNoTemporaries()


if __name__ == "__main__":
    VIEWER, EXPANDER = map(os.path.abspath, sys.argv[1:3])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
