#ifndef TESSVANE_VIEWER_COMMANDS_H
#define TESSVANE_VIEWER_COMMANDS_H

#include "app/ViewerSpeed.h"

#include <X11/Intrinsic.h>

class SoSeparator;

// What the viewer shows and what its commands work on.
struct ViewerSettings {
    const char *sceneFile;  // read again by "L"
    const char *cameraFile; // for "C"; NULL when none was given
    bool standardView;      // apply the standard view at start and after "L"
    bool watch;             // reload by itself when the scene's files change
    MotionSettings motion;  // how pictures are drawn while the camera moves
};

// Shows the scene in an examiner viewer titled "Tessvane" inside `window`,
// with the seven application buttons L (reload), R (reseed the random
// numbers: with the run's seed, --seed, which also starts them for every
// scene shown; else with 1), V
// (standard view), P (print scene and camera), C (camera from the camera
// file), S (save the camera into a new file beside the scene, which -cam
// reads back) and Q (quit), and runs the event loop until "Q" ends the
// program. The viewer owns the loaded root from here on. The mistakes a
// traversal shows are said after the first one of each scene shown.
//
// Watching, the viewer looks at the scene file and every file its File nodes
// brought in five times a second; once a change has stood for one look (an
// editor has finished writing, also by renaming a new file into place), the
// scene is reloaded as "L" does, but the camera stays where it is. A file that
// no longer reads leaves the last good scene on screen with a report, and is
// tried again at its next change.
[[noreturn]] void runViewer(Widget window, SoSeparator *root, const ViewerSettings &settings);

#endif
