#ifndef TESSVANE_VIEWER_COMMANDS_H
#define TESSVANE_VIEWER_COMMANDS_H

#include <X11/Intrinsic.h>

class SoSeparator;

// What the viewer shows and what its commands work on.
struct ViewerSettings {
    const char *sceneFile;  // read again by "L"
    const char *cameraFile; // for "C"; NULL when none was given
    bool standardView;      // apply the standard view at start and after "L"
};

// Shows the scene in an examiner viewer titled "Tessvane" inside `window`,
// with the six application buttons L (reload), R (reseed the random
// numbers), V (standard view), P (print scene and camera), C (camera from
// the camera file) and Q (quit), and runs the event loop until "Q" ends the
// program. The viewer owns the loaded root from here on.
[[noreturn]] void runViewer(Widget window, SoSeparator *root, const ViewerSettings &settings);

#endif
