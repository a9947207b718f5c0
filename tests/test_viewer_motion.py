"""The viewer's pictures while the camera moves, seen on the screen: a
scripted left-button drag (xdotool) turns the camera of a static scene; while
the button is held the pictures come from the instanced batches, and after
the release the exact picture is drawn. The moving picture may differ from
the exact one of the same camera only by rounding (a bounded number of
pixels; by more than two levels of colour only at an edge), the resting one
must be byte-identical to what the viewer draws with --exact-frames, which
draws every picture exactly, the held one included.

Usage: test_viewer_motion.py /path/to/tessvane /path/to/examples [unittest arguments]
"""

import os
import re
import subprocess
import sys
import time
import unittest

import test_viewer
from scene_folder import SceneFolderTest
from test_viewer import wait_until
from test_viewer_cache import CacheViewer

EXAMPLES = None  # set from the command line

# Long enough that a held button keeps the moving picture on the screen
# until the test has looked at it.
REST_DELAY_MS = "60000"

# (example, shapes instanced, at most this many pixels of the window differ)
SCENES = [("plant.iv", r"255 shapes instanced \(Cylinder 255\)", 7000),
          ("colour_tower.iv", r"16 shapes instanced \(Cube 16\)", 20000),
          ("shape_cycle.iv", r"12 shapes instanced \(Cone 4, Cube 4, Sphere 4\)", 22000)]


def pixels(shot):
    """Width, height and RGB bytes of a PPM screenshot."""
    _, size, _, data = shot.split(b"\n", 3)
    width, height = map(int, size.split())
    return width, height, data


def compare(exact, moving):
    """Pixels that differ, and of them those that differ by more than two
    levels away from an edge (a pixel next to them in either picture unlike
    them by more than 24 levels)."""
    width, height, a = pixels(exact)
    _, _, b = pixels(moving)

    def unlike(image, i, j):
        return max(abs(image[3 * i + c] - image[3 * j + c]) for c in range(3))

    def at_edge(image, x, y):
        i = y * width + x
        return any(unlike(image, i, ny * width + nx) > 24
                   for ny in range(max(0, y - 1), min(height, y + 2))
                   for nx in range(max(0, x - 1), min(width, x + 2)))

    differing = off_edge = 0
    for y in range(height):
        row = 3 * y * width
        if a[row:row + 3 * width] == b[row:row + 3 * width]:
            continue
        for x in range(width):
            i = y * width + x
            d = max(abs(a[3 * i + c] - b[3 * i + c]) for c in range(3))
            if d == 0:
                continue
            differing += 1
            if d > 2 and not at_edge(a, x, y) and not at_edge(b, x, y):
                off_edge += 1
    return differing, off_edge


class MotionViewer(CacheViewer):
    def drag_and_hold(self):
        """Presses the left button in the drawing area and moves it once;
        the button stays down."""
        width, height, _ = pixels(self.shot())
        x, y = width * 3 // 5, height // 2
        subprocess.run(["xdotool", "mousemove", "--window", self.window, str(x), str(y),
                        "mousedown", "1"], check=True, timeout=test_viewer.WAIT)
        time.sleep(0.3)
        subprocess.run(["xdotool", "mousemove", "--window", self.window, str(x + 60), str(y + 15)],
                       check=True, timeout=test_viewer.WAIT)

    def release(self):
        # Held still first: a release right after a move would spin the camera on
        time.sleep(0.5)
        subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=test_viewer.WAIT)


class ViewerMotionTest(SceneFolderTest):
    def start(self, scene, *args):
        viewer = MotionViewer(["-f", os.path.join(EXAMPLES, scene), "--rest-delay",
                               REST_DELAY_MS] + list(args))
        self.addCleanup(viewer.stop)
        return viewer

    def drag(self, viewer):
        """The pictures before the drag, while the button is held after one
        move, and after the release."""
        before = viewer.settled()
        viewer.drag_and_hold()
        held = viewer.settled(unlike=before)
        viewer.release()
        time.sleep(0.5)
        after = viewer.settled()
        self.assertEqual(0, viewer.quit())
        return before, held, after

    def test_moving_pictures_differ_only_by_rounding_and_the_resting_one_is_exact(self):
        for scene, instanced, most in SCENES:
            with self.subTest(scene=scene):
                fluid = self.start(scene, "--report-batches")
                wait_until(lambda: re.search(instanced, fluid.stderr()), "the batches")
                _, moving, rest = self.drag(fluid)
                self.assertRegex(fluid.stderr(), r"rests after [1-9]\d* pictures from the batches")
                exact = self.start(scene, "--exact-frames")
                before, held, after = self.drag(exact)
                # Every picture exact: the held one is the resting one
                self.assertEqual(held, after)
                self.assertNotEqual(before, held)
                self.assertEqual(rest, after)
                differing, off_edge = compare(rest, moving)
                print("%s: %d pixels of the moving picture differ, %d by more than two levels "
                      "away from an edge" % (scene, differing, off_edge), file=sys.stderr)
                self.assertLessEqual(differing, most)
                self.assertEqual(0, off_edge)

    def test_a_scene_that_is_not_static_is_drawn_exactly(self):
        fluid = self.start("random_forest_live.iv", "--report-batches")
        fluid.settled()
        time.sleep(1)
        self.assertNotIn("while the camera moves", fluid.stderr())
        self.assertEqual(0, fluid.quit())


if __name__ == "__main__":
    test_viewer.PROGRAM = os.path.abspath(sys.argv.pop(1))
    EXAMPLES = os.path.abspath(sys.argv.pop(1))
    unittest.main()
