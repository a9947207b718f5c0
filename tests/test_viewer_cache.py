"""The viewer's render cache, seen on the screen: a static scene redrawn
from its cache (after a camera move, after "V") shows the same pixels as the
same scene drawn without one, a reloaded scene is drawn anew, and a scene
that draws from the running random sequence changes at every redraw.

A scene is drawn without a cache when it is not static, so the uncached
picture comes from the same scene with one more node, a RecursionRandom
with seed 0 that feeds a variable nothing reads.

Usage: test_viewer_cache.py /path/to/tessvane /path/to/examples [unittest arguments]
"""

import os
import re
import subprocess
import sys
import time
import unittest

import test_viewer
from scene_folder import SceneFolderTest
from test_viewer import Viewer, wait_until

EXAMPLES = None  # set from the command line

# Five cubes in a row, each moved up by a number drawn from the running
# sequence: every traversal puts them elsewhere.
RANDOM_ROW = """#Inventor V2.1 ascii
Separator {
  PerspectiveCamera { position 4.4 0 14 nearDistance 1 farDistance 100 }
  DirectionalLight { direction 0 -0.5 -1 }
  RecursionCalculator { expression "n=0" }
  DEF Step Separator {
    RecursionCalculator { expression "n=n+1" }
    RecursionRandom { expression "lift" seed 0 }
    RecursionCalculator { expression "up3=vec3f(0,2*lift-1,0)" }
    Separator { RecursionTranslation { expression "up3" } Cube { } }
    Translation { translation 2.2 0 0 }
    RecursionSwitch { expression "n<5" Group { } RecursionSeparator { USE Step } }
  }
}
"""

# Static: two storeys of different materials, turned against each other.
TOWER = """#Inventor V2.1 ascii
Separator {
  PerspectiveCamera { position 0 1 8 }
  DirectionalLight { direction -0.3 -0.6 -0.7 }
  RecursionCalculator { expression "k=0" }
  DEF Storey Separator {
    RecursionSwitch {
      expression "fmod(k,2)"
      Material { diffuseColor %s }
      Material { diffuseColor 0.2 0.4 0.85 }
    }
    Cube { width 2 height 0.5 depth 2 }
    RecursionCalculator { expression "k=k+1" }
    Translation { translation 0 0.8 0 }
    RotationXYZ { axis Y angle 0.4 }
    RecursionSwitch { expression "k<6" Group { } RecursionSeparator { USE Storey } }
  }
}
"""

NOISE = '  RecursionRandom { expression "unreadNoise" seed 0 }\n'


def own_camera(text):
    """A camera file with the scene's own camera: set by "C", it is a view
    other than the viewer's standard one."""
    return "#Inventor V2.1 ascii\n" + re.search(r"PerspectiveCamera \{[^}]*\}", text).group(0)


def without_camera(text):
    """The scene without its camera: the viewer shows it through one of its own."""
    return re.sub(r"PerspectiveCamera \{[^}]*\}", "", text)


def uncached(text):
    """The scene with a seed-0 random node first in its root."""
    head, rest = text.split("Separator {\n", 1)
    return head + "Separator {\n" + NOISE + rest


class CacheViewer(Viewer):
    def shot(self):
        shot = subprocess.run(["/usr/bin/import", "-window", self.window, "-depth", "8", "ppm:-"],
                              capture_output=True, timeout=test_viewer.WAIT).stdout
        return shot if shot.startswith(b"P6") else None

    def settled(self, unlike=None):
        """The window's picture once it has stopped changing (and, when
        `unlike` is given, differs from it)."""
        def stable():
            first = self.shot()
            if first is None or first == unlike:
                return None
            time.sleep(0.4)
            return first if self.shot() == first else None
        return wait_until(stable, "a settled picture")


class ViewerCacheTest(SceneFolderTest):
    def start(self, scene, *args):
        viewer = CacheViewer(["-f", scene] + list(args))
        self.addCleanup(viewer.stop)
        return viewer

    def pictures(self, name, text, camera_text=None):
        """The pictures at the start, after "C" (the scene's own camera, or
        `camera_text`) and after "V" (the standard view again)."""
        camera = self.file(name + "_camera.iv", camera_text or own_camera(text))
        viewer = self.start(self.file(name + ".iv", text), "-cam", camera)
        first = viewer.settled()
        viewer.click("C")
        moved = viewer.settled(unlike=first)
        viewer.click("V")
        back = viewer.settled(unlike=moved)
        self.assertEqual(0, viewer.quit())
        return first, moved, back

    def test_cached_redraws_match_uncached_ones(self):
        cases = [("tower", TOWER % "0.85 0.2 0.15")]
        for name in ["colour_by_depth", "colour_tower", "menger", "plant", "random_forest",
                     "shape_cycle", "sierpinski"]:
            with open(os.path.join(EXAMPLES, name + ".iv")) as f:
                cases.append((name, f.read()))
        tower = TOWER % "0.85 0.2 0.15"
        cases.append(("tower_without_camera", without_camera(tower), own_camera(tower)))
        for name, text, *camera in cases:
            with self.subTest(scene=name):
                cached = self.pictures(name, text, *camera)
                plain = self.pictures(name + "_uncached", uncached(text), *camera)
                self.assertEqual(plain, cached)
                self.assertEqual(cached[0], cached[2])  # "V" brings the standard view back

    def test_reload_draws_the_changed_scene_anew(self):
        scene = self.file("tower.iv", TOWER % "0.85 0.2 0.15")
        viewer = self.start(scene)
        before = viewer.settled()
        self.file("tower.iv", TOWER % "0.9 0.9 0.1")
        viewer.click("L")
        after = viewer.settled(unlike=before)
        self.assertEqual(0, viewer.quit())
        fresh = self.start(self.file("fresh.iv", uncached(TOWER % "0.9 0.9 0.1")))
        self.assertEqual(fresh.settled(), after)

    def test_running_random_sequence_changes_every_redraw(self):
        viewer = self.start(self.file("row.iv", RANDOM_ROW), "-cam",
                            self.file("camera.iv", own_camera(RANDOM_ROW)))
        viewer.click("C")
        picture = viewer.settled()
        for _ in range(3):
            viewer.click("C")  # the same camera again: one more redraw of the same view
            picture = viewer.settled(unlike=picture)
        self.assertEqual(0, viewer.quit())


if __name__ == "__main__":
    test_viewer.PROGRAM = os.path.abspath(sys.argv.pop(1))
    EXAMPLES = os.path.abspath(sys.argv.pop(1))
    unittest.main()
