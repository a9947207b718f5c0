"""Pictures kept as references: a few OpenGL and ray traced renders of the
examples, compared with the program's renders of today within a tolerance, so
that a change that moves pixels is seen even where no other test looks. An
intended change of a picture is made by running tests/reference/update.sh and
looking at the new pictures before committing them.

Usage: test_reference_pictures.py TESSVANE EXAMPLES [unittest arguments]
"""

import os
import subprocess
import sys
import unittest

from scene_folder import SceneFolderTest

PROGRAM = EXAMPLES = None  # from the command line
REFERENCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reference")

# name (the reference is NAME.png), the example, the options; tests/reference/
# update.sh renders the same rows
PICTURES = [
    ("five_levels_gl", "five_levels.iv", ["-w", "160", "-h", "120"]),
    ("plant_gl_antialiased", "plant.iv", ["-w", "160", "-h", "120", "-aa", "2"]),
    ("colour_tower_headless", "colour_tower.iv", ["-w", "120", "-h", "160"]),
    ("menger_ray_traced", "menger.iv", ["-w", "160", "-h", "120", "-ao", "-sh"]),
    ("sierpinski_ray_traced", "sierpinski.iv", ["-w", "160", "-h", "120", "-ao"]),
]

# A pixel counts as changed when a channel moves by more than 3 of 255 (Mesa
# versions round edges differently); a picture may have 0.5 % such pixels.
FUZZ = "1.2%"
CHANGED_SHARE = 0.005


def render(name, example, options, image):
    env = dict(os.environ)
    if name.endswith("_headless"):
        env.pop("DISPLAY", None)
    return subprocess.run([PROGRAM, "-f", os.path.join(EXAMPLES, example), "-os", image] +
                          options, capture_output=True, text=True, timeout=120, env=env)


class ReferencePictureTest(SceneFolderTest):
    def test_pictures_match_their_references(self):
        for name, example, options in PICTURES:
            with self.subTest(picture=name):
                image = self.path(name + ".png")
                result = render(name, example, options, image)
                self.assertEqual(0, result.returncode, result.stderr)
                reference = os.path.join(REFERENCES, name + ".png")
                compare = subprocess.run(["/usr/bin/compare", "-metric", "AE", "-fuzz", FUZZ,
                                          reference, image, "null:"],
                                         capture_output=True, text=True)
                self.assertIn(compare.returncode, (0, 1), compare.stderr)
                changed = float(compare.stderr.split()[0])
                width, height = (int(options[options.index(o) + 1]) for o in ("-w", "-h"))
                self.assertLessEqual(changed / (width * height), CHANGED_SHARE,
                                     "%d pixels differ from %s" % (changed, reference))


if __name__ == "__main__":
    PROGRAM, EXAMPLES = sys.argv[1:3]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
