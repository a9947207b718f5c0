// Renders a scene file with the toolkit alone, as the program renders a
// scene (the same camera and headlight for a scene without a camera), into a
// binary PPM image. No code of the program is linked: this is the reference
// the program's guards are compared against (test_plain_toolkit.py).
//
//   plain_render SCENE IMAGE.ppm WIDTH HEIGHT [--uncached-boxes]
//
// With --uncached-boxes, every separator below the root finds its bounding
// box without caching it, as the program's set-up traversal leaves them: a
// separator's caching changes the toolkit's box of turned parts, and with it
// the camera of a scene that has none.
//
// The two workarounds the toolkit cannot run without here are repeated:
// the off-screen renderer asks for an indirect GLX context, which Xvfb
// refuses, and its own image writers corrupt the heap on 64-bit systems.

#include "PlainScene.h"

#include <GL/glx.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoOffscreenRenderer.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unordered_set>

extern "C" GLXContext glXCreateContext(Display *dpy, XVisualInfo *vis, GLXContext shareList, Bool) {
    typedef GLXContext Function(Display *, XVisualInfo *, GLXContext, Bool);
    static Function *library = (Function *)dlsym(RTLD_NEXT, "glXCreateContext");
    return library(dpy, vis, shareList, True);
}

// Switches bounding-box caching off in every separator below `node`, each
// once however often the graph shares it.
static void uncacheBoxesBelow(SoNode *node, std::unordered_set<SoNode *> &seen) {
    SoChildList *children = node->getChildren();
    for (int i = 0; children != NULL && i < children->getLength(); i++) {
        SoNode *child = (*children)[i];
        if (!seen.insert(child).second)
            continue;
        if (child->isOfType(SoSeparator::getClassTypeId()))
            static_cast<SoSeparator *>(child)->boundingBoxCaching = SoSeparator::OFF;
        uncacheBoxesBelow(child, seen);
    }
}

int main(int argc, char **argv) {
    bool uncachedBoxes = argc == 6 && strcmp(argv[5], "--uncached-boxes") == 0;
    SoSeparator *root =
        readPlainScene(uncachedBoxes ? 5 : argc, argv, 5,
                       "usage: plain_render SCENE IMAGE.ppm WIDTH HEIGHT [--uncached-boxes]");
    if (uncachedBoxes) {
        std::unordered_set<SoNode *> seen;
        uncacheBoxesBelow(root, seen);
    }
    root->renderCaching = SoSeparator::OFF;
    root->renderCulling = SoSeparator::OFF;
    SbViewportRegion region(atoi(argv[3]), atoi(argv[4]));
    SoSeparator *view = new SoSeparator;
    view->ref();
    view->renderCaching = SoSeparator::OFF;
    SoSearchAction search;
    search.setType(SoCamera::getClassTypeId());
    search.setInterest(SoSearchAction::FIRST);
    search.apply(root);
    if (search.getPath() == NULL) {
        SoPerspectiveCamera *camera = new SoPerspectiveCamera;
        view->addChild(camera);
        camera->viewAll(root, region);
        camera->aspectRatio = region.getViewportAspectRatio();
        SoDirectionalLight *headlight = new SoDirectionalLight;
        SbVec3f direction;
        camera->orientation.getValue().multVec(SbVec3f(0.0f, 0.0f, -1.0f), direction);
        headlight->direction = direction;
        view->addChild(headlight);
    }
    view->addChild(root);
    SoOffscreenRenderer renderer(region);
    if (!renderer.render(view))
        return 1;
    SbVec2s size = region.getViewportSizePixels();
    FILE *out = fopen(argv[2], "wb");
    if (out == NULL)
        return 1;
    fprintf(out, "P6\n%d %d\n255\n", size[0], size[1]);
    const unsigned char *pixels = renderer.getBuffer();
    for (int y = size[1] - 1; y >= 0; y--) // the buffer's bottom row comes first
        fwrite(pixels + 3 * y * size[0], 3, size[0], out);
    return fclose(out) == 0 ? 0 : 1;
}
